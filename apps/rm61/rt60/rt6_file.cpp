// Writing the RT60 results file.
#include "apps/rm61/rt60/rt6_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/platform/files/folders.h"

namespace apps::rm61 {

namespace {

// The label always goes first; the format must take a string and then four doubles. Output over
// 159 characters is cut off.
std::string Format(const char* format, double a, double b, double c, double d, const char* label) {
  char text[160];
  std::snprintf(text, sizeof text, format, label, a, b, c, d);
  return text;
}

}  // namespace

std::string Rt6DateLine(std::time_t when) {
  std::tm local{};
  // The date is in the local time zone.
  localtime_r(&when, &local);
  char date[96];
  std::strftime(date, sizeof date, "%A, %B %d, %Y %H:%M:%S", &local);
  return std::string(date) + " File V1.0";
}

std::string Rt6SummaryLine(const char* label, const Rt60Result& r) {
  return Format("%6s ISO-20: %5.3f ISO-30:%5.3f Early: %5.3f User:%5.3f", r.iso20S, r.iso30S,
                r.earlyS, r.userS, label != nullptr ? label : "######");
}

std::string Rt6SeriesLine(const char* label, const Rt60Result& result, const float* curve,
                          size_t count, long samplesPerPoint) {
  // Lines carry the same summary text as the placeholder block above.
  std::string line = Rt6SummaryLine(label, result) + " Timeseries: ";
  char value[32];
  auto levelOf = [](double mean) { return mean > 0 ? 10.0 * std::log10(mean) : mean; };
  if (count == 0 || curve == nullptr) {
    line += "0.00";
    return line;
  }
  std::snprintf(value, sizeof value, "%5.2f", levelOf(curve[0]));
  line += value;
  // A zero or negative samplesPerPoint counts as one sample per point.
  const size_t per = static_cast<size_t>(std::max(1L, samplesPerPoint));
  // The first point is curve[0] alone, then means of whole blocks; with count 10 and per 4:
  // curve[0], mean of 4..7, mean of 8..9.
  for (size_t start = per; start < count; start += per) {
    const size_t end = std::min(count, start + per);
    double sum = 0.0;
    for (size_t i = start; i < end; ++i) sum += curve[i];
    std::snprintf(value, sizeof value, ",%5.2f", levelOf(sum / static_cast<double>(end - start)));
    line += value;
  }
  return line;
}

std::string Rt6Text(Rt60Process& process, const Rt6Save& save) {
  const std::vector<Rt60Band>& bands = Rt60Bands(save.resolution);
  const double width = Rt60BandwidthOctaves(save.resolution);
  char line[128];
  std::string text = std::string("VORN RT60 File ") + kRt6ProgramText + "\n";
  text += Rt6DateLine(save.when) + "\n";
  std::snprintf(line, sizeof line, "Samples:\t%zu\n", process.Size());
  text += line;
  std::snprintf(line, sizeof line, "Rate:\t%f\n", static_cast<double>(kRt60RateHz));
  text += line;
  std::snprintf(line, sizeof line, "Time per point:\t%f seconds\n",
                static_cast<double>(save.samplesPerPoint) / kRt60RateHz);
  text += line;
  text += save.resolution == Rt60Resolution::Octave ? "One Octave Data\n" : "Third Octave Data\n";
  // The placeholder block; each band's line replaces its placeholder in
  // place. A result of 10 s or more makes the line longer than the
  // placeholder, and then the line replaces it whole instead of running
  // into the next one.
  std::vector<size_t> starts, lengths;
  // All fields of a zero result fit their widths, so each placeholder has the length of a normal
  // summary line.
  const std::string placeholder = Rt6SummaryLine(nullptr, Rt60Result{});
  for (size_t b = 0; b < bands.size(); ++b) {
    starts.push_back(text.size());
    lengths.push_back(placeholder.size());
    text += placeholder + "\n";
  }
  text += "\n";
  for (size_t b = 0; b < bands.size(); ++b) {
    Rt60Result r = process.Evaluate(bands[b].frequencyHz, width, save.calibrationDb, save.gainDb);
    // The user time comes from the saved cursors, not from Evaluate.
    if (b < save.userS.size()) r.userS = save.userS[b];
    const std::string summary = Rt6SummaryLine(bands[b].label, r);
    text.replace(starts[b], lengths[b], summary);
    const long grown = static_cast<long>(summary.size()) - static_cast<long>(lengths[b]);
    lengths[b] = summary.size();
    // Later placeholders shift by the growth; a time of 10.234 s prints as six characters in
    // %5.3f, so grown is 1.
    for (size_t k = b + 1; k < bands.size(); ++k) starts[k] = static_cast<size_t>(static_cast<long>(starts[k]) + grown);
    text += Rt6SeriesLine(bands[b].label, r, process.Curve().data(), process.Size(),
                          save.samplesPerPoint) +
            "\n";
  }
  // Evaluate overwrites the shared energy and curve buffers, so the selected band is evaluated
  // again to leave its data for the display.
  if (save.selectedBand >= 0 && static_cast<size_t>(save.selectedBand) < bands.size()) {
    process.Evaluate(bands[static_cast<size_t>(save.selectedBand)].frequencyHz, width,
                     save.calibrationDb, save.gainDb);
  }
  return text;
}

bool ReadRt6ForView(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  lines.push_back(path);
  // 261 bytes let fgets take up to 260 characters per piece.
  char piece[261];
  while (std::fgets(piece, sizeof piece, file) != nullptr) {
    std::string text(piece);
    const bool whole = !text.empty() && text.back() == '\n';
    // A last line without a line feed, or a line of 260 characters or more, ends the reading and
    // is not shown.
    if (!whole) break;
    text.pop_back();
    // A carriage return before the line feed is dropped too.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back(text);
  }
  std::fclose(file);
  return true;
}

bool SaveRt6File(const std::string& path, Rt60Process& process, const Rt6Save& save,
                 std::string& error) {
  // Rt6Text evaluates bands and so leaves the process holding the selected band's data.
  const std::string text = Rt6Text(process, save);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  std::string reason;
  if (!ui::platform::WriteFileAtomically(path, bytes, reason)) {
    error = std::string(kRt6CannotCreate) + "\n" + reason;
    return false;
  }
  return true;
}

}  // namespace apps::rm61
