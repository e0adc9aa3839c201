/*
 * Draws the start page: a painted background with a scrolling column over it that holds the
 * headline, the two role cards and a few short claims. Two inputs change it after construction. A
 * new width goes through HomeLayout::forWidth() and arrange(), which set sizes and orientation; a
 * notification from the session controller goes to showPreferredRole(), which sets badges and card
 * order. Both work on widgets the constructor has already made, so it calls them only at its end.
 */
#include "presentation/screens/home_screen.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/flowbox.h>

#include <algorithm>
#include <cmath>

#include "application/session_controller.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

// The breakpoints are independent of each other. At 390 the page is compact without wordmark and
// the card padding is 20; at 450 it is still compact but has the wordmark and padding 28.
HomeLayout HomeLayout::forWidth(int width) {
  HomeLayout layout{};
  layout.compact = width < 480;
  layout.showWordmark = width >= 400;
  layout.margin = layout.compact ? 16 : 24;
  layout.cardPadding = width < 400 ? 20 : 28;
  // Tests the room left for the cards, not the screen width: 768 less two margins of 24 is 720 and
  // keeps them side by side, 767 leaves 719 and stacks them.
  layout.stackCards = std::min(width - 2 * layout.margin, kMaxWidth) < 720;
  layout.topGap = layout.compact ? 40 : 72;
  layout.cardsGap = layout.compact ? 32 : 48;
  return layout;
}

HomeScreen::HomeScreen(AppScope scope) : scope_(scope), layout_(HomeLayout::forWidth(layoutWidth())) {
  get_style_context()->add_class("tessaron-page");
  const ColorScheme& scheme = scope_.theme->colorScheme;
  Router* router = scope_.router;
  background_.signal_draw().connect(sigc::mem_fun(*this, &HomeScreen::drawBackground));
  // The background is the overlay's main child and the scroller lies above it, so the glows stay
  // in place while the content scrolls.
  add(background_);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  // The control the keyboard moves to scrolls into view.
  column_.set_focus_vadjustment(scroller_.get_vadjustment());
  add_overlay(scroller_);
  column_.add(content_);

  // Top row.
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  brand_ = Gtk::manage(new BrandMark(*scope_.theme, false, layout_.showWordmark));
  top->pack_start(*brand_, Gtk::PACK_SHRINK);
  auto* settings = makeIconButton(icons::settings, "Settings", [router] { router->push("/settings"); });
  auto* help = makeIconButton(icons::help, "Help", [router] { router->push("/help"); });
  // Packed from the end, so the first one packed is outermost: Settings at the edge, Help inside
  // it.
  top->pack_end(*settings, Gtk::PACK_SHRINK);
  top->pack_end(*help, Gtk::PACK_SHRINK);
  content_.pack_start(*top, Gtk::PACK_SHRINK);

  // Headline and introduction.
  // The headline and the introduction take their sizes from the layout, in arrange().
  headline_ = makeLabel("Your best camera\nis already with you.", TextRole::displayTitle);
  headline_->set_line_wrap(true);
  content_.pack_start(*headline_, Gtk::PACK_SHRINK);
  auto* introBox = Gtk::manage(new MaxWidthBin(760));
  introBox->set_halign(Gtk::ALIGN_START);
  introBox->set_margin_top(16);
  intro_ = makeLabel(
      "Turn your phone into a crisp, low-latency camera for OBS, calls, and recordings \u2014 over Wi-Fi or USB.",
      TextRole::lead);
  intro_->set_line_wrap(true);
  introBox->add(*intro_);
  content_.pack_start(*introBox, Gtk::PACK_SHRINK);

  // The two role cards; showPreferredRole() puts the recommended one first.
  cameraCard_ = Gtk::manage(
      new ChoiceCard(scheme, {icons::phone, "", "Use as camera", "Scan your computer and start streaming in seconds.",
                              CardAccent::primary, 52, layout_.cardPadding, [router] { router->push("/camera"); }}));
  receiverCard_ = Gtk::manage(new ChoiceCard(
      scheme, {icons::monitor, "", "Receive video", "Create a private pairing code and open an OBS-ready preview.",
               CardAccent::secondary, 52, layout_.cardPadding, [router] { router->push("/receiver"); }}));
  // This order is only a start; showPreferredRole() may swap the two.
  cards_.pack_start(*cameraCard_, Gtk::PACK_EXPAND_WIDGET);
  cards_.pack_start(*receiverCard_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(cards_, Gtk::PACK_SHRINK);

  // Trust points, flowing in rows.
  auto* points = Gtk::manage(new Gtk::FlowBox());
  points->set_selection_mode(Gtk::SELECTION_NONE);
  points->set_column_spacing(24);
  points->set_row_spacing(12);
  // Each point takes the width of its own text, and between one and four of them fit in a row.
  points->set_homogeneous(false);
  points->set_min_children_per_line(1);
  points->set_max_children_per_line(4);
  points->set_margin_top(28);
  points->set_halign(Gtk::ALIGN_START);
  const std::pair<const char*, const char*> trust[] = {{icons::padlock, "Local and private"},
                                                       {icons::highQuality, "Up to 1080p"},
                                                       {icons::lightning, "Low-latency video"},
                                                       {icons::cloudOff, "No account or cloud"}};
  for (const auto& [icon, text] : trust) {
    auto* point = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    point->pack_start(*makeIcon(icon, 16, kLightGrey), Gtk::PACK_SHRINK);
    auto* label = makeLabel(text, TextRole::smallLabel);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    point->pack_start(*label, Gtk::PACK_SHRINK);
    points->add(*point);
  }
  content_.pack_start(*points, Gtk::PACK_SHRINK);

  // The session may be null, and then nothing is subscribed. The subscription is the last member
  // of the class, so it is destroyed before the card widgets its callback uses.
  if (scope_.session) sessionSubscription_ = ListenerSubscription(*scope_.session, [this] { showPreferredRole(); });
  // Called directly as well, because without a session no notification would ever fill in the
  // badges.
  showPreferredRole();
  relayout(layoutWidth());
  show_all();
}

// Without a session the answer is false, which puts the camera card first.
bool HomeScreen::receiverPreferred() const {
  return scope_.session && scope_.session->preferredRole() == LinkRole::receiver;
}

// Packs the three independent decisions into bits, so equal keys mean equal layouts: 390 gives 5,
// 450 gives 7, 600 gives 6 and 900 gives 2. Card padding needs no bit because it changes at 400,
// just as the wordmark does. A size with a new breakpoint would need a bit of its own.
int HomeScreen::layoutKey(int width) const {
  HomeLayout l = HomeLayout::forWidth(width);
  return (l.compact ? 1 : 0) | (l.showWordmark ? 2 : 0) | (l.stackCards ? 4 : 0);
}

// Moving only the receiver card is enough with two children: at 0 it pushes the camera card to
// second place, at 1 it leaves it first. If the preference turns to receiver while the camera card
// leads, the test compares false with true and the move happens.
void HomeScreen::showPreferredRole() {
  const bool receiverFirst = receiverPreferred();
  cameraCard_->setBadge(receiverFirst ? "PHONE" : "RECOMMENDED ON THIS DEVICE");
  receiverCard_->setBadge(receiverFirst ? "RECOMMENDED ON THIS DEVICE" : "COMPUTER");
  // Every notification of the controller lands here: only a changed order is passed on.
  if ((roleCards().front() == receiverCard_) != receiverFirst)
    cards_.reorder_child(*receiverCard_, receiverFirst ? 0 : 1);
}

void HomeScreen::arrange(int width) {
  layout_ = HomeLayout::forWidth(width);
  column_.set_margin_start(layout_.margin);
  column_.set_margin_end(layout_.margin);
  column_.set_margin_top(layout_.margin);
  column_.set_margin_bottom(layout_.margin);
  brand_->setShowWordmark(layout_.showWordmark);
  setStyleClass(*headline_, styles::kWide, !layout_.compact);
  headline_->set_margin_top(layout_.topGap);
  setStyleClass(*intro_, styles::kWide, !layout_.compact);
  // Stacking is decided apart from compact: at 600 the margins and gaps are the wide ones, yet the
  // cards are stacked.
  cards_.set_orientation(layout_.stackCards ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL);
  cards_.set_spacing(layout_.stackCards ? 16 : 20);
  cards_.set_homogeneous(!layout_.stackCards);
  cards_.set_margin_top(layout_.cardsGap);
  for (ChoiceCard* card : {cameraCard_, receiverCard_}) card->setPadding(layout_.cardPadding);
}

// Sizes are read at each draw, so the glows follow their corners when the window is resized.
bool HomeScreen::drawBackground(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = background_.get_allocated_width(), height = background_.get_allocated_height();
  const Color page = scope_.theme->scaffoldBackground;
  cr->set_source_rgb(page.r(), page.g(), page.b());
  cr->paint();
  // Two soft glows, 520 across, partly outside the top-right and bottom-left corners.
  auto glow = [&](double cx, double cy, Color color) {
    // The gradient fades to full transparency at radius 260, the same radius as the arc below, so
    // the circle shows no edge.
    auto gradient = Cairo::RadialGradient::create(cx, cy, 0, cx, cy, 260);
    gradient->add_color_stop_rgba(0, color.r(), color.g(), color.b(), 0.11);
    gradient->add_color_stop_rgba(1, color.r(), color.g(), color.b(), 0);
    cr->set_source(gradient);
    cr->arc(cx, cy, 260, 0, 2 * M_PI);
    cr->fill();
  };
  // Each centre is written as an overhang plus or minus the radius. At width 1000 this one is at
  // (880, 100) and reaches to x 1140 and up to y -160.
  glow(width + 140 - 260, -160 + 260, scope_.theme->colorScheme.secondary);
  // The centre is at x 80, 40 above the bottom edge, so the glow runs 180 past the left side and
  // 220 below.
  glow(-180 + 260, height + 220 - 260, scope_.theme->colorScheme.primary);
  // True ends the handling of the draw signal here.
  return true;
}

}  // namespace tessaron
