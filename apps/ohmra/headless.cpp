/*
 * Runs the meter without a window. RunHeadless parses the command line, builds a COhmraApp from
 * the settings file and optionally loads a short residual from CSV. It then runs acquisition until
 * enough steps have completed, optionally performs one calibration, saves the settings and writes
 * the 144 band values as CSV. The exit status is 0 on success, 2 for bad arguments and 1 for
 * runtime failures. WriteBandsCsv and ReadBandsCsv share one three-column format, so the output of
 * a short calibration can be read back with --residual.
 */
#include "apps/ohmra/headless.h"

#include <getopt.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/ohmra/ohmra_app.h"

namespace apps::ohmra {
namespace {

constexpr const char* kName = "ohmra";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: ohmra --headless --seconds S [--csv FILE] [--residual FILE]\n"
               "             [--calibrate-short | --calibrate-known OHMS]\n"
               "\n"
               "Plays the excitation through the sound output (RM61_SOUND), measures the\n"
               "load on the running queue manager for S seconds of samples and prints\n"
               "the 144 bands as CSV: band, frequency in Hz, impedance in ohms.\n"
               "\n"
               "  --seconds S           seconds of samples to measure (default 5)\n"
               "  --csv FILE            write the CSV to FILE instead of standard output\n"
               "  --residual FILE       subtract the short residual stored in FILE (a CSV\n"
               "                        written by --calibrate-short)\n"
               "  --calibrate-short     the terminals are shorted: write the residual as\n"
               "                        CSV (use it later with --residual)\n"
               "  --calibrate-known X   the load is X ohms: find the reference resistance\n"
               "                        from it and keep it in the settings file\n"
               "  -h, --help            show this help\n"
               "\n"
               "The settings file is $XDG_DATA_HOME/Vorn Technologies/Ohmra/settings.dat,\n"
               "or OHMRA_SETTINGS.\n");
}

// Accepts only text that parses in full to a finite number above zero: '5' passes, while '5s', '0'
// and 'inf' fail.
bool ParsePositive(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value > 0.0;
}

}  // namespace

// Scans every argument before any option parsing, so --headless is found anywhere on the command
// line.
bool WantsHeadless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return true;
  }
  return false;
}

void WriteBandsCsv(FILE* out, const BandValues& values) {
  // The header and the column order are the ones ReadBandsCsv expects.
  std::fprintf(out, "Band,Frequency (Hz),Impedance (ohm)\n");
  for (int k = 0; k < kBands; ++k) {
    std::fprintf(out, "%d,%.2f,%.4f\n", k, BandFrequencyHz(k), values[k]);
  }
}

bool ReadBandsCsv(const std::string& path, BandValues& values, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  std::getline(in, line);  // header
  int count = 0;
  while (std::getline(in, line)) {
    // Blank lines are skipped. Each data line must carry the next band number in order, so a
    // missing or reordered row fails; the frequency column is read but not checked.
    if (line.empty()) continue;
    int band = -1;
    double f = 0, z = 0;
    if (std::sscanf(line.c_str(), "%d,%lf,%lf", &band, &f, &z) != 3 || band != count || !std::isfinite(z)) {
      error = path + ": line " + std::to_string(count + 2) + " is not \"band,frequency,impedance\"";
      return false;
    }
    values[count++] = static_cast<float>(z);
    // Lines after band 143 are ignored.
    if (count == kBands) break;
  }
  if (count != kBands) {
    error = path + ": holds " + std::to_string(count) + " bands, not 144";
    return false;
  }
  return true;
}

int RunHeadless(int argc, char** argv) {
  // Only -h has a short form; every other option exists only as a long option.
  static const option kOptions[] = {{"headless", no_argument, nullptr, 'H'},
                                    {"seconds", required_argument, nullptr, 's'},
                                    {"csv", required_argument, nullptr, 'c'},
                                    {"residual", required_argument, nullptr, 'r'},
                                    {"calibrate-short", no_argument, nullptr, 'S'},
                                    {"calibrate-known", required_argument, nullptr, 'K'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  double seconds = 5.0;
  std::string csvPath, residualPath;
  bool calibrateShort = false;
  double known = 0.0;
  int c;
  // optind is reset so parsing starts at the first argument even if getopt already ran in this
  // process.
  optind = 1;
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    switch (c) {
      // --headless has already chosen this path, so there is nothing more to do.
      case 'H':
        break;
      case 's':
        // Values above one day are refused.
        if (!ParsePositive(optarg, seconds) || seconds > 86400.0) {
          std::fprintf(stderr, "%s: --seconds must be a number of seconds above 0, not '%s'\n", kName, optarg);
          return 2;
        }
        break;
      case 'c':
        csvPath = optarg;
        break;
      case 'r':
        residualPath = optarg;
        break;
      case 'S':
        calibrateShort = true;
        break;
      case 'K':
        if (!ParsePositive(optarg, known)) {
          std::fprintf(stderr, "%s: --calibrate-known must be ohms above 0, not '%s'\n", kName, optarg);
          return 2;
        }
        break;
      case 'h':
        PrintUsage(stdout);
        return 0;
      default:
        PrintUsage(stderr);
        return 2;
    }
  }
  // Positional arguments are not accepted.
  if (optind != argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", kName, argv[optind]);
    return 2;
  }
  if (calibrateShort && known > 0.0) {
    std::fprintf(stderr, "%s: --calibrate-short and --calibrate-known are two separate runs\n", kName);
    return 2;
  }

  const std::string settingsPath = SettingsFilePath();
  client::StderrPrompts prompts("ohmra");
  COhmraApp app(prompts, ReadSettings(settingsPath));
  // Without --residual the residual stays zeroed and is still set on the app.
  BandValues residual{};
  if (!residualPath.empty()) {
    std::string error;
    if (!ReadBandsCsv(residualPath, residual, error)) {
      std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
      return 1;
    }
  }
  app.SetShortResidual(residual);

  const bool calibrating = calibrateShort || known > 0.0;
  // Calibration begins after acquisition has started and before measuring is switched on. The
  // teardown below ends calibration, stops measuring, then stops acquisition.
  app.StartAcquisition();
  if (calibrating) app.BeginCalibration();
  app.SetMeasuring(true);
  // Steps wanted are ceil(seconds*100): 5 s gives 500 and 0.013 s gives 2.
  const int64_t stepsWanted = static_cast<int64_t>(std::ceil(seconds * 100.0));
  // Waits for the samples, not the clock, so a faster virtual module
  // finishes sooner; a service that never delivers gives up.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 4.0 + 30.0);
  // The deadline is four times the wanted time plus 30 s (50 s for the default 5 s), and the loop
  // polls every 20 ms.
  while (app.StepsRun() < stepsWanted) {
    if (std::chrono::steady_clock::now() > giveUp) {
      // On timeout, measuring and acquisition are stopped before returning, and neither settings
      // nor CSV are written.
      app.SetMeasuring(false);
      app.StopAcquisition();
      std::fprintf(stderr, "%s: no samples came from the queue manager in time (%lld of %lld blocks)\n",
                   kName, static_cast<long long>(app.StepsRun()), static_cast<long long>(stepsWanted));
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // These are the display values after the wanted steps; each branch below may replace them.
  BandValues values = app.DisplayTick();
  int status = 0;
  if (calibrateShort) {
    // In a short calibration the CSV carries the residual just measured instead of the impedance,
    // ready for --residual.
    app.TakeShortMeasurement();
    values = app.ShortResidual();
  } else if (known > 0.0) {
    // A failed calibration sets exit status 1, but the settings are still saved and the values
    // read before it are still written.
    if (!app.Calibrate(static_cast<float>(known))) {
      std::fprintf(stderr, "%s: no signal in the bands 1.9 to 3.2 kHz; the reference was not changed\n",
                   kName);
      status = 1;
    } else {
      std::fprintf(stderr, "%s: Calibration Coef: %.3f ohm\n", kName, app.Reference());
      // The values are read again so the CSV uses the new reference.
      values = app.DisplayTick();
    }
  }
  if (calibrating) app.EndCalibration();
  app.SetMeasuring(false);
  app.StopAcquisition();

  std::string error;
  // Settings are saved on every run that gets this far; a save failure only warns and leaves the
  // status unchanged.
  if (!WriteSettings(settingsPath, app.Settings(), error)) {
    std::fprintf(stderr, "%s: the settings were not saved: %s\n", kName, error.c_str());
  }
  FILE* out = stdout;
  if (!csvPath.empty()) {
    out = std::fopen(csvPath.c_str(), "w");
    if (!out) {
      std::fprintf(stderr, "%s: cannot create %s: %s\n", kName, csvPath.c_str(), std::strerror(errno));
      return 1;
    }
  }
  WriteBandsCsv(out, values);
  // ferror is read before fclose, since a closed stream cannot be queried; stdout is flushed
  // instead of closed.
  const bool failed = std::ferror(out) != 0;
  if (out != stdout ? std::fclose(out) != 0 || failed : std::fflush(out) != 0 || failed) {
    std::fprintf(stderr, "%s: writing the CSV failed\n", kName);
    return 1;
  }
  return status;
}

}  // namespace apps::ohmra
