// The command line of rm61ctl's analyses: each analysis declares its own
// options here; the common ones (--channel, --offset, --plot, --help), the
// check of the one file analysed, number parsing and the wording of usage
// errors are the same for every analysis.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rm61ctl {

// The whole of text as a finite number ("12.5", "-3e1"; not "", "12dB", "nan").
bool ParseNumber(const char* text, double& value);
// The whole of text as a whole number within low..high ("2", "2.0"; not "2.5", "2x").
bool ParseWhole(const char* text, long low, long high, long& value);

// "--channel must be 1 or 2, not '%s'" with value for %s (the first one only).
std::string WithValue(const char* message, const char* value);

// Ends an analysis whose result went to standard output: a result that could
// not be written all turns status into a failure, with "NAME: writing the
// results failed".
int FinishOutput(const char* name, int status);

class AnalysisOptions {
 public:
  // Prints the command's help: to standard output for --help, to standard
  // error after an unknown option or a wrong number of files.
  using Usage = void (*)(FILE* out);

  // name begins every message ("rm61ctl analyze slm: ...").
  AnalysisOptions(const char* name, Usage usage);
  AnalysisOptions(const AnalysisOptions&) = delete;
  AnalysisOptions& operator=(const AnalysisOptions&) = delete;

  // The common options.
  // -c, --channel N: 1..most (most 0: no upper limit); message as in Value.
  void Channel(int& channel, int most = 2, char shortName = 'c',
               const char* message = "--channel must be 1 or 2, not '%s'");
  // -o, --offset DB: a level offset within +-1000 dB.
  void Offset(double& offsetDb);
  // --plot FILE: the picture to draw; an empty name is refused.
  void Plot(std::string& path);

  // The command's own options. shortName 0 gives the long form only.
  // A value that take refuses (returns false) ends the command with status 2
  // and "NAME: message", %s standing for the value given.
  void Value(const char* longName, char shortName, std::function<bool(const char*)> take, const char* message);
  // A value taken as it is (a file name).
  void Text(const char* longName, char shortName, std::string& value);
  void Flag(const char* longName, char shortName, bool& on);
  // A finite number within low..high.
  void Number(const char* longName, char shortName, double& value, double low, double high, const char* message);
  // A whole number within low..high.
  void Whole(const char* longName, char shortName, int& value, int low, int high, const char* message);
  // One of the names given, each standing for a value.
  template <typename T>
  void Choice(const char* longName, char shortName, T& value, std::initializer_list<std::pair<const char*, T>> names,
              const char* message) {
    std::vector<std::pair<std::string, T>> table(names.begin(), names.end());
    Value(
        longName, shortName,
        [&value, table](const char* text) {
          for (const auto& [name, v] : table) {
            if (name == text) {
              value = v;
              return true;
            }
          }
          return false;
        },
        message);
  }

  // Reads the command line (-h and --help are always there). Returns the
  // exit status when the command ends here (0 after --help, 2 after a usage
  // error), nothing when the command goes on.
  std::optional<int> Parse(int argc, char** argv);
  // The words after the options, in order.
  const std::vector<std::string>& Files() const { return files_; }
  // Exactly one file, else a usage error: "NAME: a WAV file is needed" or
  // "NAME: only one file, please" (see SetFileMessages), then the usage.
  std::optional<int> OneFile(std::string& path) const;
  // The messages of OneFile; nullptr prints none (the usage only).
  void SetFileMessages(const char* none, const char* several) {
    noFile_ = none;
    severalFiles_ = several;
  }

  // "NAME: message" on standard error; returns 2.
  int UsageError(const std::string& message) const;
  // "NAME: message" on standard error; returns 1.
  int Failure(const std::string& message) const;
  const char* Name() const { return name_; }

 private:
  struct Option {
    std::string longName;
    char shortName;
    bool hasValue;
    std::function<bool(const char*)> take;
    const char* message;
  };

  const char* name_;
  Usage usage_;
  std::vector<Option> options_;
  std::vector<std::string> files_;
  const char* noFile_ = "a WAV file is needed";
  const char* severalFiles_ = "only one file, please";
};

}  // namespace rm61ctl
