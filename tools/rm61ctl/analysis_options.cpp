// The command line of rm61ctl's analyses, read with getopt_long from the
// options each analysis declares.
#include "tools/rm61ctl/analysis_options.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>

#include "tools/rm61ctl/command.h"

namespace rm61ctl {

// Accepts only text that strtod consumes completely: "" leaves end at text, "12dB" stops at 'd',
// and "nan" or "inf" parse but fail isfinite. On failure value is left as it was.
bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Goes through ParseNumber, so "2.0" and "2e1" count as whole numbers. Comparing with floor
// rejects "2.5", and the range is checked while v is still a double, so the cast below cannot
// overflow long.
bool ParseWhole(const char* text, long low, long high, long& value) {
  double v = 0.0;
  if (!ParseNumber(text, v) || v != std::floor(v) || v < static_cast<double>(low) || v > static_cast<double>(high)) {
    return false;
  }
  value = static_cast<long>(v);
  return true;
}

// Only the first "%s" is replaced, and a message without one comes back unchanged. The value is
// spliced in as text, so a '%' in it is not interpreted later.
std::string WithValue(const char* message, const char* value) {
  std::string text = message;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

int FinishOutput(const char* name, int status) {
  // Flushing makes buffered write errors such as a full disk show up now, and ferror also catches
  // errors left by earlier printf calls.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: writing the results failed\n", name);
    return tools::kExitFailure;
  }
  return status;
}

// Both are kept as pointers, so name must outlive the object; callers pass string literals.
AnalysisOptions::AnalysisOptions(const char* name, Usage usage) : name_(name), usage_(usage) {}

void AnalysisOptions::Value(const char* longName, char shortName, std::function<bool(const char*)> take,
                            const char* message) {
  // Every option declared through Value takes an argument (required_argument in Parse).
  options_.push_back({longName, shortName, true, std::move(take), message});
}

void AnalysisOptions::Text(const char* longName, char shortName, std::string& value) {
  // The take lambda never refuses, so the empty message is never shown; the referenced string must
  // outlive Parse.
  Value(
      longName, shortName,
      [&value](const char* text) {
        value = text;
        return true;
      },
      "");
}

void AnalysisOptions::Flag(const char* longName, char shortName, bool& on) {
  // Giving the flag more than once still just leaves it true.
  options_.push_back({longName, shortName, false,
                      [&on](const char*) {
                        on = true;
                        return true;
                      },
                      ""});
}

void AnalysisOptions::Number(const char* longName, char shortName, double& value, double low, double high,
                             const char* message) {
  Value(
      longName, shortName,
      [&value, low, high](const char* text) {
        double v = 0.0;
        // The bounds are inclusive: --offset 1000 passes, 1000.1 does not.
        if (!ParseNumber(text, v) || v < low || v > high) return false;
        value = v;
        return true;
      },
      message);
}

void AnalysisOptions::Whole(const char* longName, char shortName, int& value, int low, int high,
                            const char* message) {
  Value(
      longName, shortName,
      [&value, low, high](const char* text) {
        long v = 0;
        if (!ParseWhole(text, low, high, v)) return false;
        // ParseWhole has already held v within int bounds, so this narrowing keeps the value.
        value = static_cast<int>(v);
        return true;
      },
      message);
}

void AnalysisOptions::Channel(int& channel, int most, char shortName, const char* message) {
  // A most of 0 or below sets the upper limit to 65536.
  Whole("channel", shortName, channel, 1, most > 0 ? most : 1 << 16, message);
}

void AnalysisOptions::Offset(double& offsetDb) {
  Number("offset", 'o', offsetDb, -1000.0, 1000.0, "--offset must be a level in dB, not '%s'");
}

void AnalysisOptions::Plot(std::string& path) {
  Value(
      "plot", 0,
      [&path](const char* text) {
        if (*text == '\0') return false;
        path = text;
        return true;
      },
      "--plot needs a file name");
}

std::optional<int> AnalysisOptions::Parse(int argc, char** argv) {
  // Long-only options answer with codes past any character.
  constexpr int kLongOnly = 256;
  std::vector<option> table;
  std::string shortNames;
  for (size_t i = 0; i < options_.size(); ++i) {
    const Option& o = options_[i];
    // Long-only options get 256 plus their index, beyond any char, so they cannot collide with a
    // short letter. For example, the third option (i = 2) with no short name answers 258.
    const int code = o.shortName != 0 ? o.shortName : kLongOnly + static_cast<int>(i);
    table.push_back({o.longName.c_str(), o.hasValue ? required_argument : no_argument, nullptr, code});
    if (o.shortName != 0) {
      shortNames += o.shortName;
      // In getopt's option string a trailing ':' marks a short option that needs a value.
      if (o.hasValue) shortNames += ':';
    }
  }
  table.push_back({"help", no_argument, nullptr, 'h'});
  // getopt_long needs an all-zero entry to find the end of the table.
  table.push_back({nullptr, 0, nullptr, 0});
  shortNames += 'h';
  int c = 0;
  while ((c = getopt_long(argc, argv, shortNames.c_str(), table.data(), nullptr)) != -1) {
    // --help ends parsing at once, and options after it are not read.
    if (c == 'h') {
      usage_(stdout);
      return tools::kExitOk;
    }
    const Option* found = nullptr;
    for (size_t i = 0; i < options_.size() && found == nullptr; ++i) {
      const Option& o = options_[i];
      if (o.shortName != 0 ? c == o.shortName : c == kLongOnly + static_cast<int>(i)) found = &o;
    }
    // Unknown options and missing values come back as codes that match no entry (getopt_long
    // returns '?').
    if (found == nullptr) {  // getopt_long has said what was wrong
      usage_(stderr);
      return tools::kExitUsage;
    }
    if (!found->take(found->hasValue ? optarg : nullptr)) {
      // The refused value fills the message's %s, so a bad "-c 3" reads "--channel must be 1 or 2,
      // not '3'".
      return UsageError(WithValue(found->message, found->hasValue ? optarg : ""));
    }
  }
  // GNU getopt_long moves non-option words behind the options, which is why "FILE.wav [OPTIONS]"
  // works.
  files_.assign(argv + optind, argv + argc);
  return std::nullopt;
}

std::optional<int> AnalysisOptions::OneFile(std::string& path) const {
  if (files_.size() == 1) {
    path = files_.front();
    return std::nullopt;
  }
  // With no file the first message is used, otherwise the second; nullptr prints only the usage.
  const char* message = files_.empty() ? noFile_ : severalFiles_;
  if (message != nullptr) std::fprintf(stderr, "%s: %s\n", name_, message);
  usage_(stderr);
  return tools::kExitUsage;
}

int AnalysisOptions::UsageError(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", name_, message.c_str());
  return tools::kExitUsage;
}

int AnalysisOptions::Failure(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", name_, message.c_str());
  return tools::kExitFailure;
}

}  // namespace rm61ctl
