// The spectrum file (.vsf): one stored spectrum of all 242 bands as text,
// the form in which the analyser's memories survive a restart and are
// exchanged. Writing is atomic; reading refuses anything damaged, cut or
// foreign with the message the user sees and leaves the caller's memory as
// it was.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>

#include "apps/rm61/band_design.h"
#include "apps/rm61/display_bands.h"

namespace apps::rm61 {

constexpr int kSpectrumValues = kBands;  // 242 values in every file
constexpr int kSpectrumRateHz = 64000;

enum class SpectrumWeighting { Flat, A, C };         // letters "F", "A", "C"
enum class Detector { Fast, Slow, Impulse, Peak };
enum class Averaging { None = 0, Arithmetic = 1, Power = 2 };

const char* WeightingLetter(SpectrumWeighting weighting);  // "F", "A", "C"
const char* WeightingName(SpectrumWeighting weighting);    // "Flat", "A", "C"
const char* DetectorName(Detector detector);               // "Fast", "Slow", ...

// The order of the values in a file: the 11 octave bands from 15.63 Hz up,
// then the 33 thirds from 12.40 Hz, the 66 sixths and the 132 twelfths,
// each group from low to high. FileOrderBand gives the engine band
// (22 s + k) of value i (0..241), FileOrderResolution its group.
int FileOrderBand(int i);
Resolution FileOrderResolution(int i);

// Amplitude A of a band (the window's calibrated amplitude, level
// 10 log10(A^2 2^-23)) and back. LevelOfAmplitude gives -999 for A <= 0;
// AmplitudeOfLevel gives 0 for -999 and anything below -600 dB.
constexpr double kEmptyLevelDb = -999.0;
double LevelOfAmplitude(double amplitude);
double AmplitudeOfLevel(double levelDb);

// A stored spectrum, the part of a memory that its file carries.
struct Spectrum {
  std::array<float, kBands> amplitude{};  // engine order, b = 22 s + k
  float levelDb = 0.0F;                   // broadband level shown when stored
  SpectrumWeighting weighting = SpectrumWeighting::Flat;
  Detector detector = Detector::Fast;
  Averaging averaging = Averaging::None;
  std::string dateText;  // the file's second line
  bool operator==(const Spectrum&) const = default;
};

enum class RatingKind { None, NC, NR };

// What the header says besides the spectrum itself.
struct SpectrumFileOptions {
  bool preferred = false;      // "Prefer :" with the scale centre, levels raised by it
  double scaleCentreDb = 0.0;  // (minimum + maximum) / 2 of the dB scale
  RatingKind rating = RatingKind::None;
  int ratingValue = 0;         // written as ", NC: %d" / ", NR: %d"
};

// The second line of a new spectrum file: long date, time and "File V4.1".
std::string SpectrumDateLine(std::time_t when);

// The whole file text. An empty dateText writes the date line of now.
std::string FormatSpectrumFile(const Spectrum& spectrum, const SpectrumFileOptions& options);

// Messages of the reader and writer, as the user sees them (caption
// "Error").
inline constexpr const char* kNotSpectrumFile = "Not a valid VORN Spectrum File :-(";
inline constexpr const char* kBadSampleLength = "Invalid Sample Length :-(";
inline constexpr const char* kBadSampleRate = "Invalid Sample Rate :-(";
inline constexpr const char* kCannotCreateFile = "Cannot create File :-(";
inline constexpr const char* kFileErrorCaption = "Error";

// Files of more than 1 MiB or with a line of more than 4096 bytes are not
// spectrum files (a written file is about 7 KiB with lines of at most about
// 120 bytes, or the SPL line with a long date).
constexpr size_t kMaxSpectrumFileBytes = 1u << 20;
constexpr size_t kMaxSpectrumLineBytes = 4096;

struct SpectrumRead {
  bool ok = false;
  std::string message;  // one of the messages above when !ok
  std::string detail;   // where and what, for logs and the command line
  Spectrum spectrum;    // amplitudes for the row the file was read into
  bool preferredFile = false;  // the file has a "Prefer :" line
  double referenceDb = 0.0;    // the value of its "Average:" / "Prefer :" line
  bool hasLevelLine = false;   // the file has an "SPL:" line
  // The values as the file gives them, in file order.
  std::array<double, kSpectrumValues> frequencyHz{};
  std::array<double, kSpectrumValues> levelDb{};
};

// Reads a spectrum file's text into a row: intoPreferred for the preferred
// curve's row (its levels are then taken relative to the file's reference).
SpectrumRead ParseSpectrumFile(std::string_view text, bool intoPreferred);
// The same from a file on disk; a file that cannot be read is refused with
// kNotSpectrumFile and the system's reason in detail.
SpectrumRead ReadSpectrumFile(const std::string& path, bool intoPreferred);

// Writes text to path atomically (temporary file and rename). On failure
// message is kCannotCreateFile and detail says why; the old file stays.
struct FileWrite {
  bool ok = false;
  std::string message;
  std::string detail;
};
FileWrite WriteTextFile(const std::string& path, const std::string& text);

}  // namespace apps::rm61
