// The spectrum memories.
#include "apps/rm61/files/memories.h"

#include <cmath>

#include "apps/rm61/files/text_format.h"
#include "ui/platform/files/folders.h"

namespace apps::rm61 {

namespace {

std::string FolderOf(const std::string& path) { return ui::platform::ParentFolder(path); }

// Takes what follows the last '/', or the whole path when it has no slash.
std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// LevelOfAmplitude gives its empty marker for a zero, negative or NaN amplitude; this turns it
// into the display's no-level value, so empty bands read the same on every screen.
double DisplayedLevel(float amplitude) {
  const double level = LevelOfAmplitude(amplitude);
  return level == kEmptyLevelDb ? kNoLevelDb : level;
}

}  // namespace

// memory is 1-based here, so ScratchFileName(3) gives "Scratch3.vsf".
std::string ScratchFileName(int memory) { return "Scratch" + std::to_string(memory) + ".vsf"; }

// dataFolder is held by reference, so the DataFolder must outlive this object.
SpectrumMemories::SpectrumMemories(std::string userFolder, DataFolder& dataFolder)
    : userFolder_(std::move(userFolder)), dataFolder_(dataFolder) {}

// row is 0-based here: row 0 gives "Scratch1.vsf" and row 9 gives "Preferred.vsf".
std::string SpectrumMemories::DefaultFileName(int row) const {
  return row == kPreferredRow ? kPreferredFileName : ScratchFileName(row + 1);
}

// Always writes the default name into the user folder, creating the folder first. The slot's
// folder and file name follow the outcome, so after a failed write the row stays filled but
// NameText reports "*Not Stored*". Callers pass an already clamped row.
FileWrite SpectrumMemories::WriteRow(int row, const SpectrumFileOptions& options) {
  MemorySlot& slot = slots_[row];
  const std::string name = DefaultFileName(row);
  ui::platform::MakeFolders(userFolder_);
  FileWrite write = WriteTextFile(JoinPath(userFolder_, name), FormatSpectrumFile(slot.spectrum, options));
  if (write.ok) {
    slot.folder = userFolder_;
    slot.fileName = name;
  } else {
    slot.folder.clear();
    slot.fileName.clear();
  }
  return write;
}

// The slot is reset first, so no file name from the previous contents survives. With a null live
// amplitude pointer the bands keep a default-constructed Spectrum's values. The rating goes only
// into the file, not into the slot.
FileWrite SpectrumMemories::Store(int row, const LiveSpectrum& live, std::time_t now) {
  row = Clamp(row);
  MemorySlot& slot = slots_[row];
  slot = MemorySlot{};
  slot.filled = true;
  slot.shown = true;
  slot.displayState = live.displayState;
  Spectrum& s = slot.spectrum;
  if (live.amplitude != nullptr) {
    for (int b = 0; b < kBands; ++b) s.amplitude[b] = live.amplitude[b];
  }
  s.levelDb = live.levelDb;
  s.weighting = live.weighting;
  s.detector = live.detector;
  s.averaging = live.averaging;
  s.dateText = SpectrumDateLine(now);
  return WriteRow(row, {.rating = live.rating, .ratingValue = live.ratingValue});
}

SpectrumMemories::Press SpectrumMemories::PressMemory(int memory, const LiveSpectrum& live, std::time_t now,
                                                      FileWrite& write) {
  // Clamp and then modulo keep the row within 0..8, so a button can never reach P. Memory 10 gives
  // Clamp(9) = 9 and 9 % 9 = 0, which is row 0, the same as memory 1.
  const int row = Clamp(memory - 1) % kScratchMemories;
  MemorySlot& slot = slots_[row];
  if (!slot.filled) {
    write = Store(row, live, now);
    return Press::Stored;
  }
  // A press on a filled memory only toggles its visibility and writes nothing, so write reports
  // success.
  slot.shown = !slot.shown;
  write = FileWrite{.ok = true};
  return slot.shown ? Press::Shown : Press::Hidden;
}

// Uses the same row mapping as PressMemory; the brackets show how the stored spectrum was
// averaged.
std::string SpectrumMemories::ButtonCaption(int memory) const {
  const int row = Clamp(memory - 1) % kScratchMemories;
  const std::string number = std::to_string(row + 1);
  if (!slots_[row].filled) return number;
  switch (slots_[row].spectrum.averaging) {
    case Averaging::Arithmetic: return "<" + number + ">";
    case Averaging::Power: return "[" + number + "]";
    default: return number;
  }
}

// Only the nine scratch rows count; a filled P alone asks for no warning. Once quickWarned_ is
// set, the warning never returns for this object.
bool SpectrumMemories::QuickStoreNeedsWarning() const {
  if (quickWarned_) return false;
  for (int row = 0; row < kScratchMemories; ++row) {
    if (slots_[row].filled) return true;
  }
  return false;
}

// A declined warning returns 0 without advancing quickNext_, so the next attempt targets the same
// memory. quickNext_ cycles 1..9: after 9 comes 9 % 9 + 1 = 1.
int SpectrumMemories::QuickStore(const LiveSpectrum& live, bool warningConfirmed, std::time_t now, FileWrite& write) {
  if (QuickStoreNeedsWarning()) {
    if (!warningConfirmed) {
      write = FileWrite{.ok = true};
      return 0;
    }
    quickWarned_ = true;
  }
  const int memory = quickNext_;
  quickNext_ = quickNext_ % kScratchMemories + 1;
  write = Store(memory - 1, live, now);
  return memory;
}

// A filled and stored row shows its file name alone, without the row label.
std::string SpectrumMemories::NameText(int row) const {
  row = Clamp(row);
  const MemorySlot& slot = slots_[row];
  const std::string label = row == kPreferredRow ? "P" : std::to_string(row + 1);
  if (!slot.filled) return label + " *Empty*";
  if (!slot.Stored()) return label + " *Not Stored*";
  return slot.fileName;
}

// A peak set by SetPeak reads "Not Stored" until SavePeakAs succeeds.
std::string SpectrumMemories::PeakNameText() const {
  if (!hasPeak_) return "*Unavailable*";
  if (peakFileName_.empty()) return "PK *Not Stored*";
  return peakFileName_;
}

FileWrite SpectrumMemories::SaveAs(int row, const std::string& path) {
  row = Clamp(row);
  const MemorySlot& slot = slots_[row];
  if (!slot.filled) return FileWrite{.ok = false, .message = kNoSpectrumToStore, .detail = "the memory is empty"};
  // The memory's own file carries what the memory does not keep (the NC or
  // NR rating of its SPL line), so a copy of it is the better copy.
  std::string text;
  // The own file is reread and parsed in the same preferred mode a load would use. When it cannot
  // be read or parsed, text is cleared and the memory's spectrum is formatted afresh below. For P,
  // the fresh text carries the remembered scale centre.
  if (slot.Stored()) {
    std::string error;
    const std::string own = JoinPath(slot.folder, slot.fileName);
    if (!ReadTextFile(own, kMaxSpectrumFileBytes, text, error) || !ParseSpectrumFile(text, row == kPreferredRow).ok) {
      text.clear();
    }
  }
  if (text.empty()) {
    SpectrumFileOptions options;
    if (row == kPreferredRow) {
      options.preferred = true;
      options.scaleCentreDb = preferredCentreDb_;
    }
    text = FormatSpectrumFile(slot.spectrum, options);
  }
  // Only a successful write moves the data folder. The row's folder and file name stay unchanged,
  // so the row keeps pointing at its own mirror file.
  FileWrite write = WriteTextFile(path, text);
  if (write.ok) dataFolder_.Chosen(path);
  return write;
}

// The peak file carries only amplitudes and a date: level, weighting and detector keep Spectrum's
// defaults, and no rating is written. Only the name part of the path is remembered for
// PeakNameText.
FileWrite SpectrumMemories::SavePeakAs(const std::string& path, std::time_t now) {
  if (!hasPeak_) return FileWrite{.ok = false, .message = kNoPeakToStore, .detail = "there is no peak curve"};
  Spectrum s;
  s.amplitude = peak_;
  s.dateText = SpectrumDateLine(now);
  FileWrite write = WriteTextFile(path, FormatSpectrumFile(s, {}));
  if (write.ok) {
    dataFolder_.Chosen(path);
    peakFileName_ = NameOf(path);
  }
  return write;
}

// The file is parsed before the slot is touched, so a refused file leaves the row as it was. The
// shown flag survives only when the row was already filled, and displayState is reset to 0.
SpectrumRead SpectrumMemories::LoadConfigured(int row, const std::string& path) {
  row = Clamp(row);
  SpectrumRead read = ReadSpectrumFile(path, row == kPreferredRow);
  if (!read.ok) return read;
  MemorySlot& slot = slots_[row];
  const bool shown = slot.filled && slot.shown;
  slot = MemorySlot{};
  slot.filled = true;
  slot.shown = shown;
  slot.spectrum = read.spectrum;
  slot.folder = FolderOf(path);
  slot.fileName = NameOf(path);
  // P keeps a scale centre only from a "Prefer :" file. Any other file loaded into P resets the
  // centre to 0, so a later fresh write of P adds no raise.
  if (row == kPreferredRow) preferredCentreDb_ = read.preferredFile ? read.referenceDb : 0.0;
  return read;
}

// Unlike start-up loading, this always shows the row and tags it with the current display state.
// The tag is what lets the subtract dialog offer the row.
SpectrumRead SpectrumMemories::Load(int row, const std::string& path, int displayState) {
  SpectrumRead read = LoadConfigured(row, path);
  if (read.ok) {
    MemorySlot& slot = slots_[Clamp(row)];
    slot.shown = true;
    slot.displayState = displayState;
    dataFolder_.Chosen(path);
  }
  return read;
}

// The slot and its file name are forgotten; no file on disk is deleted.
void SpectrumMemories::Clear(int row) { slots_[Clamp(row)] = MemorySlot{}; }

void SpectrumMemories::ClearAll() {
  for (MemorySlot& slot : slots_) slot = MemorySlot{};
}

// An empty row can never be marked shown.
void SpectrumMemories::SetShown(int row, bool shown) {
  MemorySlot& slot = slots_[Clamp(row)];
  slot.shown = slot.filled && shown;
}

// amplitude must point at kBands values. A new peak drops the name of any previously saved peak
// file.
void SpectrumMemories::SetPeak(const float* amplitude) {
  for (int b = 0; b < kBands; ++b) peak_[b] = amplitude[b];
  hasPeak_ = true;
  peakFileName_.clear();
}

void SpectrumMemories::ClearPeak() {
  peak_.fill(0.0F);
  hasPeak_ = false;
  peakFileName_.clear();
}

// The live curve always comes first. Filled rows, P included, follow in row order, but only those
// tagged with the current display state.
std::vector<int> SpectrumMemories::SubtractChoices(int displayState, bool averaging) const {
  std::vector<int> choices{kLiveCurve};
  if (averaging) choices.push_back(kAverageCurve);
  for (int row = 0; row < kMemoryRows; ++row) {
    if (slots_[row].filled && slots_[row].displayState == displayState) choices.push_back(row);
  }
  return choices;
}

// More than one choice means some curve besides the live one exists; with averaging on, the
// average alone is enough.
bool SpectrumMemories::CanSubtract(int displayState, bool averaging) const {
  return SubtractChoices(displayState, averaging).size() > 1;
}

// Each band goes through DisplayedLevel, so an empty band counts as the no-level value. For
// example, 60 dB minus an empty band at -99 gives 159 dB.
void SpectrumMemories::DifferenceDb(const float* s1, const float* s2, std::array<float, kBands>& differenceDb) {
  for (int b = 0; b < kBands; ++b) {
    differenceDb[b] = static_cast<float>(DisplayedLevel(s1[b]) - DisplayedLevel(s2[b]));
  }
}

// The pointer refers into the slot, so it stays valid only until the row is replaced or cleared.
const float* SpectrumMemories::Amplitudes(int row) const {
  const MemorySlot& slot = slots_[Clamp(row)];
  return slot.filled ? slot.spectrum.amplitude.data() : nullptr;
}

// levelsDb is always resized to the resolution's band count and prefilled with the no-level value.
// An empty row therefore yields a full vector of no-level entries rather than an empty vector.
void SpectrumMemories::DisplayedLevels(int row, Resolution resolution, std::vector<float>& levelsDb) const {
  const MemorySlot& slot = slots_[Clamp(row)];
  const int count = DisplayedBandCount(resolution);
  levelsDb.assign(static_cast<size_t>(count), static_cast<float>(kNoLevelDb));
  if (!slot.filled) return;
  for (int n = 0; n < count; ++n) {
    levelsDb[n] = static_cast<float>(DisplayedLevel(slot.spectrum.amplitude[DisplayedBandIndex(resolution, n)]));
  }
}

// When DisplayedBandIndex gives a negative band, both strings stay empty. The frequency is
// truncated to whole hertz, not rounded.
SpectrumMemories::CursorText SpectrumMemories::MemoryCursor(int row, Resolution resolution, int n) const {
  CursorText text;
  const int band = DisplayedBandIndex(resolution, n);
  if (band < 0) return text;
  const double hz = NominalFrequencyHz(resolution, n);
  text.frequency = std::to_string(static_cast<unsigned>(hz)) + " Hz";
  const MemorySlot& slot = slots_[Clamp(row)];
  const double level = slot.filled ? DisplayedLevel(slot.spectrum.amplitude[band]) : kNoLevelDb;
  text.level = Fixed(level, 1, 4) + " dB";
  return text;
}

std::string SpectrumMemories::DetailsCaption(int row) const {
  return Clamp(row) == kPreferredRow ? "Preferred Curve" : "Memory Curve";
}

// The spectrum is read whether or not the row is filled, so an empty row shows default values. The
// number shown is row + 1, so P appears as 10.
std::string SpectrumMemories::DetailsText(int row) const {
  row = Clamp(row);
  const Spectrum& s = slots_[row].spectrum;
  std::string level;
  switch (s.averaging) {
    case Averaging::Arithmetic: level = "ARITH. AVERAGE SPL="; break;
    case Averaging::Power: level = "POWER AVERAGE SPL="; break;
    default: level = "SPL="; break;
  }
  return s.dateText + " \nNo." + std::to_string(row + 1) + " Memory\n" + level + Fixed(s.levelDb, 1, 4) +
         "\nWeighting:" + WeightingLetter(s.weighting) + "\nDetector:" + DetectorName(s.detector);
}

// Each value is the level of the stored amplitude in one of the 31 third-octave bands. An empty
// band gives 0, which FinishPreferred treats as unset.
std::array<double, 31> SpectrumMemories::PreferredValues() const {
  std::array<double, 31> values{};
  const MemorySlot& slot = slots_[kPreferredRow];
  if (!slot.filled) return values;
  for (int n = 0; n < 31; ++n) {
    const float a = slot.spectrum.amplitude[DisplayedBandIndex(Resolution::Third, n)];
    values[n] = a > 0.0F ? LevelOfAmplitude(a) : 0.0;
  }
  return values;
}

// The old P is wiped first, so bands outside the 31 third-octave positions, and values left at 0,
// end up empty.
FileWrite SpectrumMemories::FinishPreferred(const std::array<double, 31>& valuesDb, double scaleCentreDb,
                                            int displayState, std::time_t now) {
  MemorySlot& slot = slots_[kPreferredRow];
  slot = MemorySlot{};
  double power = 0.0;
  for (int n = 0; n < 31; ++n) {
    if (valuesDb[n] == 0.0 || !std::isfinite(valuesDb[n])) continue;  // a value left at 0 dB stays empty
    const double a = AmplitudeOfLevel(valuesDb[n]);
    slot.spectrum.amplitude[DisplayedBandIndex(Resolution::Third, n)] = static_cast<float>(a);
    // The levels are summed as powers. For example, two bands at 3 dB give a power of about 3.99,
    // which is 10·log10(3.99) ≈ 6.0 dB.
    power += std::pow(10.0, valuesDb[n] / 10.0);
  }
  // The curve's level: the power sum of its third-octave values.
  slot.spectrum.levelDb = power > 0.0 ? static_cast<float>(10.0 * std::log10(power)) : 0.0F;
  slot.spectrum.dateText = SpectrumDateLine(now);
  slot.filled = true;
  slot.shown = true;
  slot.displayState = displayState;
  // The centre is remembered so that a later SaveAs of P, when P's own file cannot be reread,
  // raises the values by the same amount.
  preferredCentreDb_ = scaleCentreDb;
  return WriteRow(kPreferredRow, {.preferred = true, .scaleCentreDb = scaleCentreDb});
}

}  // namespace apps::rm61
