// Child programs of the self-test: started with extra environment, their
// output in files, waited for with a time limit, and always reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tools::selftest {

using Environment = std::vector<std::pair<std::string, std::string>>;

class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts path with args (without argv[0]); its standard output and error
  // go to outFile and errFile (both may be the same file). False when it
  // could not be started.
  bool Start(const std::string& path, const std::vector<std::string>& args, const Environment& env,
             const std::string& outFile, const std::string& errFile);
  // Waits up to timeoutS for the program to end; its exit status, or -1
  // when it was killed, crashed or did not end in time (then it is killed).
  int Wait(double timeoutS);
  // Ends it with SIGTERM (SIGKILL after 5 s) and reaps it.
  void Stop();
  // True once the program has ended (it is reaped then).
  bool Ended();

 private:
  pid_t pid_ = -1;
};

// The whole text of a file; empty when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace tools::selftest
