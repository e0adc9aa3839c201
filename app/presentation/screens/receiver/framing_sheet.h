// The framing sheet: the three crop modes with what each does, the current one checked.
#pragma once

#include <string>
#include <vector>

#include "domain/models/framing_mode.h"
#include "presentation/screens/app_scope.h"
#include "tessaron/platform/future.h"

namespace tessaron {

struct CropModeChoice {
  CropMode mode;
  std::string title;
  std::string subtitle;
};

// The entries of the sheet, in the order it shows them.
const std::vector<CropModeChoice>& cropModeChoices();

// Opens the framing sheet from the bottom of the window; completes when the sheet closes.
Future<void> showCropModeSelector(AppScope scope);

}  // namespace tessaron
