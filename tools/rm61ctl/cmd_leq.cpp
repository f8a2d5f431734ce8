// rm61ctl leq: prints a logger job file or working file (.leq) as CSV, one
// row per 100 ms level record.
#include <getopt.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/levmon/leq_file.h"
#include "tools/rm61ctl/plot.h"
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

using apps::levmon::LeqItem;
using apps::levmon::LevelRecord;

const char kHelp[] =
    "Usage: rm61ctl leq FILE.leq [--plot FILE.png]\n"
    "\n"
    "Prints a Levmon job file or working file as CSV, one row per 100 ms record:\n"
    "test number, job, area, the time of the record (run start + 100 ms steps,\n"
    "local time), the markers set just before it, then every level of the record\n"
    "under its display label: A, C and Z level sets, LAVG, dose, projected dose,\n"
    "exposure and the nine octave bands (fast, slow, Leq, Leq of the 100 ms).\n"
    "A minimum that has not settled yet (up to 7 s into a test) is an empty field.\n"
    "\n"
    "A file cut short (the logger stopped while writing) gives every complete\n"
    "record and a note on standard error. A file that stops making sense gives\n"
    "the records before that point and an error naming the offset.\n"
    "\n"
    "Options:\n"
    "      --plot FILE  draw LAF and LAeq against time (tests and markers marked)\n"
    "                   and the octave Leqs of the file into FILE.png\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 done, 1 unreadable or damaged file, 2 usage error.\n";

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void PrintHeader() {
  std::string header = "Test,Job,Area,Time,Markers";
  for (int w = 0; w < apps::levmon::kWeightings; ++w) {
    for (int i = 0; i < apps::levmon::kLevelSetSize; ++i) {
      header += "," + apps::levmon::LevelLabel(static_cast<apps::levmon::Weighting>(w),
                                               static_cast<apps::levmon::LevelSetIndex>(i));
    }
  }
  header += ",LAVG,Dose (%),Projected Dose (%),Exposure (Pa2h)";
  for (const char* kind : {"F", "S", "EQ", "EQs"}) {
    for (const char* band : apps::levmon::kBandNames) header += std::string(",") + band + " " + kind;
  }
  std::printf("%s\n", header.c_str());
}

// Until a time weighting has settled the meter keeps its minimum at a
// placeholder 300 dB above any level (384.35 dB at the usual offset); job
// files store it as NaN, and the reader takes an older file's placeholder
// for NaN too. A minimum never lies above the maximum of its own weighting
// once both run, so one far above it is the placeholder as well.
bool MinimumNotSettled(const LevelRecord& r, int word) {
  const int index = (word - 1) % apps::levmon::kLevelSetSize;
  if (index < apps::levmon::kLevelImpulseMin) return false;
  constexpr int kMaxToMin = apps::levmon::kLevelImpulseMin - apps::levmon::kLevelImpulseMax;
  return r.words[static_cast<size_t>(word)] > r.words[static_cast<size_t>(word - kMaxToMin)] + 100.0f;
}

void PrintRecord(const LeqItem* header, int64_t index, const std::string& markers,
                 const LevelRecord& r) {
  if (header != nullptr) {
    std::printf("%d,%s,%s,%s", header->testNumber, Quoted(header->job).c_str(),
                Quoted(header->area).c_str(),
                apps::levmon::AutomationDateText(header->startDate + static_cast<double>(index) * 0.1 / 86400.0)
                    .c_str());
  } else {
    std::printf(",,,");
  }
  std::printf(",%s", markers.c_str());
  // A minimum not settled yet (NaN in the file, or an older file's
  // placeholder) is an empty field.
  for (int w = 1; w < measure::SLM::kWordLavg; ++w) {
    if (std::isnan(r.words[w]) || MinimumNotSettled(r, w)) {
      std::printf(",");
    } else {
      std::printf(",%.2f", r.words[w]);
    }
  }
  std::printf(",%.2f,%.6g,%.6g,%.6g", r.Lavg(), r.DosePercent(), r.ProjectedDosePercent(),
              r.ExposurePa2h());
  for (int w = measure::SLM::kWordOctaveFast; w < measure::SLM::kWordOctaveLeqInterval + 9; ++w) {
    std::printf(",%.2f", r.words[w]);
  }
  std::printf("\n");
}

int Run(const GlobalOptions&, int argc, char** argv) {
  static const option kOptions[] = {{"plot", required_argument, nullptr, 'p'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  std::string plotPath;
  int c;
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    if (c == 'h') {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (c == 'p' && *optarg != '\0') {
      plotPath = optarg;
      continue;
    }
    if (c == 'p') return UsageError("leq", "--plot needs a file name");
    std::fprintf(stderr, "(see rm61ctl leq --help)\n");
    return kExitUsage;
  }
  if (argc - optind != 1) return UsageError("leq", "expects one .leq file");
  const std::string path = argv[optind];
  // Item by item: a day of logging is hundreds of megabytes.
  apps::levmon::LeqFileReader reader;
  std::string error;
  if (!reader.Open(path, error)) {
    std::fprintf(stderr, "rm61ctl leq: %s\n", error.c_str());
    return kExitFailure;
  }
  PrintHeader();
  LeqItem header;
  bool haveHeader = false;
  int64_t index = 0;
  int64_t records = 0;
  std::string markers;
  // For the plot: every record on one time line, 100 ms apart.
  rm61ctl::LevelPlot plot;
  rm61ctl::EnergyMean shortLeq;
  std::array<rm61ctl::EnergyMean, 9> octaveLeq;
  std::vector<ui::plot::Marker> tests, marks;
  LeqItem item;
  while (reader.Next(item)) {
    switch (item.kind) {
      case LeqItem::Kind::RunHeader:
        header = item;
        haveHeader = true;
        index = 0;
        tests.push_back({static_cast<double>(records) * 0.1, QStringLiteral("Test %1").arg(item.testNumber),
                         ui::plot::kDim});
        break;
      case LeqItem::Kind::Marker:
        markers += (markers.empty() ? "" : " ") + std::to_string(item.marker);
        marks.push_back({static_cast<double>(records) * 0.1, QStringLiteral("M%1").arg(item.marker),
                         ui::plot::kThird, Qt::DotLine});
        break;
      case LeqItem::Kind::Record:
        PrintRecord(haveHeader ? &header : nullptr, index++, markers, item.record);
        markers.clear();
        ++records;
        if (!plotPath.empty()) {
          const LevelRecord& r = item.record;
          plot.timeS.push_back(static_cast<double>(records) * 0.1);
          plot.fast.push_back(r.Level(apps::levmon::kWeightA, apps::levmon::kLevelFast));
          plot.leq.push_back(r.Level(apps::levmon::kWeightA, apps::levmon::kLevelLeq));
          shortLeq.Add(r.Level(apps::levmon::kWeightA, apps::levmon::kLevelLeqShort));
          for (int k = 0; k < 9; ++k) {
            octaveLeq[static_cast<size_t>(k)].Add(r.words[measure::SLM::kWordOctaveLeqInterval + 8 - k]);
          }
        }
        break;
      case LeqItem::Kind::End:
        break;
    }
  }
  std::fflush(stdout);
  int status = kExitOk;
  const long long listed = static_cast<long long>(records);
  if (reader.Truncated()) {
    std::fprintf(stderr,
                 "rm61ctl leq: %s: the file ends inside an item at offset %zu (cut short while "
                 "it was written); the %lld complete records before it are listed\n",
                 path.c_str(), reader.ErrorOffset(), listed);
  } else if (!reader.Error().empty()) {
    std::fprintf(stderr, "rm61ctl leq: %s: offset %zu: %s; the %lld records before it are listed\n",
                 path.c_str(), reader.ErrorOffset(), reader.Error().c_str(), listed);
    status = kExitFailure;
  }
  if (plotPath.empty()) return status;
  plot.title = rm61ctl::PlotTitle(path, QStringLiteral("sound level against time, %1 records").arg(listed));
  plot.leqLabel = QStringLiteral("LAeq since test start");
  // The file's Leq: the energy mean of the 100 ms Leqs of every record.
  plot.totalDb = shortLeq.Db();
  for (size_t k = 0; k < 9; ++k) plot.octaves[k] = octaveLeq[k].Db();
  // Test starts are named only when there are several; markers only while
  // their texts can be told apart.
  if (tests.size() > 1) plot.events = tests;
  for (ui::plot::Marker m : marks) {
    if (marks.size() > 12) m.label.clear();
    plot.events.push_back(m);
  }
  return rm61ctl::FinishPlot(rm61ctl::LevelFigure(plot), plotPath, "rm61ctl leq", status);
}

const RegisterCommand reg({"leq", "print a Levmon job file (.leq) as CSV", &Run});

}  // namespace
}  // namespace tools
