// Whether a window can be opened at all, checked before QApplication exists:
// without a display Qt would abort in its platform plugin.
#pragma once

#include <string>

namespace ui::platform {

// True when QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY names somewhere to
// draw. Otherwise false, with why set to a one-line reason.
bool DisplayAvailable(std::string* why = nullptr);

// For a program's main: true when a display is there; otherwise prints
// "<program>: <reason>" as one line on standard error and returns false (the
// caller then exits with status 1).
bool RequireDisplay(const char* program);

}  // namespace ui::platform
