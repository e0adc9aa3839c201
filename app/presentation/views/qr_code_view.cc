/*
 * Encodes text into a QR code when it changes and paints the dark modules as black squares over a
 * white ground.
 */
#include "presentation/views/qr_code_view.h"

#include <algorithm>

namespace tessaron {

void QrCodeView::setText(const std::string& text) {
  // Testing code_ makes the first call encode even if the text equals the initial text_.
  if (code_ && text == text_) return;
  text_ = text;
  code_ = QrCode::encode(text_);
  queue_draw();
}

bool QrCodeView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width(), height = get_allocated_height();
  cr->set_source_rgb(1, 1, 1);
  cr->paint();
  if (!code_) return true;

  // Work in device pixels, so that module edges fall on pixel edges.
  const int scale = std::max(1, get_scale_factor());
  const int side = std::min(width, height) * scale;
  const QrPlacement placement = QrPlacement::inSquare(side, code_->size());
  if (placement.modulePixels == 0) return true;
  cr->save();
  cr->scale(1.0 / scale, 1.0 / scale);
  // Integer division keeps the offset on whole device pixels: a 100 by 80 widget at scale factor 2
  // has a side of 160 and starts 20 pixels in.
  cr->translate((width * scale - side) / 2, (height * scale - side) / 2);
  cr->set_antialias(Cairo::ANTIALIAS_NONE);
  cr->set_source_rgb(0, 0, 0);
  const int m = placement.modulePixels;
  for (int y = 0; y < code_->size(); ++y) {
    for (int x = 0; x < code_->size(); ++x) {
      if (code_->isDark(x, y)) cr->rectangle(placement.origin + x * m, placement.origin + y * m, m, m);
    }
  }
  cr->fill();
  cr->restore();
  return true;
}

}  // namespace tessaron
