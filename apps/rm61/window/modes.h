// The analyser's measuring modes, command identifiers, the buttons and
// context-menu items of each screen, and the display settings the modes
// share, with the cycles and steps of their buttons. No Qt: the window and
// the headless run use the same tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "apps/rm61/display_bands.h"

namespace apps::rm61::window {

enum class Mode {
  Rta, RtaLeds, Rt60Results, Rt60Measure, Spl, Seat, Chart, Polarity, Scope, Voltmeter, Generator,
};
constexpr int kModeCount = 11;

// Menu commands and button identifiers.
namespace cmd {
constexpr int kExit = 40012, kAbout = 40003, kStartStop = 40004;
constexpr int kModeRta = 40088, kModeLeds = 40074, kModeRt60 = 40132, kModeSpl = 40089,
              kModeSeat = 40090, kModeChart = 40091, kModePolarity = 40092, kModeScope = 40093,
              kModeVoltmeter = 40131, kModeGenerator = 40094, kTestRt60 = 193;
constexpr int kDiagnostics = 40122, kPowerAverage = 143, kArithmeticAverage = 40113,
              kTwelfthOctave = 40150, kLimitRefresh = 40151, kOnScreenKeyboard = 40153,
              kInputSelect = 40130, kSetDbScale = 40030, kChartTime = 40099, kRtaWeighting = 40077,
              kFreqDetect = 40026, kDecayCursor = 40081, kAverageCursor = 40085,
              kMemoryCursor = 40102, kMaxCursor = 40105, kAutoScale = 40100, kDisplayMax = 40154,
              kPeakHold = 40104, kNcMeasure = 40107, kNrMeasure = 40109, kSetPreferred = 40108,
              kShowAverageSpl = 614, kSpectrograph = 617, kShowMemoryDetails = 173;
// Buttons.
constexpr int kOctave = 40059, kThird = 40058, kSixth = 40056, kTwelfth = 40075;
constexpr int kWeighting = 40032, kResponse = 131, kDecay = 40053, kReset = 133, kAverage = 40019,
              kContinuous = 109, kPause = 111, kMemory = 114, kSubtract = 40036, kRealTime = 126,
              kAverageCurve = 115, kMemoryFirst = 5000, kPreferred = 5009, kClear = 110,
              kZoomIn = 112, kZoomOut = 113, kLeft = 127, kRight = 128, kLeftCursor = 176,
              kVoltsDown = 129, kVoltsUp = 130, kTraceUp = 162, kTraceDown = 163, kChannel = 164,
              kTrigger = 168, kTestSignal = 108, kMeasure = 152, kView = 153, kTestChannel = 151,
              kShowTable = 177, kSeatReset = 132, kChartStart = 141, kSaveChart = 142,
              kLoadChart = 144, kSine = 134, kSquare = 135, kTriangle = 136, kPink = 138,
              kWhite = 509, kClearAll = 2;
}  // namespace cmd

struct ModeEntry {
  Mode mode;
  int command;
  const char* menuText;
  // What the mode's screen shows, said on the screen while its content is
  // not there yet.
  const char* shows;
};
// The eleven modes in menu order.
const std::array<ModeEntry, kModeCount>& Modes();
const ModeEntry& EntryOf(Mode mode);
// The mode of a menu command; false when command is none.
bool ModeOfCommand(int command, Mode& mode);
// RTA and RTA LEDs, the spectrum screens.
bool IsRtaFamily(Mode mode);

enum class Response { Fast, Slow, Impulse, Peak };
enum class CursorKind { None, Decay, Average, Memory, Maximum };
enum class AverageKind { Power, Arithmetic };
// The inputs in use: the microphone, or the line inputs with both
// channels, channel 1 or channel 2.
enum class InputChannels { Mic, Both, One, Two };

// The display settings the modes share.
struct DisplaySettings {
  Mode mode = Mode::Rta;
  bool multichannel = false;
  Resolution resolution = Resolution::Third;
  double scaleMinDb = 0.0;
  double scaleMaxDb = 90.0;
  double stepDb = 15.0;
  int weighting = 0;  // 0 flat, 3..8 octave 125 Hz .. 4 kHz, 11 A, 12 C
  Response response = Response::Fast;
  int decay = 1;  // 1, 2, 3
  CursorKind cursor = CursorKind::Decay;
  int cursorBand = 0;  // displayed band under the cursor
  AverageKind averageKind = AverageKind::Arithmetic;
  bool triggered = false;  // triggered averaging ("Add") instead of continuous
  bool rtaWeighting = false;
  bool displayMax = false;
  bool maxHold = false;
  bool showAverageSpl = false;
  bool twelfthOctave = false;
  bool limitRefresh = false;
  bool diagnostics = false;
  bool onScreenKeyboard = false;
  // The scope's screen state its buttons and context menu follow.
  bool scopeDual = false;
  bool scopeXy = false;
  int scopePersistence = 0;  // 0 .. 10
  bool showRealTime = true;   // "R"
  bool showAverage = true;    // "A"
  int spectrumGainDb = 20;    // the gain the RTA family comes back to
  int scopeGainDb = 20;       // the scope's own gain
  InputChannels channels = InputChannels::Mic;  // kept for the scope's traces and the input routing
};

// Captions of the settings' buttons.
const char* WeightingCaption(int weighting);  // "Flat", "A Weighted", "C Weighted", "125 Hz" ...
const char* ResponseCaption(Response response);  // "Fast", "Slow", "Peak", "Impulse"
const char* DecayCaption(int decay);             // "Decay 1" ..
const char* AverageCaption(AverageKind kind);    // "Average-P", "Average-A"

// Weighting button: flat -> A -> C -> flat in RTA, VOLTMETER and CHART;
// elsewhere on through the octave bands 125 Hz .. 4 kHz.
int NextWeighting(Mode mode, int weighting);
// Response button: Fast -> Slow -> Peak -> Impulse; CHART and SEAT skip Peak.
Response NextResponse(Mode mode, Response response);
int NextDecay(int decay);
// Zoom In: the dB step 15 -> 12 -> 10 -> 5 -> 3 -> 1 (stays at 1); Zoom
// Out the other way; the centre of the scale is kept.
double ZoomStep(double stepDb, bool zoomIn);
void SetScaleStep(DisplaySettings& s, double stepDb);
// The scale from a centre: min = c - 3 step, max = min + 6 step.
void SetScaleCentre(DisplaySettings& s, double centreDb);
// Displayed band count and the cursor kept inside it.
void ClampCursor(DisplaySettings& s);

// A button of a screen: identifier and the caption it shows.
struct ButtonSpec {
  int id;
  const char* caption;
};
enum class Screen {
  Rta, Multichannel, Rt60Results, Rt60Capture, Scope, Polarity, Voltmeter, Generator, Chart, Seat, Spl,
};
Screen ScreenOf(const DisplaySettings& s);
// The buttons a screen shows, in layout order, with their initial captions
// (the live captions come from ButtonCaption). "==> RESET" only with the
// Peak response.
int ScreenButtons(const DisplaySettings& s, std::span<ButtonSpec> out);
// True for the row of curve buttons ("R", "A", "1".."9", "P").
bool IsCurveButton(int id);

// A context-menu item: command, text, checked.
struct MenuItem {
  int command;
  const char* text;
  bool checked;
  bool enabled;
};
struct MenuState {
  bool averaging = false;
  bool memorySelected = false;
  bool editingPreferred = false;
  bool differenceView = false;
  bool ncOn = false;
  bool nrOn = false;
  bool freqDetect = false;
  bool spectrograph = false;
  int gainDb = 20;
};
int ContextMenu(const DisplaySettings& s, const MenuState& state, std::span<MenuItem> out);

}  // namespace apps::rm61::window
