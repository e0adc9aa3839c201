#include "core/utils/qr_code.h"

#include <qrencode.h>

namespace tessaron {

std::optional<QrCode> QrCode::encode(const std::string& text) {
  // Version 0 lets the encoder pick the smallest version that holds the text; 8-bit mode keeps the
  // link's bytes exactly as they are.
  QRcode* symbol = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L);
  if (!symbol) return std::nullopt;
  const int size = symbol->width;
  std::vector<bool> modules(static_cast<std::size_t>(size * size));
  for (int i = 0; i < size * size; ++i) modules[static_cast<std::size_t>(i)] = (symbol->data[i] & 1) != 0;
  QrCode code(symbol->version, size, std::move(modules));
  QRcode_free(symbol);
  return code;
}

QrPlacement QrPlacement::inSquare(int side, int symbolSize) {
  const int withQuietZone = symbolSize + 2 * QrCode::kQuietZone;
  if (side <= 0 || withQuietZone <= 0) return {0, 0};
  const int modulePixels = side / withQuietZone;
  if (modulePixels == 0) return {0, 0};
  const int margin = (side - modulePixels * withQuietZone) / 2;
  return {modulePixels, margin + QrCode::kQuietZone * modulePixels};
}

}  // namespace tessaron
