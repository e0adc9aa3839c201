// What both browser camera tests share: the phone's screen as Chromium emulates it, and the
// receiver's stage as its screenshots show it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaron/testing/desktop_program.h"

namespace tessaron::testing {

inline const nlohmann::json kPortraitPhone = {{"width", 390},
                                              {"height", 844},
                                              {"deviceScaleFactor", 1},
                                              {"mobile", true},
                                              {"screenOrientation", {{"type", "portraitPrimary"}, {"angle", 0}}}};
inline const nlohmann::json kLandscapePhone = {{"width", 844},
                                               {"height", 390},
                                               {"deviceScaleFactor", 1},
                                               {"mobile", true},
                                               {"screenOrientation", {{"type", "landscapePrimary"}, {"angle", 90}}}};

// The receiver's stage in its 1280 × 720 window, inside its rounded frame and above its controls.
inline constexpr int kStageLeft = 40, kStageTop = 80, kStageRight = 880, kStageBottom = 640;

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

inline Pixbuf shot(const XServer& x, const std::string& name) { return Pixbuf(x.screenshot(name), g_object_unref); }

}  // namespace tessaron::testing
