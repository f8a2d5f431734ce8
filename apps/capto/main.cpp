// capto: the recorder. With --headless it records without a window;
// otherwise it opens the window.
#include "apps/capto/headless.h"
#include "apps/capto/window/capto_window.h"

int main(int argc, char** argv) {
  if (capto::WantsHeadless(argc, argv)) return capto::RunHeadless(argc, argv);
  return capto::window::RunWindow(argc, argv);
}
