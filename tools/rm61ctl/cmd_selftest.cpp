// rm61ctl selftest: checks the installed suite against the standards and
// the virtual module, one line per check, and exits 0 only when all pass.
#include <getopt.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "measure/denormals.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/selftest/selftest.h"

#ifndef RM61_VERSION
#define RM61_VERSION "0"
#endif

namespace tools {
namespace {

constexpr const char* kName = "rm61ctl selftest";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl selftest [--report FILE.md] [--port N] [--offline]\n"
               "\n"
               "Checks the installed suite as an instrument checks itself, against values\n"
               "known to be true, and prints one line per check: PASS or FAIL, what was\n"
               "checked, the figure measured and the tolerance it had to meet.\n"
               "\n"
               "  - the sound level meter's A and C weightings, F and S time weightings and\n"
               "    toneburst responses against the class 1 limits of IEC 61672-1;\n"
               "  - the analyser's 1/1- and 1/3-octave bands (stepped sines through the band\n"
               "    engine) against the class 1 masks of IEC 61260-1;\n"
               "  - the STI of STIPA signals of known modulation transfer;\n"
               "  - through rm61qmgr, started here on its virtual module on a free port:\n"
               "    the installed firmware loaded into it, a calibrated Leq, the delay of\n"
               "    a known path (delay), an impedance (Ohmra's engine), a reverberation\n"
               "    time (the analyser's RT60 engine), and levmon, spekta and rm61ctl\n"
               "    record at once on one stream reading the same calibrated level.\n"
               "\n"
               "The programs are looked for beside rm61ctl, then on PATH. Nothing of the\n"
               "user's settings or calibration is touched: the programs keep theirs in a\n"
               "scratch folder that is removed afterwards. Takes about half a minute.\n"
               "\n"
               "Options:\n"
               "  -r, --report FILE.md  also write the results as a Markdown report\n"
               "  -p, --port N          port of the service the check starts (default: a\n"
               "                        free port)\n"
               "  -o, --offline         only the checks that need no service\n"
               "  -h, --help            show this help\n"
               "\n"
               "Exit status: 0 every check passed, 1 a check failed, 2 usage error.\n");
}

struct Timed {
  tools::selftest::CheckLine line;
  double seconds;
};

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\";
    out += c;
  }
  return out;
}

std::string ReportText(const std::vector<tools::selftest::CheckLine>& lines, int failures, double seconds) {
  char when[64];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &utc);
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  std::string text = "# RM61 suite self-test\n\n";
  text += "rm61ctl " RM61_VERSION ", run on " + std::string(host) + " at " + when + ".\n\n";
  char summary[160];
  std::snprintf(summary, sizeof summary, "**%s**: %zu of %zu checks passed in %.1f s.\n\n",
                failures == 0 ? "PASS" : "FAIL", lines.size() - static_cast<size_t>(failures), lines.size(), seconds);
  text += summary;
  text += "| result | check | measured | tolerance |\n|---|---|---|---|\n";
  for (const auto& line : lines) {
    text += "| " + std::string(line.pass ? "PASS" : "**FAIL**") + " | " + Escape(line.check) + " | " +
            Escape(line.figure) + " | " + Escape(line.tolerance) + " |\n";
  }
  return text;
}

// Written beside the target and renamed over it, so that a reader never
// sees half a report and a failed write leaves the old one.
bool WriteAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    std::perror((std::string(kName) + ": " + path).c_str());
    return false;
  }
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::chmod(temp.c_str(), 0644) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::perror((std::string(kName) + ": writing " + path).c_str());
    std::remove(temp.c_str());
  }
  return ok;
}

int Run(const GlobalOptions& global, int argc, char** argv) {
  static const option kOptions[] = {{"report", required_argument, nullptr, 'r'},
                                    {"port", required_argument, nullptr, 'p'},
                                    {"offline", no_argument, nullptr, 'o'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  std::string report;
  bool offline = false;
  tools::selftest::Settings settings;
  settings.port = global.port;
  int c;
  while ((c = getopt_long(argc, argv, "r:p:oh", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'r':
        report = optarg;
        if (report.empty()) {
          std::fprintf(stderr, "%s: --report needs a file name\n", kName);
          return kExitUsage;
        }
        break;
      case 'p': {
        char* end = nullptr;
        const long port = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || port < 1 || port > 65535) {
          std::fprintf(stderr, "%s: invalid port '%s'\n", kName, optarg);
          return kExitUsage;
        }
        settings.port = static_cast<int>(port);
        break;
      }
      case 'o':
        offline = true;
        break;
      case 'h':
        PrintUsage(stdout);
        return kExitOk;
      default:
        PrintUsage(stderr);
        return kExitUsage;
    }
  }
  if (optind != argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", kName, argv[optind]);
    return kExitUsage;
  }
  // For testing the self-test itself: a deliberately wrong STI truth.
  if (const char* offset = std::getenv("RM61_SELFTEST_STI_OFFSET")) settings.stiTruthOffset = std::atof(offset);

  std::string scratch = (std::filesystem::temp_directory_path() / "rm61-selftest-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::perror((std::string(kName) + ": scratch folder").c_str());
    return kExitFailure;
  }
  settings.scratchDir = scratch;

  const auto start = std::chrono::steady_clock::now();
  std::vector<tools::selftest::CheckLine> lines;
  int failures = 0;
  const auto print = [&](const std::vector<tools::selftest::CheckLine>& group) {
    for (const auto& line : group) {
      std::printf("%s  %s: %s [%s]\n", line.pass ? "PASS" : "FAIL", line.check.c_str(), line.figure.c_str(),
                  line.tolerance.c_str());
      if (!line.pass) ++failures;
      lines.push_back(line);
    }
    std::fflush(stdout);
  };
  std::fprintf(stderr, "%s: checking (about %s)...\n", kName, offline ? "20 s" : "half a minute");
  // The checks through the service spend most of their time waiting for
  // the module's real-time stream; the others compute meanwhile.
  auto computed = std::async(std::launch::async, [&settings] {
    measure::ScopedFlushToZero flushToZero;
    std::vector<tools::selftest::CheckLine> group = tools::selftest::CheckSoundLevelMeter();
    for (auto& line : tools::selftest::CheckBandFilters()) group.push_back(line);
    for (auto& line : tools::selftest::CheckSti(settings)) group.push_back(line);
    return group;
  });
  std::vector<tools::selftest::CheckLine> live;
  measure::ScopedFlushToZero flushToZero;  // this thread measures too
  if (!offline) live = tools::selftest::CheckThroughService(settings);
  print(computed.get());
  print(live);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);

  std::printf("%s: %zu of %zu checks passed in %.1f s\n", failures == 0 ? "PASS" : "FAIL",
              lines.size() - static_cast<size_t>(failures), lines.size(), seconds);
  std::fflush(stdout);
  if (!report.empty() && !WriteAtomically(report, ReportText(lines, failures, seconds))) return kExitFailure;
  return failures == 0 ? kExitOk : kExitFailure;
}

RegisterCommand reg({"selftest", "check the suite against the standards and the virtual module", &Run});

}  // namespace
}  // namespace tools
