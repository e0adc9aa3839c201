/*
 * Builds a centred column once, in the constructor: a painted symbol in the theme's primary
 * colour, one sentence, and a filled button that runs the caller's function. The widgets are made
 * with Gtk::manage, so their containers own them, and entry_ is a plain pointer that stays good as
 * long as the button sits in this box. The symbol keeps no picture; it is painted again from a
 * fixed pattern at each draw.
 */
#include "presentation/screens/camera/desktop_manual.h"

#include <gtkmm/drawingarea.h>

#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {
namespace {

// A QR code as a symbol (the icon theme has none): three finder squares and a scatter of modules.
class QrSymbol : public Gtk::DrawingArea {
 public:
  QrSymbol(int size, Color color) : color_(color) { set_size_request(size, size); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    constexpr int kModules = 21;
    static constexpr const char* kPattern[kModules] = {
        "#######.#.##..#######", "#.....#..#.#..#.....#", "#.###.#.##..#.#.###.#", "#.###.#..###..#.###.#",
        "#.###.#.#.#.#.#.###.#", "#.....#.##.#..#.....#", "#######.#.#.#.#######", "........###..........",
        "##.#.####..#.##.#..##", ".#..#...##.#..##.#.#.", "#.##.##.#.##.#..##.##", "..#..#.##..#.#.##..#.",
        "#.#.###..#.##.#.#.###", "........#.#..#..#..#.", "#######.##.#.#.##.#.#", "#.....#..#..##.#.#...",
        "#.###.#.#.##.#.###.##", "#.###.#..#.#..#..#.#.", "#.###.#.##.#.##.#.#.#", "#.....#.#..#.#..##..#",
        "#######.#.##.#.#.#.##"};
    // The shorter side sets the scale, so the symbol stays square in any allocation and starts at
    // the top left corner. At 84 pixels a module is 84 / 21 = 4 pixels.
    const double side = std::min(get_allocated_width(), get_allocated_height());
    const double module = side / kModules;
    cr->set_source_rgba(color_.r(), color_.g(), color_.b(), color_.a());
    for (int y = 0; y < kModules; ++y) {
      for (int x = 0; x < kModules; ++x) {
        // The extra 0.3 makes neighbouring modules overlap a little; without it, hairline gaps
        // would show where a module edge falls between pixels.
        if (kPattern[y][x] == '#') cr->rectangle(x * module, y * module, module + 0.3, module + 0.3);
      }
    }
    // One fill paints the whole path, so the overlaps are not painted twice and a translucent
    // colour stays even.
    cr->fill();
    return true;
  }

 private:
  Color color_;
};

}  // namespace

DesktopManual::DesktopManual(const AppThemeData& theme, std::function<void()> onManualEntry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 18) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_margin_start(24);
  set_margin_end(24);
  auto* symbol = Gtk::manage(new QrSymbol(84, theme.colorScheme.primary));
  symbol->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*symbol, Gtk::PACK_SHRINK);
  auto* reason = makeLabel("QR scanning is available on mobile.", TextRole::mediumLabel);
  reason->set_halign(Gtk::ALIGN_CENTER);
  reason->set_justify(Gtk::JUSTIFY_CENTER);
  reason->set_line_wrap(true);
  pack_start(*reason, Gtk::PACK_SHRINK);

  entry_ = Gtk::manage(new Gtk::Button());
  entry_->get_style_context()->add_class("filled");
  entry_->set_halign(Gtk::ALIGN_CENTER);
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  content->pack_start(*makeIcon(icons::link, 18, theme.filledButton.foreground), Gtk::PACK_SHRINK);
  content->pack_start(*Gtk::manage(new Gtk::Label("Enter pairing link")), Gtk::PACK_SHRINK);
  entry_->add(*content);
  // The function is called without a check, so callers must pass one that is not empty.
  entry_->signal_clicked().connect([onManualEntry = std::move(onManualEntry)] { onManualEntry(); });
  pack_start(*entry_, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace tessaron
