// rm61: the real-time analyser. With --headless it measures without a
// window; otherwise it opens the window.
#include "apps/command_line.h"
#include "apps/rm61/window/headless.h"
#include "apps/rm61/window/run_window.h"

int main(int argc, char** argv) {
  const int answered = apps::AnswerHelpOrVersion(argc, argv, "rm61",
      "RM61 is the real-time analyser of the RM61 input module: spectra at 1/1 to\n1/12 octave, sound level, seat-to-seat, strip chart and voltmeter.",
      "--headless", &apps::rm61::window::RunHeadless);
  if (answered >= 0) return answered;
  if (apps::rm61::window::WantsHeadless(argc, argv)) return apps::rm61::window::RunHeadless(argc, argv);
  return apps::rm61::window::RunWindow(argc, argv);
}
