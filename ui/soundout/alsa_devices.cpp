// Listing ALSA's capture devices, and the sound output's device.
#include "ui/soundout/alsa_devices.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace ui::soundout {

namespace {

void Quiet(const char*, int, const char*, int, const char*, ...) {}

std::string Description(const char* text) {
  std::string out;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p == '\n') {
      out += " - ";
    } else {
      out += *p;
    }
  }
  return out;
}

void Ask(AlsaCaptureInfo& info) {
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, info.name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) {
    info.error = snd_strerror(err);
    return;
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0) {
    info.error = snd_strerror(err);
    snd_pcm_close(pcm);
    return;
  }
  info.opened = true;
  snd_pcm_hw_params_get_channels_min(hw, &info.channelsMin);
  snd_pcm_hw_params_get_channels_max(hw, &info.channelsMax);
  for (unsigned rate : {8000u, 16000u, 22050u, 32000u, 44100u, 48000u, 64000u, 88200u, 96000u, 176400u, 192000u}) {
    if (snd_pcm_hw_params_test_rate(pcm, hw, rate, 0) == 0) info.ratesHz.push_back(rate);
  }
  const struct {
    snd_pcm_format_t format;
    const char* name;
  } kFormats[] = {{SND_PCM_FORMAT_FLOAT_LE, "FLOAT"},
                  {SND_PCM_FORMAT_S32_LE, "S32"},
                  {SND_PCM_FORMAT_S24_3LE, "S24_3"},
                  {SND_PCM_FORMAT_S24_LE, "S24"},
                  {SND_PCM_FORMAT_S16_LE, "S16"}};
  for (const auto& f : kFormats) {
    if (snd_pcm_hw_params_test_format(pcm, hw, f.format) == 0) info.formats.push_back(f.name);
  }
  snd_pcm_close(pcm);
}

}  // namespace

std::vector<AlsaCaptureInfo> ListCaptureDevices() {
  snd_lib_error_set_handler(&Quiet);
  std::vector<AlsaCaptureInfo> devices;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* description = snd_device_name_get_hint(*hint, "DESC");
    char* direction = snd_device_name_get_hint(*hint, "IOID");
    // No direction given: the device plays and records.
    const bool capture = direction == nullptr || std::string(direction) == "Input";
    if (name != nullptr && capture) {
      AlsaCaptureInfo info;
      info.name = name;
      info.description = Description(description);
      Ask(info);
      devices.push_back(std::move(info));
    }
    std::free(name);
    std::free(description);
    std::free(direction);
  }
  snd_device_name_free_hint(hints);
  return devices;
}

std::string AlsaOutputDevice() {
  const char* name = std::getenv("RM61_SOUND_DEVICE");
  return (name != nullptr && *name != '\0') ? name : "default";
}

}  // namespace ui::soundout
