// levmon: the Leq and noise-dose logger. With --headless it logs without a
// window; otherwise it starts the window.
#include "apps/command_line.h"
#include "apps/levmon/headless.h"
#include "apps/levmon/window/levmon_window.h"

int main(int argc, char** argv) {
  const int answered = apps::AnswerHelpOrVersion(argc, argv, "levmon",
      "Levmon logs A, C and Z sound levels, Leq, level statistics, octave bands\nand noise dose from the RM61 input module.", "--headless", &apps::levmon::RunHeadless);
  if (answered >= 0) return answered;
  if (apps::levmon::WantsHeadless(argc, argv)) return apps::levmon::RunHeadless(argc, argv);
  return apps::levmon::window::RunWindow(argc, argv);
}
