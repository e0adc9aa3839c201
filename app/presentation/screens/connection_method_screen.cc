/*
 * Builds the page on which the user picks one of two connections, and refits it when the width
 * class changes. MethodScreen does all the work: its constructor creates the widgets once, and
 * arrange() holds every setting that depends on the width, fed by MethodLayout::forWidth(). The
 * two concrete screens only supply texts, icons and routes. A tap on a card pushes that card's
 * route on the router taken from the scope.
 */
#include "presentation/screens/connection_method_screen.h"

#include <gtkmm/adjustment.h>

#include "presentation/views/brand_mark.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

// A single breakpoint decides everything: 719 is compact with margin 20 and gaps 56 and 32, while
// 720 already gives 32, 96 and 48.
MethodLayout MethodLayout::forWidth(int width) {
  MethodLayout layout{};
  layout.compact = width < 720;
  layout.margin = layout.compact ? 20 : 32;
  layout.topGap = layout.compact ? 56 : 96;
  layout.cardsGap = layout.compact ? 32 : 48;
  return layout;
}

MethodScreen::MethodScreen(AppScope scope, std::string title, std::string subtitle, MethodCardSpec firstCard,
                           MethodCardSpec secondCard)
    : scope_(scope), layout_(MethodLayout::forWidth(layoutWidth())) {
  get_style_context()->add_class("tessaron-page");
  // The click handlers capture this pointer by value, so they don't depend on the screen object,
  // only on the router outliving the buttons.
  Router* router = scope_.router;
  // With no horizontal scrolling the content has to fit the width it is given, which is what makes
  // the labels wrap.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  // The control the keyboard moves to scrolls into view.
  column_.set_focus_vadjustment(scroller_.get_vadjustment());
  add(scroller_);
  column_.add(content_);

  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  top->pack_start(*makeIconButton(icons::home, "Home", [router] { router->go("/"); }), Gtk::PACK_SHRINK);
  // The last argument is the wordmark switch the home screen ties to its width; here it stays on
  // at each width.
  top->pack_start(*Gtk::manage(new BrandMark(*scope_.theme, false, true)), Gtk::PACK_SHRINK);
  top->pack_end(*makeIconButton(icons::settings, "Settings", [router] { router->push("/settings"); }),
                Gtk::PACK_SHRINK);
  content_.pack_start(*top, Gtk::PACK_SHRINK);

  // Kept in a member because arrange() restyles it; the subtitle below looks the same at each
  // width and stays local.
  title_ = makeLabel(title, TextRole::screenTitle);
  title_->set_line_wrap(true);
  content_.pack_start(*title_, Gtk::PACK_SHRINK);
  auto* subtitleBox = Gtk::manage(new MaxWidthBin(580));
  subtitleBox->set_halign(Gtk::ALIGN_START);
  subtitleBox->set_margin_top(14);
  auto* subtitleLabel = makeLabel(subtitle, TextRole::lead);
  subtitleLabel->set_line_wrap(true);
  subtitleBox->add(*subtitleLabel);
  content_.pack_start(*subtitleBox, Gtk::PACK_SHRINK);

  // Iterates over pointers because a braced list of the specs themselves would hold const copies,
  // and the strings could not be moved out. The specs are emptied here and must not be read
  // afterwards.
  for (MethodCardSpec* spec : {&firstCard, &secondCard}) {
    // The handler needs its own copy of the route, since the spec ends with the constructor.
    std::string location = std::move(spec->location);
    cards_.pack_start(
        *Gtk::manage(new ChoiceCard(
            scope_.theme->colorScheme,
            {std::move(spec->icon), std::move(spec->badge), std::move(spec->title), std::move(spec->description),
             CardAccent::primary, 54, 28, [router, location] { router->push(location); }})),
        Gtk::PACK_EXPAND_WIDGET);
  }
  content_.pack_start(cards_, Gtk::PACK_SHRINK);

  // Must follow the creation of title_, which arrange() dereferences. A virtual call made during
  // this constructor reaches MethodScreen's own overrides, not those of a derived class.
  relayout(layoutWidth());
  show_all();
}

void MethodScreen::arrange(int width) {
  layout_ = MethodLayout::forWidth(width);
  column_.set_margin_start(layout_.margin);
  column_.set_margin_end(layout_.margin);
  column_.set_margin_top(layout_.margin);
  column_.set_margin_bottom(layout_.margin);
  setStyleClass(*title_, styles::kWide, !layout_.compact);
  title_->set_margin_top(layout_.topGap);
  // Compact stacks the cards 16 apart; otherwise they stand side by side, 20 apart and equally
  // wide. Stacked cards are not homogeneous, so a short one isn't forced to the height of the
  // taller one.
  cards_.set_orientation(layout_.compact ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL);
  cards_.set_spacing(layout_.compact ? 16 : 20);
  cards_.set_homogeneous(!layout_.compact);
  cards_.set_margin_top(layout_.cardsGap);
}

// The first card comes out on top or at the leading side, so the camera role leads with Wi-Fi.
CameraMethodScreen::CameraMethodScreen(AppScope scope)
    : MethodScreen(
          scope, "Use your phone as a camera", "Choose how this phone should connect to Tessaron Receiver.",
          {icons::wifi, "WIRELESS", "Connect over Wi-Fi", "Scan the QR code shown on the receiver.", "/camera/wifi"},
          {icons::usb, "CABLE", "Connect over USB",
           "The receiver will open this phone through an authorized USB cable.", "/camera/usb"}) {}

// The reverse order of the camera role: USB leads here.
ReceiverMethodScreen::ReceiverMethodScreen(AppScope scope)
    : MethodScreen(scope, "Receive video", "Choose how your phone will send its camera feed to this computer.",
                   {icons::usb, "FASTEST SETUP", "Use USB", "Plug in an Android phone and use it as your camera.",
                    "/receiver/usb"},
                   {icons::wifi, "WIRELESS", "Use Wi-Fi",
                    "Scan a pairing code and keep both devices on the same network.", "/receiver/wifi"}) {}

}  // namespace tessaron
