// The analyser's spectrum memories: nine scratch memories, the preferred
// curve P and the peak curve, each mirrored in a spectrum file so that it
// survives a restart; what the memory buttons, the File/Memory dialog, the
// subtract dialog, the preferred-curve editor and the memory cursor do with
// them. No drawing here: the window shows what this model says.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "apps/rm61/display_bands.h"
#include "apps/rm61/files/data_files.h"
#include "apps/rm61/files/spectrum_file.h"

namespace apps::rm61 {

constexpr int kScratchMemories = 9;  // memories 1..9 are rows 0..8
constexpr int kPreferredRow = 9;     // P
constexpr int kMemoryRows = 10;

struct MemorySlot {
  bool filled = false;
  Spectrum spectrum;     // amplitudes, level, weighting, detector, averaging, date
  std::string folder;    // the spectrum file mirroring the memory;
  std::string fileName;  // empty when it was not written
  bool shown = false;
  int displayState = 0;  // the display state the memory was stored in
  bool Stored() const { return !fileName.empty(); }
};

// What a store takes from the screen.
struct LiveSpectrum {
  // 242 amplitudes, engine order: the running average while averaging is
  // on, otherwise the live amplitudes.
  const float* amplitude = nullptr;
  float levelDb = 0.0F;  // the level shown (the average level while averaging)
  SpectrumWeighting weighting = SpectrumWeighting::Flat;
  Detector detector = Detector::Fast;
  Averaging averaging = Averaging::None;
  int displayState = 0;
  RatingKind rating = RatingKind::None;  // the NC or NR rating when on
  int ratingValue = 0;
};

// Curves the subtract dialog offers besides the memories' rows.
constexpr int kLiveCurve = -1;     // "R"
constexpr int kAverageCurve = -2;  // "A"

// Messages of the memory functions (text and caption).
inline constexpr const char* kNoSpectrumToStore = "No spectrum to store";
inline constexpr const char* kNoSpectrumCaption = "Memory in Use";
inline constexpr const char* kNoPeakToStore = "No Peak to store";
inline constexpr const char* kNoPeakCaption = "No Peak";
inline constexpr const char* kClearMemoryQuestion = "Clear This Memory?";
inline constexpr const char* kClearAllQuestion = "Clear ALL Memories?";
inline constexpr const char* kClearCaption = "WARNING";
inline constexpr const char* kQuickStoreWarning = "Existing Scratch Memory Data Locations May be Overwritten";
inline constexpr const char* kQuickStoreCaption = "Warning";
inline constexpr const char* kInsufficientSpectra = "Insufficient Spectra";
inline constexpr const char* kInsufficientCaption = "Cannot subtract";

// Default file names.
std::string ScratchFileName(int memory);  // "Scratch%d.vsf", memory 1..9
inline constexpr const char* kPreferredFileName = "Preferred.vsf";
inline constexpr const char* kPeakFileName = "Peak.vsf";

class SpectrumMemories {
 public:
  // userFolder: where the scratch, preferred and peak files are written;
  // dataFolder: the folder rule the dialogs share (updated on every chosen
  // file).
  SpectrumMemories(std::string userFolder, DataFolder& dataFolder);

  const MemorySlot& Slot(int row) const { return slots_[Clamp(row)]; }
  bool Filled(int row) const { return Slot(row).filled; }

  // Memory button 1..9: an empty memory stores the screen's spectrum, is
  // shown and writes its file (Stored, or Stored with write.ok false when
  // the file could not be written: the memory is filled but not stored);
  // a filled memory is shown or hidden.
  enum class Press { Stored, Shown, Hidden };
  Press PressMemory(int memory, const LiveSpectrum& live, std::time_t now, FileWrite& write);
  // "1", "<1>" after arithmetic and "[1]" after power averaging.
  std::string ButtonCaption(int memory) const;

  // Stores the screen's spectrum into a row (filled, shown) and writes its
  // default file, replacing what the row held.
  FileWrite Store(int row, const LiveSpectrum& live, std::time_t now);

  // Quick store into the next memory in turn (1..9, then 1 again). The
  // first time after start-up that any memory is filled the warning is to
  // be asked first: QuickStoreNeedsWarning, then QuickStore(confirmed).
  // Returns the memory stored (1..9) or 0 when the warning was declined.
  bool QuickStoreNeedsWarning() const;
  int QuickStore(const LiveSpectrum& live, bool warningConfirmed, std::time_t now, FileWrite& write);

  // The File/Memory dialog's name fields: the file name, "%d *Not Stored*",
  // "%d *Empty*" ("P ..." for the preferred row); for the peak curve its
  // file name, "PK *Not Stored*" or "*Unavailable*".
  std::string NameText(int row) const;
  std::string PeakNameText() const;

  // "Store": writes a filled row's spectrum to the chosen path (a copy of
  // its file when that still exists); the path's folder becomes the data
  // folder. An empty row gives kNoSpectrumToStore.
  FileWrite SaveAs(int row, const std::string& path);
  // "Store Peak": kNoPeakToStore without a peak curve.
  FileWrite SavePeakAs(const std::string& path, std::time_t now);
  // "Load": reads the file into the row (filled, stored, shown), its folder
  // becoming the data folder. A refused file leaves the row as it was.
  SpectrumRead Load(int row, const std::string& path, int displayState);
  // Start-up: the configuration names the row's file; loaded as above but
  // without touching the data folder.
  SpectrumRead LoadConfigured(int row, const std::string& path);
  void Clear(int row);
  void ClearAll();
  void SetShown(int row, bool shown);

  // The peak curve: the maximum-hold amplitudes of the live display.
  void SetPeak(const float* amplitude);
  void ClearPeak();
  bool HasPeak() const { return hasPeak_; }
  const std::array<float, kBands>& Peak() const { return peak_; }

  // Subtract / NIC: the curves the dialog offers (kLiveCurve, kAverageCurve
  // while averaging, and the rows stored in the current display state), and
  // whether there is anything to subtract at all.
  std::vector<int> SubtractChoices(int displayState, bool averaging) const;
  bool CanSubtract(int displayState, bool averaging) const;
  // S1 - S2 in dB for each engine band, from two amplitude sets (an empty
  // band reads -99 dB, as displayed).
  static void DifferenceDb(const float* s1, const float* s2, std::array<float, kBands>& differenceDb);
  // Amplitudes of a row, or nullptr for an empty row.
  const float* Amplitudes(int row) const;

  // Levels of a row at a displayed resolution: one per displayed band,
  // -99 for empty bands.
  void DisplayedLevels(int row, Resolution resolution, std::vector<float>& levelsDb) const;
  // The memory cursor's readout at displayed band n: "%u Hz" and "%4.1f dB".
  struct CursorText {
    std::string frequency;
    std::string level;
  };
  CursorText MemoryCursor(int row, Resolution resolution, int n) const;
  // "Show Memory Details": caption and text.
  std::string DetailsCaption(int row) const;
  std::string DetailsText(int row) const;

  // Preferred curve: the 31 third-octave values (dB relative to the scale
  // centre) the editor starts with, and the end of editing, which replaces
  // row P with the values that are not 0, writes "Preferred.vsf" with the
  // scale centre and marks P stored and shown.
  std::array<double, 31> PreferredValues() const;
  FileWrite FinishPreferred(const std::array<double, 31>& valuesDb, double scaleCentreDb, int displayState,
                            std::time_t now);

 private:
  static int Clamp(int row) { return row < 0 ? 0 : (row >= kMemoryRows ? kMemoryRows - 1 : row); }
  std::string DefaultFileName(int row) const;
  FileWrite WriteRow(int row, const SpectrumFileOptions& options);

  std::string userFolder_;
  DataFolder& dataFolder_;
  std::array<MemorySlot, kMemoryRows> slots_{};
  std::array<float, kBands> peak_{};
  bool hasPeak_ = false;
  std::string peakFileName_;
  int quickNext_ = 1;
  bool quickWarned_ = false;
  double preferredCentreDb_ = 0.0;  // scale centre P's file was written with
};

// The preferred-curve editor: 31 values, a cursor band, and whether
// anything changed ("Finish Preferred" only rewrites P when a curve existed
// or a value was changed).
class PreferredEditor {
 public:
  PreferredEditor(const std::array<double, 31>& start, bool curveExisted)
      : values_(start), existed_(curveExisted) {}
  int Cursor() const { return cursor_; }
  void Left() { cursor_ = cursor_ > 0 ? cursor_ - 1 : 0; }
  void Right() { cursor_ = cursor_ < 30 ? cursor_ + 1 : 30; }
  void Select(int band) { cursor_ = band < 0 ? 0 : (band > 30 ? 30 : band); }
  // "Zoom In" lowers, "Zoom Out" raises the cursor band by 1 dB.
  void Lower() { Step(-1.0); }
  void Raise() { Step(1.0); }
  const std::array<double, 31>& Values() const { return values_; }
  bool ShouldFinish() const { return existed_ || changed_; }

 private:
  void Step(double db) {
    values_[cursor_] += db;
    changed_ = true;
  }
  std::array<double, 31> values_;
  bool existed_;
  bool changed_ = false;
  int cursor_ = 17;  // 1 kHz
};

}  // namespace apps::rm61
