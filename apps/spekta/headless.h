// spekta --headless: STI-PA tests on the running service without a window,
// for unattended checks of a public-address system.
#pragma once

namespace apps::spekta {

constexpr int kExitOk = 0;
constexpr int kExitQuestionable = 1;  // a test had clipped input or an invalid band
constexpr int kExitUsage = 2;
constexpr int kExitNoModule = 3;      // no service, no module, or the module went away
constexpr int kExitFile = 4;          // the job file could not be written

bool WantsHeadless(int argc, char** argv);
int RunHeadless(int argc, char** argv);

}  // namespace apps::spekta
