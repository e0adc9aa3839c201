/*
 * The null test comes before the comparison because strcmp must not be given a null name.
 */
#include "title_style.h"

#include <cstring>

namespace tessaron::runner {

TitleStyle chooseTitleStyle(bool isX11Screen, const char* wmName) {
  if (isX11Screen && (wmName == nullptr || std::strcmp(wmName, "GNOME Shell") != 0)) return TitleStyle::kPlainTitle;
  return TitleStyle::kHeaderBar;
}

}  // namespace tessaron::runner
