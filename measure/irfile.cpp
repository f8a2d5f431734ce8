// Impulse response files with their metadata.
#include "measure/irfile.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>

namespace measure {

namespace {
constexpr const char* kSoftware = "rm61ctl measure sweep";
}

bool WriteIrWav(const std::string& path, int rateHz, const std::vector<std::vector<float>>& channels,
                const std::map<std::string, std::string>& metadata, std::string& error) {
  if (channels.empty() || channels[0].empty()) {
    error = "no response to write";
    return false;
  }
  const size_t frames = channels[0].size();
  const std::string temp = path + ".part";
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &info);
  if (!file) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  std::string comment;
  for (const auto& [key, value] : metadata) {
    if (!comment.empty()) comment += "; ";
    comment += key + "=" + value;
  }
  sf_set_string(file, SF_STR_SOFTWARE, kSoftware);
  sf_set_string(file, SF_STR_COMMENT, comment.c_str());
  std::vector<float> interleaved(frames * channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    for (size_t i = 0; i < frames; ++i) interleaved[i * channels.size() + c] = i < channels[c].size() ? channels[c][i] : 0.0f;
  }
  const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  const bool ok = written == static_cast<sf_count_t>(frames);
  if (!ok) error = "cannot write " + path + ": " + sf_strerror(file);
  if (sf_close(file) != 0 && ok) {
    error = "cannot finish " + path;
    unlink(temp.c_str());
    return false;
  }
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot put " + path + " in place";
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::map<std::string, std::string> ReadIrMetadata(const std::string& path) {
  std::map<std::string, std::string> out;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return out;
  const char* comment = sf_get_string(file, SF_STR_COMMENT);
  std::string text = comment ? comment : "";
  sf_close(file);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("; ", at);
    if (end == std::string::npos) end = text.size();
    const std::string field = text.substr(at, end - at);
    const size_t eq = field.find('=');
    if (eq != std::string::npos && eq > 0) out[field.substr(0, eq)] = field.substr(eq + 1);
    at = end + 2;
  }
  return out;
}

}  // namespace measure
