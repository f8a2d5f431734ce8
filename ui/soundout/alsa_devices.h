// ALSA's devices as the suite's users choose them: the capture devices a
// sound card can be served from ("rm61qmgr --alsa=NAME") with what each
// offers, and the playback device of the sound output (RM61_SOUND_DEVICE).
#pragma once

#include <string>
#include <vector>

namespace ui::soundout {

struct AlsaCaptureInfo {
  std::string name;         // as ALSA names it: "hw:CARD=U192k,DEV=0", "default"
  std::string description;  // ALSA's description, lines joined with " - "
  bool opened = false;      // false: error says why it could not be asked
  std::string error;
  unsigned channelsMin = 0;
  unsigned channelsMax = 0;
  std::vector<unsigned> ratesHz;     // of the common rates 8000 .. 192000, those it takes
  std::vector<std::string> formats;  // of FLOAT, S32, S24_3, S24, S16, those it takes
};

// The capture devices ALSA's hints list (cards, their plug devices, the
// desktop's sound server, devices a user's .asoundrc shows), each opened
// briefly to ask what it offers. A device in use by another program is
// listed with the reason.
std::vector<AlsaCaptureInfo> ListCaptureDevices();

// The ALSA device the sound output plays on: RM61_SOUND_DEVICE, else
// "default".
std::string AlsaOutputDevice();

}  // namespace ui::soundout
