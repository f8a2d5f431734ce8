// The systemd side of rm61qmgr: unit file and systemctl calls.
#include "service/service_control.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace service {

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

ControlResult Success() { return ControlResult{true, std::strerror(0)}; }

ControlResult Failure(const std::string& what, int error) {
  return ControlResult{false, what + ": " + std::strerror(error)};
}

}  // namespace

std::string UnitDirectory() { return FromEnvironment(kUnitDirectoryEnvironment, kDefaultUnitDirectory); }
std::string UnitPath() { return UnitDirectory() + "/" + kUnitName; }
std::string SystemctlCommand() { return FromEnvironment(kSystemctlEnvironment, "systemctl"); }

std::string UnitText(const std::string& programPath, const std::string& configFile) {
  std::string text =
      "# Written by rm61qmgr /i; rm61qmgr /r removes it.\n"
      "[Unit]\n"
      "Description=RM61 Queue Manager (input module sample service on 127.0.0.1:3830)\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=" +
      programPath + "\n";
  if (!configFile.empty()) text += "Environment=RM61_QMGR_CONFIG=" + configFile + "\n";
  text +=
      "Restart=on-failure\n"
      "RestartSec=2\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

ControlResult RunSystemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {SystemctlCommand()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::string commandLine;
  for (const std::string& word : words) commandLine += (commandLine.empty() ? "" : " ") + word;
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) return Failure(commandLine, error);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Failure(commandLine, errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Success();
  char reason[64];
  if (WIFEXITED(status)) {
    std::snprintf(reason, sizeof reason, "exit status %d", WEXITSTATUS(status));
  } else {
    std::snprintf(reason, sizeof reason, "ended by signal %d", WTERMSIG(status));
  }
  return ControlResult{false, commandLine + " failed: " + reason};
}

ControlResult InstallService(const std::string& programPath) {
  const std::string path = UnitPath();
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return Failure("Cannot write " + temporary, errno);
    const char* config = std::getenv("RM61_QMGR_CONFIG");
    out << UnitText(programPath, config != nullptr ? config : "");
    out.close();
    if (!out) {
      const int error = errno;
      std::remove(temporary.c_str());
      return Failure("Cannot write " + temporary, error);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    return Failure("Cannot write " + path, error);
  }
  ControlResult result = RunSystemctl({"daemon-reload"});
  if (!result.ok) return result;
  return RunSystemctl({"enable", kUnitName});
}

ControlResult RemoveService() {
  // A service that is not running still goes: the failed stop only leaves
  // its text, which the steps below replace.
  ControlResult result = StopService();
  const std::string path = UnitPath();
  if (access(path.c_str(), F_OK) != 0) return Failure(path, errno);
  result = RunSystemctl({"disable", kUnitName});
  if (!result.ok) return result;
  if (std::remove(path.c_str()) != 0) return Failure("Cannot delete " + path, errno);
  return RunSystemctl({"daemon-reload"});
}

ControlResult StartService() { return RunSystemctl({"start", kUnitName}); }
ControlResult StopService() { return RunSystemctl({"stop", kUnitName}); }

}  // namespace service
