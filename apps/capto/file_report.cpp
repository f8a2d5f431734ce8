/*
 * Opens the file read-only and parses its fixed-size header, then uses the file's real size to
 * decide whether the header's sizes can be trusted. They are trusted when the data ends the file,
 * or when chunks follow the data, and the RIFF size matches in both cases. Otherwise everything
 * after the header counts as samples. It then reads whole frames in blocks of 4096 and splits them
 * into channels. Each channel may pass through its own high-pass filter, whose state carries from
 * block to block. Peak and sum of squares are accumulated and turned into dBFS relative to 32767.
 */
#include "apps/capto/file_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/capto/high_pass.h"

namespace capto {

bool ReportFile(const std::string& path, int cornerHz, FileReport& report, std::string& error) {
  // Reset first, so a failed call leaves no stale values and channels never measured stay at -200
  // dB.
  report = FileReport{};
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  Header h{};
  const size_t got = std::fread(h.data(), 1, h.size(), file.get());
  if (!ParseHeader(h.data(), got, report.header)) {
    error = path + ": not a compatible WAV file of the recorder";
    return false;
  }
  std::fseek(file.get(), 0, SEEK_END);
  report.fileBytes = static_cast<uint64_t>(std::ftell(file.get()));
  const uint64_t align = 2u * report.header.channels;
  const uint64_t dataEnd = kHeaderBytes + static_cast<uint64_t>(report.header.dataBytes);
  // The RIFF size excludes the 8-byte RIFF tag and size field. A finalised file therefore has
  // fileBytes == kHeaderBytes + dataBytes and riffBytes == fileBytes - 8.
  report.finalised = report.fileBytes == dataEnd && report.header.riffBytes == report.fileBytes - 8;
  report.chunksAfterData = report.fileBytes > dataEnd && report.header.dataBytes > 0 &&
                           report.header.riffBytes == report.fileBytes - 8;
  // Only a consistent header is believed. Otherwise the samples are whatever follows the header,
  // and a file shorter than the header gives 0.
  uint64_t samples = report.chunksAfterData || report.finalised
                         ? report.header.dataBytes
                         : (report.fileBytes > kHeaderBytes ? report.fileBytes - kHeaderBytes : 0);
  // Trims to whole frames. For example, stereo (align 4) with 1003 bytes gives 1000 bytes, which
  // is 250 frames.
  samples -= samples % align;
  report.frames = samples / align;

  const int channels = report.header.channels;
  CHighPass filters[2];
  for (CHighPass& f : filters) f.SetCorner(cornerHz);
  std::fseek(file.get(), kHeaderBytes, SEEK_SET);
  std::vector<int16_t> block(4096 * channels), channel(4096);
  double sum[2] = {0, 0};
  int peak[2] = {0, 0};
  uint64_t left = report.frames;
  while (left > 0) {
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(4096, left));
    if (std::fread(block.data(), align, frames, file.get()) != frames) {
      error = path + ": read error";
      return false;
    }
    for (int c = 0; c < channels; ++c) {
      for (size_t i = 0; i < frames; ++i) {
        // Each sample is taken from its bytes with ReadU16 rather than used as a native int16_t.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&block[i * channels + c]);
        channel[i] = static_cast<int16_t>(ReadU16(p));
      }
      // Each filter keeps its state across blocks, so the result matches filtering one continuous
      // stream. A corner of 0 skips filtering.
      if (cornerHz != 0) filters[c].Filter(channel.data(), channel.data(), static_cast<int>(frames));
      for (size_t i = 0; i < frames; ++i) {
        const int v = channel[i];
        peak[c] = std::max(peak[c], std::abs(v));
        sum[c] += double(v) * v;
      }
    }
    left -= frames;
  }
  for (int c = 0; c < channels; ++c) {
    // Peak 32767 gives 0 dB and 16384 gives about -6.02 dB. RMS uses 10*log10 because sum holds
    // squares: the mean square is relative to 32767 squared.
    if (peak[c] > 0) report.peakDb[c] = 20 * std::log10(peak[c] / 32767.0);
    if (sum[c] > 0) report.rmsDb[c] = 10 * std::log10(sum[c] / double(report.frames) / (32767.0 * 32767.0));
  }
  return true;
}

}  // namespace capto
