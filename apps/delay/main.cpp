// delay: the delay finder. With --measure it measures without a window;
// otherwise it starts the window.
#include <cstdio>

#include "apps/delay/headless.h"
#ifdef DELAY_WINDOW
#include "apps/delay/window/delay_window.h"
#endif

int main(int argc, char** argv) {
  if (apps::delay::WantsHeadless(argc, argv)) return apps::delay::RunHeadless(argc, argv);
#ifdef DELAY_WINDOW
  return apps::delay::window::RunWindow(argc, argv);
#endif
  std::fprintf(stderr, "delay: this build has no window; run delay --measure (see --help)\n");
  return 1;
}
