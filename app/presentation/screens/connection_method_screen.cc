#include "presentation/screens/connection_method_screen.h"

#include <gtkmm/adjustment.h>

#include "presentation/views/brand_mark.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

MethodLayout MethodLayout::forWidth(int width) {
  MethodLayout layout{};
  layout.compact = width < 720;
  layout.margin = layout.compact ? 20 : 32;
  layout.topGap = layout.compact ? 56 : 96;
  layout.titleSize = layout.compact ? 38 : 54;
  layout.cardsGap = layout.compact ? 32 : 48;
  return layout;
}

MethodScreen::MethodScreen(AppScope scope, std::string title, std::string subtitle, MethodCardSpec firstCard,
                           MethodCardSpec secondCard)
    : scope_(scope),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      first_(std::move(firstCard)),
      second_(std::move(secondCard)),
      layout_(MethodLayout::forWidth(layoutWidth())) {
  get_style_context()->add_class("tessaron-page");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  // The control the keyboard moves to scrolls into view.
  column_.set_focus_vadjustment(scroller_.get_vadjustment());
  add(scroller_);
  relayout(layoutWidth());
  show_all();
}

std::vector<Gtk::Widget*> MethodScreen::cards() const {
  return cards_ ? cards_->get_children() : std::vector<Gtk::Widget*>{};
}

void MethodScreen::build(int width) {
  layout_ = MethodLayout::forWidth(width);
  Router* router = scope_.router;
  if (Gtk::Widget* old = column_.get_child()) {
    column_.remove();
    delete old;
  }
  column_.set_margin_start(layout_.margin);
  column_.set_margin_end(layout_.margin);
  column_.set_margin_top(layout_.margin);
  column_.set_margin_bottom(layout_.margin);
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));

  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  top->pack_start(*makeIconButton(icons::home, "Home", [router] { router->go("/"); }), Gtk::PACK_SHRINK);
  top->pack_start(*Gtk::manage(new BrandMark(*scope_.theme, false, true)), Gtk::PACK_SHRINK);
  top->pack_end(*makeIconButton(icons::settings, "Settings", [router] { router->push("/settings"); }),
                Gtk::PACK_SHRINK);
  content->pack_start(*top, Gtk::PACK_SHRINK);

  auto* title = makeLabel(title_, {layout_.titleSize, 800, colors::white, -1.0, 1.08});
  title->set_line_wrap(true);
  title->set_margin_top(layout_.topGap);
  content->pack_start(*title, Gtk::PACK_SHRINK);
  auto* subtitleBox = Gtk::manage(new MaxWidthBin(580));
  subtitleBox->set_halign(Gtk::ALIGN_START);
  subtitleBox->set_margin_top(14);
  auto* subtitle = makeLabel(subtitle_, {17, 400, kLightGrey, 0, 1.45});
  subtitle->set_line_wrap(true);
  subtitleBox->add(*subtitle);
  content->pack_start(*subtitleBox, Gtk::PACK_SHRINK);

  cards_ = Gtk::manage(new Gtk::Box(layout_.compact ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL,
                                    layout_.compact ? 16 : 20));
  cards_->set_homogeneous(!layout_.compact);
  cards_->set_margin_top(layout_.cardsGap);
  for (const MethodCardSpec* spec : {&first_, &second_}) {
    std::string location = spec->location;
    cards_->pack_start(
        *Gtk::manage(new ChoiceCard(scope_.theme->colorScheme,
                                    {spec->icon, spec->badge, spec->title, spec->description, CardAccent::primary, 54,
                                     26, 28, [router, location] { router->push(location); }})),
        Gtk::PACK_EXPAND_WIDGET);
  }
  content->pack_start(*cards_, Gtk::PACK_SHRINK);

  column_.add(*content);
  column_.show_all();
}

CameraMethodScreen::CameraMethodScreen(AppScope scope)
    : MethodScreen(
          scope, "Use your phone as a camera", "Choose how this phone should connect to Tessaron Receiver.",
          {icons::wifi, "WIRELESS", "Connect over Wi-Fi", "Scan the QR code shown on the receiver.", "/camera/wifi"},
          {icons::usb, "CABLE", "Connect over USB",
           "The receiver will open this phone through an authorized USB cable.", "/camera/usb"}) {}

ReceiverMethodScreen::ReceiverMethodScreen(AppScope scope)
    : MethodScreen(scope, "Receive video", "Choose how your phone will send its camera feed to this computer.",
                   {icons::usb, "FASTEST SETUP", "Use USB", "Plug in an Android phone and use it as your camera.",
                    "/receiver/usb"},
                   {icons::wifi, "WIRELESS", "Use Wi-Fi",
                    "Scan a pairing code and keep both devices on the same network.", "/receiver/wifi"}) {}

}  // namespace tessaron
