// Where the analyser keeps its files: the user's data folder, the folder
// every file dialog starts in, the names of its data files and screen
// captures, and whether the on-screen keyboard comes up around a dialog.
#pragma once

#include <string>
#include <vector>

namespace apps::rm61 {

// The user's data folder: RM61_USER_DIR when set, else ~/VornUser. Not
// created here.
std::string UserFolder();

// A path in a folder.
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder every file dialog starts in: the user's folder at first, then
// the folder of the last file the user chose in any dialog (saved or
// opened), so the next dialog opens where the user last worked.
class DataFolder {
 public:
  explicit DataFolder(std::string folder) : folder_(std::move(folder)) {}
  const std::string& Folder() const { return folder_; }
  // Where a dialog starts: the default name in the data folder.
  std::string StartPath(const std::string& defaultName) const { return JoinPath(folder_, defaultName); }
  // A file was chosen (and the dialog not aborted): its folder is now the
  // data folder. An empty path (aborted dialog) changes nothing.
  void Chosen(const std::string& path);

 private:
  std::string folder_;
};

// A file dialog of the analyser: title, filters ("VORN files (*.vsf)"),
// default extension (without the dot) and default name.
struct FileDialogSpec {
  const char* title;
  std::vector<const char*> filters;
  const char* extension;
  const char* defaultName;
};
extern const FileDialogSpec kSaveSpectrumDialog;  // "Save Spectrum to File"
extern const FileDialogSpec kSavePeakDialog;      // "Save Peak to File"
extern const FileDialogSpec kLoadSpectrumDialog;  // "Load Spectrum from File"
extern const FileDialogSpec kSaveChartDialog;     // "Save Chart As"
extern const FileDialogSpec kLoadChartDialog;     // "Load Chart from File"
extern const FileDialogSpec kSaveRt60Dialog;      // "Save RT60 As"
extern const FileDialogSpec kViewRt60Dialog;      // "View RT60 File"
extern const FileDialogSpec kSaveAudioDialog;     // "Save Data As"
extern const FileDialogSpec kTestWaveDialog;      // "Play Test Wave"

// The on-screen keyboard comes up around every save and open dialog while
// the "On Screen Keyboard" option is on (the window runs it through
// ui::platform::KeyboardScope, command RM61_OSK).
inline bool KeyboardAroundFileDialog(bool onScreenKeyboardOption) { return onScreenKeyboardOption; }

// The audio file (.dat): header and one "%6.2f" line per sample (16-bit
// sample values), samples.size() in the "Samples:" line.
std::string FormatAudioFile(const std::vector<double>& samples, const std::string& dateText);
// The date line of the audio and RT60 files: long date, time, "File V1.0".
std::string DataFileDateLine(long long when);

// The screen capture's name in folder: the first "VornScreen%i.bmp",
// i = 1, 2, ..., that does not exist yet; empty when 100000 are taken.
std::string NextScreenCapturePath(const std::string& folder);
// The message after a capture, caption "Success!".
inline constexpr const char* kScreenSavedMessage = "The screen image was saved.";
inline constexpr const char* kScreenSavedCaption = "Success!";

}  // namespace apps::rm61
