// capto --headless: records from the running service into a new working
// file until a time limit or SIGINT/SIGTERM, then finalises it.
#pragma once

namespace capto {

bool WantsHeadless(int argc, char** argv);
// Exit status 0, 1 on a failure (no service, no module, a file or disk
// error), 2 on a wrong command line.
int RunHeadless(int argc, char** argv);

}  // namespace capto
