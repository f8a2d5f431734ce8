// delay: the delay finder. With --measure it measures without a window;
// otherwise it starts the window.
#include <cstdio>

#include "apps/command_line.h"
#include "apps/delay/headless.h"
#ifdef DELAY_WINDOW
#include "apps/delay/window/delay_window.h"
#endif

int main(int argc, char** argv) {
  const int answered = apps::AnswerHelpOrVersion(argc, argv, "delay",
      "Delay finds the delay between an electrical pulse and its arrival at a\nmicrophone through the RM61 input module, as time and distance.", "--measure", &apps::delay::RunHeadless);
  if (answered >= 0) return answered;
  if (apps::delay::WantsHeadless(argc, argv)) return apps::delay::RunHeadless(argc, argv);
#ifdef DELAY_WINDOW
  return apps::delay::window::RunWindow(argc, argv);
#endif
  std::fprintf(stderr, "delay: this build has no window; run delay --measure (see --help)\n");
  return 1;
}
