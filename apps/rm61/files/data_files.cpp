// Data folder, file dialog specifications, audio file and capture names.
#include "apps/rm61/files/data_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "apps/rm61/files/text_format.h"
#include "ui/platform/files/folders.h"

namespace apps::rm61 {

// The result is never empty. A non-empty RM61_USER_DIR wins; otherwise HOME is used, and /tmp when
// HOME is unset or empty. For example, HOME=/home/u gives /home/u/VornUser.
std::string UserFolder() {
  const char* dir = std::getenv("RM61_USER_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/VornUser";
}

// An empty folder yields the bare name, which is then relative to the working directory. A
// trailing slash is not doubled, so both "/data/" and "/data" joined with "a.vsf" give
// "/data/a.vsf".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Only the parent folder of the chosen file is kept, so the next dialog starts beside it.
void DataFolder::Chosen(const std::string& path) {
  if (path.empty()) return;
  folder_ = ui::platform::ParentFolder(path);
}

const FileDialogSpec kSaveSpectrumDialog{"Save Spectrum to File", {"VORN files (*.vsf)"}, "vsf", "Spectrum.vsf"};
const FileDialogSpec kSavePeakDialog{"Save Peak to File", {"VORN files (*.vsf)"}, "vsf", "Peak.vsf"};
const FileDialogSpec kLoadSpectrumDialog{"Load Spectrum from File", {"VORN files (*.vsf)"}, "vsf", "Spectrum.vsf"};
const FileDialogSpec kSaveChartDialog{"Save Chart As", {"VORN files (*.cha)"}, "cha", "Chart.cha"};
const FileDialogSpec kLoadChartDialog{
    "Load Chart from File", {"VORN files (*.cha)", "All files (*.*)"}, "cha", "Chart.cha"};
const FileDialogSpec kSaveRt60Dialog{"Save RT60 As", {"RT60 files (*.rt6)"}, "rt6", "results.rt6"};
const FileDialogSpec kViewRt60Dialog{"View RT60 File", {"RT60 files (*.rt6)"}, "rt6", "results.rt6"};
const FileDialogSpec kSaveAudioDialog{"Save Data As", {"Data files (*.dat)"}, "dat", "audio.dat"};
const FileDialogSpec kTestWaveDialog{"Play Test Wave", {"WAV files (*.wav)"}, "wav", "Test.wav"};

// The version tag here differs from the spectrum file's date line, which ends in "File V4.1".
std::string DataFileDateLine(long long when) { return LongDateTime(static_cast<std::time_t>(when)) + " File V1.0"; }

// The header comes first: the identification, the caller's date text, the sample count and a fixed
// rate of 64000. One fixed-point line per sample follows. The reserve of 9 bytes per sample is
// only a sizing guess; longer lines still fit because the string grows.
std::string FormatAudioFile(const std::vector<double>& samples, const std::string& dateText) {
  std::string out;
  out.reserve(64 + samples.size() * 9);
  out += "VORN Audio File ";
  out += kProgramIdentification;
  out += '\n';
  out += dateText;
  out += '\n';
  out += "Samples:\t" + Decimal(static_cast<long long>(samples.size())) + "\n";
  out += "Rate:\t" + Fixed(64000.0, 6) + "\n";
  for (double s : samples) out += Fixed(s, 2, 6) + "\n";
  return out;
}

// Tries VornScreen1.bmp, VornScreen2.bmp and so on, and returns the first name that lstat fails
// on. Because lstat does not follow links, a dangling symbolic link counts as taken.
std::string NextScreenCapturePath(const std::string& folder) {
  for (int i = 1; i <= 100000; ++i) {
    const std::string path = JoinPath(folder, "VornScreen" + std::to_string(i) + ".bmp");
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return path;
  }
  return {};
}

}  // namespace apps::rm61
