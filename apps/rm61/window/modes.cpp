// Modes, buttons, menus and the settings cycles of the analyser's screens.
#include "apps/rm61/window/modes.h"

#include <algorithm>
#include <cmath>

namespace apps::rm61::window {

namespace {

// EntryOf indexes this table by the Mode value, so the entries must stay in the order the enum
// declares them. ModeOfCommand scans it for the first entry with a matching command.
constexpr std::array<ModeEntry, kModeCount> kModes = {{
    {Mode::Rta, cmd::kModeRta, "RTA",
     "bar spectrum at the chosen resolution, broadband level, memories, averaging, cursors"},
    {Mode::RtaLeds, cmd::kModeLeds, "RTA LEDs", "the spectrum drawn as columns of LED segments"},
    {Mode::Rt60Results, cmd::kModeRt60, "RT60",
     "reverberation time per band as bars, with the table of results"},
    {Mode::Rt60Measure, cmd::kTestRt60, "Test RT60", "the decay capture of an RT60 measurement"},
    {Mode::Spl, cmd::kModeSpl, "SPL Monitor", "the broadband level with high and low warning levels"},
    {Mode::Seat, cmd::kModeSeat, "Seat To Seat",
     "the level relative to a reference taken with Reset"},
    {Mode::Chart, cmd::kModeChart, "Strip Chart", "the level against time"},
    {Mode::Polarity, cmd::kModePolarity, "Polarity",
     "the polarity of the signal chain from a ramp test signal"},
    {Mode::Scope, cmd::kModeScope, "Scope", "the waveform of one or both channels"},
    {Mode::Voltmeter, cmd::kModeVoltmeter, "Volt Meter", "the RMS voltage and levels of the input"},
    {Mode::Generator, cmd::kModeGenerator, "Signal Generator",
     "the test-signal generator on the sound output"},
}};

// The long weighting cycle: flat, then A and C, then the octave bands 3..8. NextWeighting wraps
// from the last entry back to flat.
constexpr int kWeightCycleLong[] = {0, 11, 12, 3, 4, 5, 6, 7, 8};
// Zoom steps in dB, in ascending order. Zoom In moves one index down and Zoom Out one index up.
constexpr double kSteps[] = {1, 3, 5, 10, 12, 15};
// Captions of the nine memory buttons. On the multichannel screen the same nine buttons take
// kChannelCaptions, which ends with "All".
constexpr const char* kMemoryCaptions[9] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr const char* kChannelCaptions[9] = {"L", "C", "R", "LS", "RS", "LR", "RR", "SW", "All"};

// Collects buttons into the caller's span. Add counts every call, even past the span's end, but
// only writes while there is room. Count reports at most the span's size, so a 10-entry span given
// 25 buttons keeps the first 10 and returns 10.
class Out {
 public:
  explicit Out(std::span<ButtonSpec> out) : out_(out) {}
  void Add(int id, const char* caption) {
    if (n_ < out_.size()) out_[n_] = {id, caption};
    ++n_;
  }
  int Count() const { return static_cast<int>(std::min(n_, out_.size())); }

 private:
  std::span<ButtonSpec> out_;
  size_t n_ = 0;
};

}  // namespace

const std::array<ModeEntry, kModeCount>& Modes() { return kModes; }

// Relies on mode being one of the declared enumerators, because its value is used directly as the
// table index.
const ModeEntry& EntryOf(Mode mode) { return kModes[static_cast<size_t>(mode)]; }

// On false, mode is left unchanged, so callers must only read it after a true return.
bool ModeOfCommand(int command, Mode& mode) {
  for (const ModeEntry& e : kModes) {
    if (e.command == command) {
      mode = e.mode;
      return true;
    }
  }
  return false;
}

bool IsRtaFamily(Mode mode) { return mode == Mode::Rta || mode == Mode::RtaLeds; }

const char* WeightingCaption(int weighting) {
  switch (weighting) {
    case 11: return "A Weighted";
    case 12: return "C Weighted";
    case 3: return "125 Hz";
    case 4: return "250 Hz";
    case 5: return "500 Hz";
    case 6: return "1 kHz";
    case 7: return "2 kHz";
    case 8: return "4 kHz";
    default: return "Flat";
  }
}

const char* ResponseCaption(Response response) {
  switch (response) {
    case Response::Slow: return "Slow";
    case Response::Impulse: return "Impulse";
    case Response::Peak: return "Peak";
    default: return "Fast";
  }
}

const char* DecayCaption(int decay) {
  switch (decay) {
    case 2: return "Decay 2";
    case 3: return "Decay 3";
    default: return "Decay 1";
  }
}

const char* AverageCaption(AverageKind kind) {
  return kind == AverageKind::Power ? "Average-P" : "Average-A";
}

// The short cycle (RTA, RTA LEDs, Volt Meter, Chart) is 0 -> 11 -> 12 -> 0. Any other value there,
// such as an octave band 5 carried over from another mode, drops to flat. The long cycle finds the
// value in kWeightCycleLong and takes the next entry: 8 sits at index 8, (8 + 1) % 9 = 0, so it
// returns flat. A value absent from the table also gives flat.
int NextWeighting(Mode mode, int weighting) {
  const bool shortCycle = mode == Mode::Rta || mode == Mode::RtaLeds || mode == Mode::Voltmeter ||
                          mode == Mode::Chart;
  if (shortCycle) {
    if (weighting == 0) return 11;
    if (weighting == 11) return 12;
    return 0;
  }
  const int n = static_cast<int>(std::size(kWeightCycleLong));
  for (int i = 0; i < n; ++i) {
    if (kWeightCycleLong[i] == weighting) return kWeightCycleLong[(i + 1) % n];
  }
  return 0;
}

// Slow goes to Impulse in Chart and Seat, which skip Peak, and to Peak elsewhere. Peak itself
// always steps to Impulse, and Impulse goes back to Fast.
Response NextResponse(Mode mode, Response response) {
  const bool noPeak = mode == Mode::Chart || mode == Mode::Seat;
  switch (response) {
    case Response::Fast: return Response::Slow;
    case Response::Slow: return noPeak ? Response::Impulse : Response::Peak;
    case Response::Peak: return Response::Impulse;
    default: return Response::Fast;
  }
}

// Cycles 1 -> 2 -> 3 -> 1. Any value outside 1..3, such as 0 or 4, restarts at 1.
int NextDecay(int decay) { return decay >= 3 || decay < 1 ? 1 : decay + 1; }

// Finds stepDb in kSteps within 1e-9. A step not in the table is treated as the last one (15), so
// Zoom In from it gives 12. Example: 10 sits at index 3, so Zoom In gives index 2 (5 dB) and Zoom
// Out gives index 4 (12 dB). Both ends stay where they are.
double ZoomStep(double stepDb, bool zoomIn) {
  const int n = static_cast<int>(std::size(kSteps));
  int at = n - 1;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(kSteps[i] - stepDb) < 1e-9) at = i;
  }
  at = zoomIn ? std::max(0, at - 1) : std::min(n - 1, at + 1);
  return kSteps[at];
}

// The scale spans six steps around the centre. A centre of 45 with a 15 dB step gives 0..90, which
// is the default scale.
void SetScaleCentre(DisplaySettings& s, double centreDb) {
  s.scaleMinDb = centreDb - 3.0 * s.stepDb;
  s.scaleMaxDb = s.scaleMinDb + 6.0 * s.stepDb;
}

// The centre is taken before the step changes. Example: 0..90 has centre 45, and moving to a 10 dB
// step gives 15..75.
void SetScaleStep(DisplaySettings& s, double stepDb) {
  const double centre = (s.scaleMinDb + s.scaleMaxDb) / 2.0;
  s.stepDb = stepDb;
  SetScaleCentre(s, centre);
}

// Keeps the cursor on a displayed band after a resolution change that may have reduced the band
// count.
void ClampCursor(DisplaySettings& s) {
  const int n = DisplayedBandCount(s.resolution);
  s.cursorBand = std::clamp(s.cursorBand, 0, n - 1);
}

// RTA turns into the multichannel screen only when multichannel is set. RTA LEDs always uses the
// RTA screen. The return after the switch covers values outside the enumerators.
Screen ScreenOf(const DisplaySettings& s) {
  switch (s.mode) {
    case Mode::Rta: return s.multichannel ? Screen::Multichannel : Screen::Rta;
    case Mode::RtaLeds: return Screen::Rta;
    case Mode::Rt60Results: return Screen::Rt60Results;
    case Mode::Rt60Measure: return Screen::Rt60Capture;
    case Mode::Spl: return Screen::Spl;
    case Mode::Seat: return Screen::Seat;
    case Mode::Chart: return Screen::Chart;
    case Mode::Polarity: return Screen::Polarity;
    case Mode::Scope: return Screen::Scope;
    case Mode::Voltmeter: return Screen::Voltmeter;
    case Mode::Generator: return Screen::Generator;
  }
  return Screen::Rta;
}

// Covers R, A and the contiguous ids kMemoryFirst..kPreferred: memories 5000..5008 plus P at 5009.
bool IsCurveButton(int id) {
  return id == cmd::kRealTime || id == cmd::kAverageCurve ||
         (id >= cmd::kMemoryFirst && id <= cmd::kPreferred);
}

int ScreenButtons(const DisplaySettings& s, std::span<ButtonSpec> out) {
  Out o(out);
  const bool peak = s.response == Response::Peak;
  const Screen screen = ScreenOf(s);
  switch (screen) {
    case Screen::Rta:
    case Screen::Multichannel: {
      const bool multi = screen == Screen::Multichannel;
      o.Add(cmd::kOctave, "1/1 Octave");
      o.Add(cmd::kThird, "1/3 Octave");
      o.Add(cmd::kSixth, "1/6 Octave");
      o.Add(cmd::kTwelfth, "1/12 Octave");
      o.Add(cmd::kRealTime, "R");
      o.Add(cmd::kAverageCurve, "A");
      // Memory button i gets id kMemoryFirst + i, so the button's position and the memory's index
      // share one offset.
      for (int i = 0; i < 9; ++i) {
        o.Add(cmd::kMemoryFirst + i, multi ? kChannelCaptions[i] : kMemoryCaptions[i]);
      }
      o.Add(cmd::kPreferred, "P");
      o.Add(cmd::kClear, "Clear");
      o.Add(cmd::kMemory, "Memory");
      // Multichannel replaces the settings buttons (Decay through Average) with its own four.
      if (multi) {
        o.Add(cmd::kView, "View");
        o.Add(cmd::kMeasure, "Measure");
        o.Add(cmd::kTestChannel, "TEST L");
        o.Add(cmd::kClearAll, "Clear All");
      } else {
        o.Add(cmd::kDecay, DecayCaption(s.decay));
        o.Add(cmd::kWeighting, WeightingCaption(s.weighting));
        o.Add(cmd::kResponse, ResponseCaption(s.response));
        if (peak) o.Add(cmd::kReset, "==> RESET");
        o.Add(cmd::kSubtract, "Subtract/NIC");
        // In triggered averaging the Cont. and Pause buttons read "Trigger" and "Add".
        o.Add(cmd::kContinuous, s.triggered ? "Trigger" : "Cont.");
        o.Add(cmd::kPause, s.triggered ? "Add" : "Pause");
        o.Add(cmd::kAverage, AverageCaption(s.averageKind));
      }
      o.Add(cmd::kStartStop, "Stop");
      o.Add(cmd::kZoomIn, "Zoom In");
      o.Add(cmd::kZoomOut, "Zoom Out");
      o.Add(cmd::kLeft, "<<");
      o.Add(cmd::kRight, ">>");
      break;
    }
    case Screen::Rt60Results:
      o.Add(cmd::kOctave, "1/1 Octave");
      o.Add(cmd::kThird, "1/3 Octave");
      o.Add(cmd::kStartStop, "Stop");
      o.Add(cmd::kZoomIn, "Zoom In");
      o.Add(cmd::kZoomOut, "Zoom Out");
      o.Add(cmd::kTestRt60, "Test RT60");
      o.Add(cmd::kShowTable, "Show Table");
      o.Add(cmd::kTestSignal, "P Noise On");
      break;
    case Screen::Rt60Capture:
      o.Add(cmd::kShowTable, "Show Table");
      o.Add(cmd::kTestRt60, "Re-setup");
      o.Add(cmd::kZoomIn, "Time/Div --");
      o.Add(cmd::kZoomOut, "Time/Div ++");
      o.Add(cmd::kLeftCursor, "Left Cursor");
      o.Add(cmd::kTraceUp, "Cursor Up");
      o.Add(cmd::kTraceDown, "Cursor Down");
      o.Add(cmd::kLeft, "<<");
      o.Add(cmd::kRight, ">>");
      o.Add(cmd::kVoltsDown, "Zoom In");
      o.Add(cmd::kVoltsUp, "Zoom Out");
      o.Add(cmd::kTestSignal, "Pulse On");
      o.Add(cmd::kMeasure, "Measure");
      break;
    case Screen::Scope:
      o.Add(cmd::kZoomIn, "Time/Div --");
      o.Add(cmd::kZoomOut, "Time/Div ++");
      o.Add(cmd::kLeft, "<<");
      o.Add(cmd::kRight, ">>");
      o.Add(cmd::kVoltsDown, "Volts/Div --");
      o.Add(cmd::kVoltsUp, "Volts/Div ++");
      if (!s.scopeXy) {
        o.Add(cmd::kTraceUp, "Trace Up");
        o.Add(cmd::kTraceDown, "Trace Down");
      }
      if (s.scopeDual) o.Add(cmd::kChannel, "Channel 1");
      o.Add(cmd::kStartStop, "Stop");
      o.Add(cmd::kTrigger, "Trigger");
      break;
    case Screen::Polarity:
      o.Add(cmd::kTestSignal, "Pulse On");
      break;
    case Screen::Voltmeter:
      o.Add(cmd::kWeighting, WeightingCaption(s.weighting));
      o.Add(cmd::kResponse, ResponseCaption(s.response));
      if (peak) o.Add(cmd::kReset, "==> RESET");
      o.Add(cmd::kStartStop, "Stop");
      o.Add(cmd::kZoomIn, "Zoom In");
      o.Add(cmd::kZoomOut, "Zoom Out");
      break;
    case Screen::Generator:
      o.Add(cmd::kTestSignal, "Generator On");
      o.Add(cmd::kSine, "Sine");
      o.Add(cmd::kSquare, "Square");
      o.Add(cmd::kTriangle, "Triangle");
      o.Add(cmd::kWhite, "White");
      o.Add(cmd::kPink, "Pink");
      break;
    case Screen::Chart:
      o.Add(cmd::kResponse, ResponseCaption(s.response));
      if (peak) o.Add(cmd::kReset, "==> RESET");
      o.Add(cmd::kWeighting, WeightingCaption(s.weighting));
      o.Add(cmd::kChartStart, "Start");
      o.Add(cmd::kSaveChart, "Save Chart");
      o.Add(cmd::kClear, "Clear");
      o.Add(cmd::kLoadChart, "Load Chart");
      break;
    case Screen::Seat:
    case Screen::Spl:
      o.Add(cmd::kResponse, ResponseCaption(s.response));
      if (peak) o.Add(cmd::kReset, "==> RESET");
      o.Add(cmd::kWeighting, WeightingCaption(s.weighting));
      o.Add(cmd::kStartStop, "Stop");
      if (screen == Screen::Seat) o.Add(cmd::kSeatReset, "Reset");
      break;
  }
  return o.Count();
}

// Unlike Out, add stops counting once the span is full. The return value is therefore the number
// of items actually written. Capacity limits matter here, because the two test-wave items are
// always added last and are the first to be lost.
int ContextMenu(const DisplaySettings& s, const MenuState& state, std::span<MenuItem> out) {
  size_t n = 0;
  auto add = [&](int command, const char* text, bool checked = false, bool enabled = true) {
    if (n < out.size()) out[n++] = {command, text, checked, enabled};
  };
  // Gain UP is disabled at 40 dB and above, and Gain DOWN at 0 dB and below, keeping the gain
  // within 0..40.
  auto gainItems = [&]() {
    add(166, "Gain UP", false, state.gainDb < 40);
    add(167, "Gain DOWN", false, state.gainDb > 0);
  };
  const Screen screen = ScreenOf(s);
  switch (screen) {
    case Screen::Rta:
    case Screen::Multichannel: {
      const bool multi = screen == Screen::Multichannel;
      // While the preferred curve is being edited, the menu holds only the finish item, which
      // reuses the Set Preferred command. The break leaves the switch, so the test-wave items
      // still follow.
      if (state.editingPreferred) {
        add(cmd::kSetPreferred, "Finish Preferred");
        break;
      }
      add(cmd::kSetDbScale, "Set dB Scale");
      if (!multi) add(cmd::kRtaWeighting, "RTA Weighting", s.rtaWeighting);
      add(cmd::kDisplayMax, "Display Max Values", s.displayMax);
      if (state.averaging) add(cmd::kShowAverageSpl, "Show Average SPL", s.showAverageSpl);
      add(cmd::kFreqDetect, "Frequency Detect", state.freqDetect);
      add(cmd::kSpectrograph, "Spectrograph", state.spectrograph);
      add(cmd::kPeakHold, "Max Hold Curve", s.maxHold);
      // NC and NR are not offered over the difference view or on the multichannel screen.
      if (!state.differenceView && !multi) {
        add(cmd::kNcMeasure, "NC", state.ncOn);
        add(cmd::kNrMeasure, "NR", state.nrOn);
      }
      add(cmd::kSetPreferred, "Set Preferred");
      // Each cursor item appears only when its curve exists: the average while averaging, the
      // maximum with Max Hold, and the memory while one is selected.
      if (state.averaging) add(cmd::kAverageCursor, "Average Cursor", s.cursor == CursorKind::Average);
      if (s.maxHold) add(cmd::kMaxCursor, "Max Cursor", s.cursor == CursorKind::Maximum);
      if (state.memorySelected) {
        add(cmd::kMemoryCursor, "Memory Cursor", s.cursor == CursorKind::Memory);
        add(cmd::kShowMemoryDetails, "Show Memory Details");
      }
      break;
    }
    case Screen::Rt60Capture:
      add(192, "Show Schroeder");
      add(196, "Save RT60");
      break;
    case Screen::Rt60Results:
      add(186, "T=0.5 seconds");
      add(187, "T=1 seconds");
      add(188, "T=2 seconds");
      add(189, "T=4 seconds");
      add(198, "T=8 seconds");
      add(203, "T=16 seconds");
      add(190, "Impulse Mode");
      add(197, "Pink Noise Mode");
      add(cmd::kSetDbScale, "Set dB Scale");
      add(202, "View RT60 File");
      break;
    case Screen::Scope:
      // XY and dual trace need both line channels.
      if (s.channels == InputChannels::Both) {
        add(611, s.scopeXy ? "XY (Ch 1 vs. Ch 2)" : "XY (Ch 1 vs Ch 2)", s.scopeXy);
        add(161, s.scopeDual || s.scopeXy ? "Dual Trace (Ch 1 && Ch 2)" : " Dual Trace (Ch 1 && Ch 2)", s.scopeDual);
      }
      // Persistence runs from 0 to 10. Each item disappears at the end it would cross.
      if (s.scopePersistence < 10) add(181, "Increase Persistence");
      if (s.scopePersistence > 0) add(182, "Decrease Persistence");
      break;
    case Screen::Voltmeter:
      add(159, "Nixie Tubes");
      add(cmd::kDisplayMax, "Display Max Values", s.displayMax);
      break;
    case Screen::Spl:
      add(cmd::kDisplayMax, "Display Max Values", s.displayMax);
      add(cmd::kSetDbScale, "Set dB Levels");
      gainItems();
      break;
    case Screen::Chart:
      add(cmd::kSetDbScale, "Set dB Scale");
      add(146, "Set dB Levels");
      add(cmd::kChartTime, "Set Chart Speed");
      break;
    case Screen::Seat:
    case Screen::Polarity:
      gainItems();
      break;
    case Screen::Generator:
      break;
  }
  // Added on every screen, after the screen's own items.
  add(200, "Play Test Wave");
  add(201, "Play Test Loop");
  return static_cast<int>(n);
}

}  // namespace apps::rm61::window
