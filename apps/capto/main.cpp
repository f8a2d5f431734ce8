// capto: the recorder. With --headless it records without a window;
// otherwise it opens the window.
#include "apps/command_line.h"
#include "apps/capto/headless.h"
#include "apps/capto/window/capto_window.h"

int main(int argc, char** argv) {
  const int answered = apps::AnswerHelpOrVersion(argc, argv, "capto",
      "Capto records the RM61 input module to WAV files and plays them back.", "--headless", &capto::RunHeadless);
  if (answered >= 0) return answered;
  if (capto::WantsHeadless(argc, argv)) return capto::RunHeadless(argc, argv);
  return capto::window::RunWindow(argc, argv);
}
