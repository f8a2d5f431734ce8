// WAV reading and writing over libsndfile.
#include "measure/wavfile.h"

#include <sndfile.h>

namespace measure {

struct WavReader::Impl {
  SNDFILE* file = nullptr;
};

WavReader::WavReader() : impl_(std::make_unique<Impl>()) {}
WavReader::~WavReader() { Close(); }

bool WavReader::Open(const std::string& path) {
  Close();
  SF_INFO sfInfo{};
  impl_->file = sf_open(path.c_str(), SFM_READ, &sfInfo);
  if (impl_->file == nullptr) {
    error_ = path + ": " + sf_strerror(nullptr);
    return false;
  }
  info_ = WavInfo{};
  info_.sampleRateHz = sfInfo.samplerate;
  info_.channels = sfInfo.channels;
  info_.frames = sfInfo.frames;
  switch (sfInfo.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: info_.format = WavFormat::Pcm16; info_.bitsPerSample = 16; break;
    case SF_FORMAT_PCM_24: info_.format = WavFormat::Pcm24; info_.bitsPerSample = 24; break;
    case SF_FORMAT_FLOAT:
      info_.format = WavFormat::Float32; info_.bitsPerSample = 32; info_.isFloat = true; break;
    case SF_FORMAT_DOUBLE: info_.bitsPerSample = 64; info_.isFloat = true; break;
    case SF_FORMAT_PCM_32: info_.bitsPerSample = 32; break;
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: info_.bitsPerSample = 8; break;
    default: break;
  }
  error_.clear();
  return true;
}

int64_t WavReader::ReadFrames(float* out, int64_t frames) {
  if (impl_->file == nullptr) return -1;
  sf_count_t n = sf_readf_float(impl_->file, out, frames);
  if (n < 0 || (n == 0 && sf_error(impl_->file) != SF_ERR_NO_ERROR)) {
    error_ = sf_strerror(impl_->file);
    return -1;
  }
  return n;
}

bool WavReader::Rewind() {
  return impl_->file != nullptr && sf_seek(impl_->file, 0, SEEK_SET) == 0;
}

void WavReader::Close() {
  if (impl_ && impl_->file != nullptr) {
    sf_close(impl_->file);
    impl_->file = nullptr;
  }
}

struct WavWriter::Impl {
  SNDFILE* file = nullptr;
};

WavWriter::WavWriter() : impl_(std::make_unique<Impl>()) {}
WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, int sampleRateHz, int channels,
                     WavFormat format) {
  Close();
  SF_INFO sfInfo{};
  sfInfo.samplerate = sampleRateHz;
  sfInfo.channels = channels;
  int sub = SF_FORMAT_PCM_16;
  if (format == WavFormat::Pcm24) sub = SF_FORMAT_PCM_24;
  if (format == WavFormat::Float32) sub = SF_FORMAT_FLOAT;
  sfInfo.format = SF_FORMAT_WAV | sub;
  impl_->file = sf_open(path.c_str(), SFM_WRITE, &sfInfo);
  if (impl_->file == nullptr) {
    error_ = path + ": " + sf_strerror(nullptr);
    return false;
  }
  // Without clipping libsndfile wraps values beyond full scale around.
  sf_command(impl_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  channels_ = channels;
  written_ = 0;
  error_.clear();
  return true;
}

bool WavWriter::WriteFrames(const float* in, int64_t frames) {
  if (impl_->file == nullptr) {
    error_ = "file not open";
    return false;
  }
  sf_count_t n = sf_writef_float(impl_->file, in, frames);
  if (n != frames) {
    error_ = sf_strerror(impl_->file);
    return false;
  }
  written_ += n;
  return true;
}

bool WavWriter::Close() {
  if (!impl_ || impl_->file == nullptr) return true;
  int rc = sf_close(impl_->file);
  impl_->file = nullptr;
  if (rc != 0) {
    error_ = sf_error_number(rc);
    return false;
  }
  return true;
}

bool ReadWholeWav(const std::string& path, WavInfo& info, std::vector<float>& frames,
                  std::string& error) {
  WavReader reader;
  if (!reader.Open(path)) {
    error = reader.Error();
    return false;
  }
  info = reader.Info();
  frames.assign(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels), 0.0f);
  int64_t got = reader.ReadFrames(frames.data(), info.frames);
  if (got < 0) {
    error = reader.Error();
    return false;
  }
  frames.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  info.frames = got;
  return true;
}

}  // namespace measure
