// The analyser's mode table, button sets, context menus and the cycles and
// steps of its settings buttons.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "apps/rm61/window/modes.h"
#include "apps/rm61/window/spectrum_display.h"

namespace apps::rm61::window {
namespace {

// Copies only the first n specs that ScreenButtons reports, so a screen with fewer than 64 buttons
// compares without trailing default entries.
std::vector<ButtonSpec> Buttons(const DisplaySettings& s) {
  std::array<ButtonSpec, 64> out{};
  const int n = ScreenButtons(s, out);
  return {out.begin(), out.begin() + n};
}

std::string Caption(const std::vector<ButtonSpec>& buttons, int id) {
  for (const ButtonSpec& b : buttons) {
    if (b.id == id) return b.caption;
  }
  return "<none>";
}

// Checks both directions of the mode table: every entry's command maps back to that entry's mode,
// and no two entries share a command.
TEST(Modes, EveryModeHasItsCommandAndEveryCommandItsMode) {
  std::set<int> commands;
  for (const ModeEntry& e : Modes()) {
    Mode back;
    ASSERT_TRUE(ModeOfCommand(e.command, back)) << e.menuText;
    EXPECT_EQ(back, e.mode);
    // The addresses are compared, so EntryOf has to return the entry inside the Modes() table
    // itself, not a copy of it.
    EXPECT_EQ(&EntryOf(e.mode), &e);
    commands.insert(e.command);
  }
  // A duplicated command would collapse in the set and leave it smaller than the table.
  EXPECT_EQ(commands.size(), Modes().size());
  Mode unused;
  // Start/stop is a command that selects no mode, so ModeOfCommand has to report failure for it.
  EXPECT_FALSE(ModeOfCommand(cmd::kStartStop, unused));
}

TEST(Modes, ButtonsPerScreen) {
  struct Row {
    Mode mode;
    bool multichannel;
    Response response;
    std::vector<int> ids;
  };
  // The ids are compared as whole vectors, so the order of the buttons on the screen is tested as
  // well as which buttons appear.
  const std::vector<int> rtaIds = {40059, 40058, 40056, 40075, 126, 115, 5000, 5001, 5002, 5003, 5004,
                                   5005, 5006, 5007, 5008, 5009, 110, 114, 40053, 40032, 131, 40036,
                                   109, 111, 40019, 40004, 112, 113, 127, 128};
  std::vector<int> rtaPeak = rtaIds;
  // Index 21 places 133 directly after 131 (index 20), before 40036. The Voltmeter's Peak row also
  // puts 133 right after 131.
  rtaPeak.insert(rtaPeak.begin() + 21, 133);
  const std::vector<Row> rows = {
      {Mode::Rta, false, Response::Fast, rtaIds},
      {Mode::RtaLeds, false, Response::Fast, rtaIds},
      {Mode::Rta, false, Response::Peak, rtaPeak},
      {Mode::Rta, true, Response::Peak,
       {40059, 40058, 40056, 40075, 126, 115, 5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008,
        5009, 110, 114, 153, 152, 151, 2, 40004, 112, 113, 127, 128}},
      {Mode::Rt60Results, false, Response::Fast, {40059, 40058, 40004, 112, 113, 193, 177, 108}},
      {Mode::Scope, false, Response::Fast, {112, 113, 127, 128, 129, 130, 162, 163, 40004, 168}},
      {Mode::Polarity, false, Response::Fast, {108}},
      {Mode::Voltmeter, false, Response::Peak, {40032, 131, 133, 40004, 112, 113}},
      {Mode::Voltmeter, false, Response::Slow, {40032, 131, 40004, 112, 113}},
      {Mode::Generator, false, Response::Fast, {108, 134, 135, 136, 509, 138}},
      {Mode::Chart, false, Response::Fast, {131, 40032, 141, 142, 110, 144}},
      {Mode::Seat, false, Response::Fast, {131, 40032, 40004, 132}},
      {Mode::Spl, false, Response::Peak, {131, 133, 40032, 40004}},
  };
  // Each row starts from default settings and changes only mode, multichannel and response, so
  // every other field keeps its default.
  for (const Row& row : rows) {
    DisplaySettings s;
    s.mode = row.mode;
    s.multichannel = row.multichannel;
    s.response = row.response;
    std::vector<int> ids;
    for (const ButtonSpec& b : Buttons(s)) ids.push_back(b.id);
    EXPECT_EQ(ids, row.ids) << EntryOf(row.mode).menuText << (row.multichannel ? " multichannel" : "");
  }
}

TEST(Modes, CaptionsFollowTheSettings) {
  DisplaySettings s;
  auto b = Buttons(s);
  // With default settings, weighting 0 is captioned "Flat" and decay 1 "Decay 1"; the channel
  // button 5004 shows "5".
  EXPECT_EQ(Caption(b, cmd::kWeighting), "Flat");
  EXPECT_EQ(Caption(b, cmd::kResponse), "Fast");
  EXPECT_EQ(Caption(b, cmd::kDecay), "Decay 1");
  EXPECT_EQ(Caption(b, cmd::kAverage), "Average-A");
  EXPECT_EQ(Caption(b, cmd::kContinuous), "Cont.");
  EXPECT_EQ(Caption(b, cmd::kPause), "Pause");
  EXPECT_EQ(Caption(b, 5004), "5");
  s.triggered = true;
  s.averageKind = AverageKind::Power;
  // Weighting 12 is the C curve, matching SpectrumWeighting below, where 11 gives A and 12 gives
  // C.
  s.weighting = 12;
  b = Buttons(s);
  EXPECT_EQ(Caption(b, cmd::kContinuous), "Trigger");
  EXPECT_EQ(Caption(b, cmd::kPause), "Add");
  EXPECT_EQ(Caption(b, cmd::kAverage), "Average-P");
  EXPECT_EQ(Caption(b, cmd::kWeighting), "C Weighted");
  s.multichannel = true;
  b = Buttons(s);
  const char* channels[9] = {"L", "C", "R", "LS", "RS", "LR", "RR", "SW", "All"};
  // In multichannel mode the nine buttons 5000 to 5008 carry channel names instead of numbers.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Caption(b, 5000 + i), channels[i]);
  EXPECT_EQ(Caption(b, cmd::kTestChannel), "TEST L");
}

TEST(Modes, WeightingResponseDecayAndZoomCycles) {
  std::vector<int> seen;
  int w = 0;
  // On RTA the cycle visits only 0, 11 and 12, then wraps back to 0.
  for (int i = 0; i < 4; ++i) seen.push_back(w = NextWeighting(Mode::Rta, w));
  EXPECT_EQ(seen, (std::vector<int>{11, 12, 0, 11}));
  seen.clear();
  w = 0;
  // SPL inserts weightings 3 to 8 between 12 and 0, so its full cycle is nine steps long.
  for (int i = 0; i < 10; ++i) seen.push_back(w = NextWeighting(Mode::Spl, w));
  EXPECT_EQ(seen, (std::vector<int>{11, 12, 3, 4, 5, 6, 7, 8, 0, 11}));
  EXPECT_EQ(NextWeighting(Mode::Chart, 12), 0);
  EXPECT_EQ(NextWeighting(Mode::Voltmeter, 12), 0);

  Response r = Response::Fast;
  std::vector<Response> rs;
  for (int i = 0; i < 4; ++i) rs.push_back(r = NextResponse(Mode::Rta, r));
  EXPECT_EQ(rs, (std::vector<Response>{Response::Slow, Response::Peak, Response::Impulse, Response::Fast}));
  // Chart and Seat skip Peak, so Slow goes straight to Impulse.
  EXPECT_EQ(NextResponse(Mode::Chart, Response::Slow), Response::Impulse);
  EXPECT_EQ(NextResponse(Mode::Seat, Response::Slow), Response::Impulse);
  EXPECT_EQ(NextDecay(1), 2);
  // Decay wraps after 3 back to 1.
  EXPECT_EQ(NextDecay(3), 1);

  // 15 -> 12 -> 10 -> 5 -> 3 -> 1 -> 1 and back, keeping the centre.
  DisplaySettings s;  // 0..90, step 15: centre 45
  std::vector<double> steps;
  for (int i = 0; i < 6; ++i) {
    // SetScaleStep keeps the centre and sets the span to six steps. For example, step 12 around
    // centre 45 gives a scale of 9 to 81.
    SetScaleStep(s, ZoomStep(s.stepDb, true));
    steps.push_back(s.stepDb);
    EXPECT_DOUBLE_EQ((s.scaleMinDb + s.scaleMaxDb) / 2, 45.0);
    EXPECT_DOUBLE_EQ(s.scaleMaxDb - s.scaleMinDb, 6 * s.stepDb);
  }
  // Zooming in stops at 1 dB. The sixth step leaves it at 1.
  EXPECT_EQ(steps, (std::vector<double>{12, 10, 5, 3, 1, 1}));
  EXPECT_EQ(ZoomStep(1, false), 3);
  // Zooming out from 1 goes back to 3, and 15 is the coarsest step.
  EXPECT_EQ(ZoomStep(15, false), 15);
}

TEST(Modes, ModeSwitch) {
  DisplaySettings s;
  int gain = 20;
  // The active mode again changes nothing, not even the scale.
  s.scaleMinDb = 10;
  s.scaleMaxDb = 100;
  // SwitchMode returns false for the mode already active and leaves every setting as it was.
  EXPECT_FALSE(SwitchMode(s, Mode::Rta, 1, gain));
  EXPECT_EQ(s.scaleMinDb, 10);

  // SPL with the 2 kHz weighting, then RTA: flat.
  ASSERT_TRUE(SwitchMode(s, Mode::Spl, 1, gain));
  s.weighting = 7;
  ASSERT_TRUE(SwitchMode(s, Mode::Rta, 1, gain));
  // Weighting 7 is valid on SPL but not in the RTA cycle, so switching to RTA resets it to 0.
  EXPECT_EQ(s.weighting, 0);

  // RTA LEDs leaves 1/12 for 1/3, keeps 1/6.
  s.resolution = Resolution::Twelfth;
  ASSERT_TRUE(SwitchMode(s, Mode::RtaLeds, 1, gain));
  // 1/12 octave is replaced by 1/3 on RTA LEDs, while the other resolutions carry over.
  EXPECT_EQ(s.resolution, Resolution::Third);

  // Each family keeps its gain: the scope's 0 dB comes back with the scope,
  // the spectrum screens' 40 dB with RTA; the scale is centred for the gain
  // (microphone: 40 dB -> 55, 0 dB -> 80).
  gain = 40;
  ASSERT_TRUE(SwitchMode(s, Mode::Scope, 1, gain));
  // The gain that is current when leaving the scope is what the scope family stores. The gain
  // vector is passed by reference, and SwitchMode overwrites it with the new family's stored
  // value.
  gain = 0;
  ASSERT_TRUE(SwitchMode(s, Mode::Rta, 1, gain));
  EXPECT_EQ(gain, 40);
  EXPECT_DOUBLE_EQ((s.scaleMinDb + s.scaleMaxDb) / 2, 55.0);
  ASSERT_TRUE(SwitchMode(s, Mode::Scope, 1, gain));
  EXPECT_EQ(gain, 0);
  EXPECT_DOUBLE_EQ((s.scaleMinDb + s.scaleMaxDb) / 2, 80.0);
}

TEST(Modes, RtaWeightingAddsTheChosenCurve) {
  struct Case {
    bool on;
    int weighting;
    DisplayWeighting expect;
  };
  for (const Case& c : {Case{false, 11, DisplayWeighting::Flat}, Case{true, 11, DisplayWeighting::A},
                        Case{true, 12, DisplayWeighting::C}, Case{true, 0, DisplayWeighting::Flat}}) {
    DisplaySettings s;
    s.rtaWeighting = c.on;
    s.weighting = c.weighting;
    EXPECT_EQ(SpectrumWeighting(s), c.expect) << c.on << " " << c.weighting;
  }
}

TEST(Modes, ContextMenus) {
  std::array<MenuItem, 32> items{};
  // ContextMenu fills items and returns how many it used. The lambda copies only those texts.
  auto texts = [&](const DisplaySettings& s, const MenuState& st) {
    const int n = ContextMenu(s, st, items);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(items[i].text);
    return out;
  };
  DisplaySettings s;
  MenuState st;
  // The full menu for default settings on the single-channel RTA screen, in order.
  EXPECT_EQ(texts(s, st), (std::vector<std::string>{"Set dB Scale", "RTA Weighting", "Display Max Values",
                                                    "Frequency Detect", "Spectrograph", "Max Hold Curve",
                                                    "NC", "NR", "Set Preferred", "Play Test Wave",
                                                    "Play Test Loop"}));
  st.averaging = true;
  s.maxHold = true;
  // With a maximum cursor set, its menu item is expected to carry a check mark.
  s.cursor = CursorKind::Maximum;
  auto t = texts(s, st);
  EXPECT_NE(std::find(t.begin(), t.end(), "Show Average SPL"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "Average Cursor"), t.end());
  const int n = ContextMenu(s, st, items);
  bool maxChecked = false;
  for (int i = 0; i < n; ++i) {
    if (items[i].command == cmd::kMaxCursor) maxChecked = items[i].checked;
  }
  EXPECT_TRUE(maxChecked);
  s.multichannel = true;
  t = texts(s, st);
  // Multichannel mode drops RTA Weighting and the NC item.
  EXPECT_EQ(std::find(t.begin(), t.end(), "RTA Weighting"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "NC"), t.end());
  st.editingPreferred = true;
  // While a preferred curve is being edited, the menu shrinks to Finish Preferred and the two
  // test-wave items.
  EXPECT_EQ(texts(s, st), (std::vector<std::string>{"Finish Preferred", "Play Test Wave", "Play Test Loop"}));

  // SPL: Gain UP greyed at 40 dB, Gain DOWN at 0 dB.
  s = DisplaySettings{};
  s.mode = Mode::Spl;
  st = MenuState{};
  st.gainDb = 40;
  const int m = ContextMenu(s, st, items);
  ASSERT_GE(m, 4);
  EXPECT_STREQ(items[1].text, "Set dB Levels");
  // Items are read by position, so the order of the SPL menu is tested too: index 1 is the levels
  // item, index 2 is command 166 and index 3 is its counterpart.
  EXPECT_EQ(items[2].command, 166);
  EXPECT_FALSE(items[2].enabled);
  EXPECT_TRUE(items[3].enabled);
}

}  // namespace
}  // namespace apps::rm61::window
