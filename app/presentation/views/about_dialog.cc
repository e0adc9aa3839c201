/*
 * Builds the toolkit's about dialog in one pass: the constructor fills in the texts, links and
 * credits, and takes its logo from a helper that paints the shared logo off screen. The theme is
 * read only during construction, so a later theme change does not recolour the picture. Closing
 * hides the dialog and does not destroy it, so its owner still decides its lifetime.
 */
#include "presentation/views/about_dialog.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <vector>

#include "presentation/views/tessaron_logo.h"

namespace tessaron {
namespace {

constexpr int kLogoSize = 96;

// The logo the screens draw, as the dialog's picture (the icon theme may not hold ours).
Glib::RefPtr<Gdk::Pixbuf> logoPicture(const AppThemeData& theme) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLogoSize, kLogoSize);
  cairo_t* cr = cairo_create(surface);
  paintTessaronLogo(cr, kLogoSize, kLogoSize, theme.colorScheme.primary, colors::black);
  cairo_destroy(cr);
  // The pixels are copied into a new pixbuf, so the surface can be destroyed right after. The
  // drawing context is released first, once painting is done.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kLogoSize, kLogoSize);
  cairo_surface_destroy(surface);
  // The wrapper takes over the reference the pixbuf was created with, so no unref is needed here.
  return Glib::wrap(pixbuf);
}

}  // namespace

AboutTessaronDialog::AboutTessaronDialog(Gtk::Window* parent, const AppThemeData& theme) {
  if (parent) set_transient_for(*parent);
  set_modal(true);
  set_program_name("Tessaron");
  set_version(TESSARON_VERSION);
  set_comments("Use your phone as a camera and microphone for this computer.");
  set_copyright("\u00a9 2026 Vantrelo");
  // The custom type makes the dialog show the text set next instead of a stock licence.
  set_license_type(Gtk::LICENSE_CUSTOM);
  set_license("Proprietary software. All rights reserved.");
  set_website(kHomePage);
  set_website_label("Tessaron's home page");
  set_logo(logoPicture(theme));
  // The dialog turns the web address in each entry into a link.
  add_credit_section("Built on", std::vector<Glib::ustring>{
                                     "GTK and gtkmm https://www.gtk.org",
                                     "GLib https://docs.gtk.org/glib/",
                                     "GStreamer https://gstreamer.freedesktop.org",
                                     "libnice https://libnice.freedesktop.org",
                                     "libsoup https://libsoup.org",
                                     "PipeWire https://pipewire.org",
                                     "v4l2loopback https://github.com/umlaeute/v4l2loopback",
                                     "Android Debug Bridge https://developer.android.com/tools/adb",
                                     "libqrencode https://fukuchi.org/works/qrencode/",
                                     "JSON for Modern C++ https://github.com/nlohmann/json",
                                     "Inter https://rsms.me/inter/",
                                 });
  signal_response().connect([this](int) { hide(); });
}

}  // namespace tessaron
