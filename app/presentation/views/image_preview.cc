#include "presentation/views/image_preview.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>

#include "core/utils/file_identity.h"

namespace tessaron {
namespace {

// Large photos are decoded at most this big; the preview is never wider than a window.
constexpr int kMaxDecodedSide = 2048;

}  // namespace

ImagePreview::ImagePreview(int height, double cornerRadius) : cornerRadius_(cornerRadius) {
  set_size_request(-1, height);
  set_hexpand(true);
  set_no_show_all(true);
}

void ImagePreview::setFile(const std::optional<std::string>& path) {
  const std::string key = path ? fileIdentity(*path) : std::string();
  if (key != loadedKey_) {
    loadedKey_ = key;
    picture_.reset();
    if (path) {
      try {
        picture_ = Gdk::Pixbuf::create_from_file(*path, kMaxDecodedSide, kMaxDecodedSide, true);
      } catch (const Glib::Error&) {
        // Not a picture the toolkit can read, or gone: nothing is shown.
      }
    }
    queue_draw();
  }
  set_visible(static_cast<bool>(picture_));
}

bool ImagePreview::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!picture_) return true;
  const double width = get_allocated_width(), height = get_allocated_height();
  const double r = std::min({cornerRadius_, width / 2, height / 2});
  cr->begin_new_sub_path();
  cr->arc(width - r, r, r, -M_PI / 2, 0);
  cr->arc(width - r, height - r, r, 0, M_PI / 2);
  cr->arc(r, height - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
  cr->clip();
  // Fill the area, cutting away what sticks out evenly on both sides.
  const double scale = std::max(width / picture_->get_width(), height / picture_->get_height());
  cr->translate((width - picture_->get_width() * scale) / 2, (height - picture_->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, picture_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
  cr->paint();
  return true;
}

}  // namespace tessaron
