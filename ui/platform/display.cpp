// Whether a window can be opened: the environment names a display.
#include "ui/platform/display.h"

#include <cstdio>
#include <cstdlib>

namespace ui::platform {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable(std::string* why) {
  if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
  if (why != nullptr) {
    *why = "no display to open a window on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)";
  }
  return false;
}

bool RequireDisplay(const char* program) {
  std::string why;
  if (DisplayAvailable(&why)) return true;
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return false;
}

}  // namespace ui::platform
