// spekta: the STI-PA meter. With --headless it runs tests without a window;
// otherwise it opens the window.
#include <cstdio>

#include "apps/command_line.h"
#include "apps/spekta/headless.h"
#include "apps/spekta/window/spekta_window.h"

int main(int argc, char** argv) {
  const int answered = apps::AnswerHelpOrVersion(argc, argv, "spekta",
      "Spekta measures speech intelligibility (STI-PA) with the RM61 input module\nand keeps the results in job files.", "--headless", &apps::spekta::RunHeadless);
  if (answered >= 0) return answered;
  if (apps::spekta::WantsHeadless(argc, argv)) return apps::spekta::RunHeadless(argc, argv);
  return apps::spekta::window::RunWindow(argc, argv);
}
