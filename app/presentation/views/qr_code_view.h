// Draws a QR code black on white, crisp: every module covers whole device pixels, whatever the
// window's scale factor, and the symbol sits centred with its quiet zone.
#pragma once

#include <gtkmm/drawingarea.h>

#include <optional>
#include <string>

#include "core/utils/qr_code.h"

namespace tessaron {

class QrCodeView : public Gtk::DrawingArea {
 public:
  QrCodeView() = default;

  // Encodes the text again only when it changed.
  void setText(const std::string& text);
  const std::string& text() const { return text_; }
  const std::optional<QrCode>& code() const { return code_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string text_;
  std::optional<QrCode> code_;
};

}  // namespace tessaron
