#include "presentation/screens/splash_screen.h"

#include <gdkmm/frameclock.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "application/session_controller.h"
#include "presentation/views/tessaron_logo.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

double IntervalAnimation::valueAt(double progress) const {
  double local = std::clamp((progress - begin) / (end - begin), 0.0, 1.0);
  return from + (to - from) * curve.transform(local);
}

// Without a direct launch the transport is ignored, so a camera role gives "/camera"; with it, the
// transport's name is added as a further segment.
std::string SplashScreen::preferredRoute(LinkRole preferredRole, bool launchDirectly, LinkTransport defaultTransport) {
  const std::string role = preferredRole == LinkRole::receiver ? "receiver" : "camera";
  if (launchDirectly) return "/" + role + "/" + std::string(toString(defaultTransport));
  return "/" + role;
}

std::string SplashScreen::preferredRoute(const SessionController& session) {
  return preferredRoute(session.preferredRole(), session.launchDirectly(), session.defaultTransport());
}

SplashScreen::SplashScreen(AppScope scope, std::optional<std::string> pendingRoute)
    : scope_(scope), pendingRoute_(std::move(pendingRoute)) {
  set_hexpand(true);
  set_vexpand(true);
  tickId_ = add_tick_callback(sigc::mem_fun(*this, &SplashScreen::onTick));
  show();
}

SplashScreen::~SplashScreen() {
  alive_.end();
  // tickId_ is 0 once the animation has finished, since GTK has then removed the callback itself.
  if (tickId_) remove_tick_callback(tickId_);
}

void SplashScreen::attach(LivenessToken pageMounted, std::string path) {
  pageMounted_ = std::move(pageMounted);
  pagePath_ = std::move(path);
}

void SplashScreen::setProgress(double progress) {
  progress_ = std::clamp(progress, 0.0, 1.0);
  queue_draw();
}

bool SplashScreen::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  // A negative start means no frame yet, so the clock begins with the first tick and time spent
  // before it is not skipped over. Frame time is in microseconds, hence the factor 1000 on the
  // duration.
  if (startUs_ < 0) startUs_ = now;
  setProgress(static_cast<double>(now - startUs_) / (kDurationMs * 1000.0));
  if (progress_ < 1.0) return true;
  // Cleared because returning false removes the callback; the destructor must not remove it a
  // second time.
  tickId_ = 0;
  onCompleted();
  return false;
}

void SplashScreen::onCompleted() {
  if (completed_) return;
  completed_ = true;
  navigateAfterStartup().ignore();
}

Future<void> SplashScreen::navigateAfterStartup() {
  LivenessToken screen = alive_.token();
  LivenessToken page = pageMounted_;
  // The captured tokens live in the coroutine's frame, so the check stays valid across waits, even
  // when the screen is gone. Members are read only after it has passed.
  auto shown = [&] { return screen.isAlive() && page.isAlive(); };

  co_await delay(std::chrono::milliseconds(kPauseMs));
  if (!shown()) co_return;
  SessionController* session = scope_.session;
  if (!session) co_return;
  // Awaited before preferredRoute() reads the role, launch mode and transport from the session.
  co_await session->ready();
  if (!shown()) co_return;
  if (pagePath_ != "/splash") co_return;
  // A pending route takes precedence over the user's preferences.
  scope_.router->go(pendingRoute_ ? *pendingRoute_ : preferredRoute(*session));
}

namespace {

// Only the corner arcs are given; cairo joins them with straight edges. The new sub-path prevents
// a line from an earlier current point. r should not exceed half of the shorter side.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

// Three box blurs in each direction approximate a Gaussian of the given sigma.
void blurAlpha(std::vector<float>& pixels, int width, int height, double sigma) {
  if (sigma < 0.5) return;
  // Chosen so that three boxes of 2 * radius + 1 pixels together spread about as much as the
  // Gaussian. A sigma of 10 gives sqrt(401) / 2, about 10.01, so radius 10 and a box of 21 pixels.
  const int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2)));
  std::vector<float> tmp(pixels.size());
  auto pass = [&](bool horizontal) {
    const int lines = horizontal ? height : width, length = horizontal ? width : height;
    for (int line = 0; line < lines; ++line) {
      auto at = [&](int i) -> float& { return horizontal ? pixels[line * width + i] : pixels[i * width + line]; };
      float sum = 0;
      const float norm = 1.0f / (2 * radius + 1);
      // Fills the window around pixel 0; pixels outside the line count as zero, so the blur fades
      // out at the borders. Each later step drops one pixel and adds one, which keeps the cost per
      // pixel independent of the radius.
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? at(i) : 0;
      for (int i = 0; i < length; ++i) {
        tmp[horizontal ? line * width + i : i * width + line] = sum * norm;
        int out = i - radius, in = i + radius + 1;
        if (out >= 0) sum -= at(out);
        if (in < length) sum += at(in);
      }
    }
    // Results go to tmp first, because the moving window still needs the unblurred values of
    // pixels already passed.
    pixels.swap(tmp);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
}

// A soft shadow of the rounded tile: grown by spread, blurred by blur, in the colour.
void paintGlow(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double side, double radius, Color color,
               double spread, double blur) {
  if (color.a() <= 0) return;
  const double sigma = blur > 0 ? blur * 0.57735 + 0.5 : 0;
  // Room for the spread and three sigmas on each side, so the blur is not cut off. Spread 8 and
  // blur 36 give a sigma of about 21.28 and a pad of 72 + 2 = 74; a side of 96 then needs 96 + 148
  // = 244 pixels.
  const int pad = static_cast<int>(std::ceil(spread + 3 * sigma)) + 2;
  const int size = static_cast<int>(std::ceil(side)) + 2 * pad;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_A8, size, size);
  {
    auto mask = Cairo::Context::create(surface);
    roundedRect(mask, pad - spread, pad - spread, side + 2 * spread, side + 2 * spread, radius + spread);
    mask->fill();
  }
  // Cairo requires a flush before its pixels are accessed directly and mark_dirty() after they are
  // changed. Rows are addressed by stride, which can be larger than the width.
  surface->flush();
  std::vector<float> alpha(static_cast<std::size_t>(size) * size);
  unsigned char* data = surface->get_data();
  const int stride = surface->get_stride();
  for (int row = 0; row < size; ++row)
    for (int col = 0; col < size; ++col) alpha[row * size + col] = data[row * stride + col];
  blurAlpha(alpha, size, size, sigma);
  for (int row = 0; row < size; ++row)
    for (int col = 0; col < size; ++col)
      data[row * stride + col] = static_cast<unsigned char>(std::clamp(alpha[row * size + col], 0.0f, 255.0f));
  surface->mark_dirty();
  cr->set_source_rgba(color.r(), color.g(), color.b(), color.a());
  cr->mask(surface, x - pad, y - pad);
}

Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const Glib::ustring& text, double size,
                                       Pango::Weight weight, double letterSpacing) {
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font("Inter");
  // An absolute size is in device units and not points, so the text keeps its proportion to the
  // tile, which is measured in pixels.
  font.set_absolute_size(size * PANGO_SCALE);
  font.set_weight(weight);
  layout->set_font_description(font);
  if (letterSpacing != 0) {
    Pango::AttrList attributes;
    auto spacing = Pango::Attribute::create_attr_letter_spacing(static_cast<int>(letterSpacing * PANGO_SCALE));
    attributes.insert(spacing);
    layout->set_attributes(attributes);
  }
  return layout;
}

}  // namespace

bool SplashScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width(), height = get_allocated_height();
  cr->set_source_rgb(kBackground.r(), kBackground.g(), kBackground.b());
  cr->paint();

  const double scale = kScale.valueAt(progress_), fade = kFade.valueAt(progress_), glow = kGlow.valueAt(progress_);
  // The background is already painted, so a fully transparent group leaves a plain page.
  if (fade <= 0) return true;
  const ColorScheme& scheme = scope_.theme->colorScheme;

  auto name = textLayout(*this, "Tessaron", 28, Pango::WEIGHT_BOLD, 0);
  auto tagline = textLayout(*this, "Pro Studio Webcam", 13, Pango::WEIGHT_NORMAL, 1.5);
  int nameWidth = 0, nameHeight = 0, tagWidth = 0, tagHeight = 0;
  name->get_pixel_size(nameWidth, nameHeight);
  tagline->get_pixel_size(tagWidth, tagHeight);
  constexpr double kTile = 96, kGapAfterTile = 24, kGapAfterName = 8;
  const double groupHeight = kTile + kGapAfterTile + nameHeight + kGapAfterName + tagHeight;
  const double cx = width / 2, top = (height - groupHeight) / 2;

  cr->save();
  // Moves the centre to the origin, scales, and moves it back, so the group grows around the
  // middle of the window.
  cr->translate(cx, height / 2);
  cr->scale(scale, scale);
  cr->translate(-cx, -height / 2);
  // Tile, glows and texts are drawn into one group and faded together at the end; fading each
  // alone would let the glows show through the tile.
  cr->push_group();

  const double tileX = cx - kTile / 2, tileY = top;
  paintGlow(cr, tileX, tileY, kTile, 28, scheme.primary.withOpacity(0.25 * glow), 8 * glow, 36 * glow);
  paintGlow(cr, tileX, tileY, kTile, 28, scheme.secondary.withOpacity(0.2 * glow), 12 * glow, 48 * glow);
  roundedRect(cr, tileX, tileY, kTile, kTile, 28);
  cr->set_source_rgb(scheme.primary.r(), scheme.primary.g(), scheme.primary.b());
  cr->fill();
  cr->save();
  cr->translate(tileX, tileY);
  paintTessaronLogo(cr->cobj(), kTile, kTile, scheme.primary, scheme.onPrimary);
  cr->restore();

  cr->set_source_rgba(1, 1, 1, 1);
  cr->move_to(cx - nameWidth / 2.0, tileY + kTile + kGapAfterTile);
  name->show_in_cairo_context(cr);
  cr->set_source_rgba(1, 1, 1, 0.5);
  cr->move_to(cx - tagWidth / 2.0, tileY + kTile + kGapAfterTile + nameHeight + kGapAfterName);
  tagline->show_in_cairo_context(cr);

  cr->pop_group_to_source();
  cr->paint_with_alpha(fade);
  cr->restore();
  return true;
}

}  // namespace tessaron
