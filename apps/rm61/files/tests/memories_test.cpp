// The spectrum memories: buttons, quick store, the File/Memory dialog's
// functions, subtract, the preferred curve and the texts the window shows.
#include "apps/rm61/files/memories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/rm61/files/text_format.h"

namespace apps::rm61 {
namespace {

constexpr std::time_t kNow = 1797156000;  // a fixed moment for the date lines

std::string ReadAll(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

class MemoriesTest : public testing::Test {
 protected:
  // Each test gets its own temporary folder. user_ names a VornUser subfolder that does not exist
  // yet, so the first successful store must create it.
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61mem-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    user_ = (dir_ / "VornUser").string();
    // Levels cycle through 30 to 69 dB across the bands (b % 40), so no band is empty.
    for (int b = 0; b < kBands; ++b) live_[b] = static_cast<float>(AmplitudeOfLevel(30.0 + b % 40));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The weighting, detector and 64.5 dB set here are what DetailsText later shows.
  LiveSpectrum Live(Averaging averaging = Averaging::None) {
    LiveSpectrum l;
    l.amplitude = live_.data();
    l.levelDb = 64.5F;
    l.weighting = SpectrumWeighting::A;
    l.detector = Detector::Slow;
    l.averaging = averaging;
    return l;
  }

  std::filesystem::path dir_;
  std::string user_;
  // A folder that does not exist, so a test can see DataFolder move only after a successful load
  // or save.
  DataFolder data_{"/nowhere"};
  std::array<float, kBands> live_{};
};

// PressMemory takes the 1-based button number: button 3 is Slot(2), NameText(2) and Scratch3.vsf.
// The first press on an empty memory stores and shows it; later presses only hide and show.
TEST_F(MemoriesTest, ButtonStoresAnEmptyMemoryAndTogglesAFilledOne) {
  SpectrumMemories m(user_, data_);
  FileWrite write;
  EXPECT_EQ(m.PressMemory(3, Live(Averaging::Power), kNow, write), SpectrumMemories::Press::Stored);
  ASSERT_TRUE(write.ok) << write.detail;
  EXPECT_TRUE(m.Slot(2).shown);
  EXPECT_EQ(m.NameText(2), "Scratch3.vsf");
  EXPECT_EQ(m.ButtonCaption(3), "[3]");
  EXPECT_EQ(m.ButtonCaption(4), "4");
  // The file mirrors the memory exactly.
  const SpectrumRead read = ReadSpectrumFile(user_ + "/Scratch3.vsf", false);
  ASSERT_TRUE(read.ok) << read.detail;
  EXPECT_EQ(read.spectrum.averaging, Averaging::Power);
  // Formatting the read-back spectrum with default options gives the stored file byte for byte,
  // date line included.
  EXPECT_EQ(FormatSpectrumFile(read.spectrum, {}), ReadAll(user_ + "/Scratch3.vsf"));
  EXPECT_EQ(m.PressMemory(3, Live(), kNow, write), SpectrumMemories::Press::Hidden);
  EXPECT_EQ(m.PressMemory(3, Live(), kNow, write), SpectrumMemories::Press::Shown);
  EXPECT_EQ(m.Slot(2).spectrum.averaging, Averaging::Power);  // toggling stores nothing

  // Store takes the 0-based index, so index 0 is button 1. Angle brackets mark arithmetic
  // averaging, square brackets power averaging, and a plain number none.
  m.Store(0, Live(Averaging::Arithmetic), kNow);
  EXPECT_EQ(m.ButtonCaption(1), "<1>");
}

// The user folder path is a regular file, so no memory file can be created under it. The spectrum
// is still kept in the memory, and its name text says so.
TEST_F(MemoriesTest, AMemoryWhoseFileCannotBeWrittenIsFilledButNotStored) {
  std::ofstream(dir_ / "file") << "x";
  SpectrumMemories m((dir_ / "file").string(), data_);
  FileWrite write;
  EXPECT_EQ(m.PressMemory(1, Live(), kNow, write), SpectrumMemories::Press::Stored);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.message, kCannotCreateFile);
  EXPECT_TRUE(m.Filled(0));
  EXPECT_EQ(m.NameText(0), "1 *Not Stored*");
  EXPECT_EQ(m.NameText(1), "2 *Empty*");
  EXPECT_EQ(m.NameText(kPreferredRow), "P *Empty*");
}

// QuickStore returns the 1-based memory it filled, or 0 when the warning is due and not confirmed.
// Once confirmed, memories 3 to 9 follow without a warning. After 9 it goes back to 1, and the
// preferred row is never used.
TEST_F(MemoriesTest, QuickStoreGoesRoundAndWarnsOnceWhenMemoriesAreFilled) {
  SpectrumMemories m(user_, data_);
  FileWrite write;
  EXPECT_FALSE(m.QuickStoreNeedsWarning());
  EXPECT_EQ(m.QuickStore(Live(), false, kNow, write), 1);
  EXPECT_TRUE(m.QuickStoreNeedsWarning());
  EXPECT_EQ(m.QuickStore(Live(), false, kNow, write), 0);  // declined: nothing stored
  EXPECT_FALSE(m.Filled(1));
  EXPECT_EQ(m.QuickStore(Live(), true, kNow, write), 2);
  EXPECT_FALSE(m.QuickStoreNeedsWarning());
  for (int memory = 3; memory <= 9; ++memory) EXPECT_EQ(m.QuickStore(Live(), false, kNow, write), memory);
  // Zeroing band 100 before the wrap shows that memory 1 really was overwritten.
  live_[100] = 0.0F;
  EXPECT_EQ(m.QuickStore(Live(), false, kNow, write), 1);  // round again, overwriting 1
  EXPECT_EQ(m.Slot(0).spectrum.amplitude[100], 0.0F);
}

// The bad file stops after a sample count of 241 and is refused with kBadSampleLength. The slot's
// spectrum, its name and the data folder all stay as they were.
TEST_F(MemoriesTest, LoadTakesAGoodFileAndARefusedOneLeavesTheMemory) {
  SpectrumMemories m(user_, data_);
  m.Store(4, Live(), kNow);
  const Spectrum before = m.Slot(4).spectrum;
  std::filesystem::create_directories(dir_ / "exchange");
  const std::string bad = (dir_ / "exchange" / "bad.vsf").string();
  std::ofstream(bad) << "VORN Spectrum File x\ndate\nSamples:\t241\n";
  const SpectrumRead refused = m.Load(4, bad, 0);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, kBadSampleLength);
  EXPECT_EQ(m.Slot(4).spectrum, before);
  EXPECT_EQ(m.NameText(4), "Scratch5.vsf");
  EXPECT_EQ(data_.Folder(), "/nowhere");

  Spectrum other;
  other.amplitude[50] = 1000.0F;
  other.averaging = Averaging::Power;
  other.dateText = "other";
  const std::string good = (dir_ / "exchange" / "good.vsf").string();
  ASSERT_TRUE(WriteTextFile(good, FormatSpectrumFile(other, {})).ok);
  // Index 4 is button 5. The loaded file's name replaces "Scratch5.vsf", display state 7 is kept,
  // and the file's power averaging shows as "[5]".
  const SpectrumRead read = m.Load(4, good, 7);
  ASSERT_TRUE(read.ok) << read.detail;
  EXPECT_EQ(m.NameText(4), "good.vsf");
  EXPECT_EQ(m.Slot(4).displayState, 7);
  EXPECT_EQ(data_.Folder(), (dir_ / "exchange").string());
  EXPECT_EQ(m.ButtonCaption(5), "[5]");
}

// Neither refusal creates anything. The "saved" folder does not exist before the successful
// SaveAs, which creates it and copies the memory's file exactly, rating line included.
TEST_F(MemoriesTest, SaveCopiesTheMemorysFileAndRefusesEmptyMemoriesAndMissingPeaks) {
  SpectrumMemories m(user_, data_);
  const std::string target = (dir_ / "saved" / "copy.vsf").string();
  FileWrite write = m.SaveAs(1, target);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.message, kNoSpectrumToStore);
  write = m.SavePeakAs(target, kNow);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.message, kNoPeakToStore);
  EXPECT_EQ(m.PeakNameText(), "*Unavailable*");

  LiveSpectrum rated = Live();
  rated.rating = RatingKind::NC;
  rated.ratingValue = 38;
  m.Store(1, rated, kNow);
  write = m.SaveAs(1, target);
  ASSERT_TRUE(write.ok) << write.detail;
  EXPECT_EQ(ReadAll(target), ReadAll(user_ + "/Scratch2.vsf"));
  EXPECT_NE(ReadAll(target).find(", NC: 38\n"), std::string::npos);
  EXPECT_EQ(data_.Folder(), (dir_ / "saved").string());

  // A peak that is set but not yet saved reads "PK *Not Stored*"; after saving, its name text is
  // the file name.
  m.SetPeak(live_.data());
  EXPECT_EQ(m.PeakNameText(), "PK *Not Stored*");
  ASSERT_TRUE(m.SavePeakAs((dir_ / "Peak.vsf").string(), kNow).ok);
  EXPECT_EQ(m.PeakNameText(), "Peak.vsf");
  m.Clear(1);
  EXPECT_EQ(m.NameText(1), "2 *Empty*");
  m.Store(2, Live(), kNow);
  m.ClearAll();
  EXPECT_FALSE(m.Filled(2));
}

// The first argument of SubtractChoices is a display state: memory 0 (state 1) is offered only for
// state 1, and memory 6 (state 0) only for state 0. Passing true adds the average curve after the
// live one.
TEST_F(MemoriesTest, SubtractOffersCurvesOfTheCurrentDisplayState) {
  SpectrumMemories m(user_, data_);
  EXPECT_FALSE(m.CanSubtract(0, false));
  EXPECT_TRUE(m.CanSubtract(0, true));
  LiveSpectrum l = Live();
  l.displayState = 1;
  m.Store(0, l, kNow);
  m.Store(6, Live(), kNow);
  EXPECT_EQ(m.SubtractChoices(0, false), (std::vector<int>{kLiveCurve, 6}));
  EXPECT_EQ(m.SubtractChoices(1, true), (std::vector<int>{kLiveCurve, kAverageCurve, 0}));

  std::array<float, kBands> other = live_;
  other[10] = static_cast<float>(AmplitudeOfLevel(LevelOfAmplitude(live_[10]) - 6.0));
  other[11] = 0.0F;
  std::array<float, kBands> difference{};
  // Gives per-band dB differences. A band 6 dB lower gives +6. A zero amplitude counts as -99 dB,
  // so the difference is the live level + 99.
  SpectrumMemories::DifferenceDb(live_.data(), other.data(), difference);
  EXPECT_NEAR(difference[10], 6.0, 1e-4);
  EXPECT_NEAR(difference[11], LevelOfAmplitude(live_[11]) + 99.0, 1e-4);
  EXPECT_NEAR(difference[12], 0.0, 1e-6);
}

// Select(17) picks the 1 kHz third. Two Raise steps give +2 dB; Left moves to band 16, and Lower
// gives -1 dB there. Untouched values of 0 dB are stored as empty amplitudes. So the stored level
// is the power sum of just two bands, and the curve stays relative to the scale centre of 70,
// which only appears on the "Prefer :" line.
TEST_F(MemoriesTest, PreferredCurveSurvivesAChangedScaleCentre) {
  SpectrumMemories m(user_, data_);
  std::array<double, 31> values = m.PreferredValues();
  PreferredEditor editor(values, false);
  EXPECT_FALSE(editor.ShouldFinish());
  editor.Select(17);
  editor.Raise();
  editor.Raise();
  editor.Left();
  editor.Lower();
  EXPECT_TRUE(editor.ShouldFinish());
  ASSERT_TRUE(m.FinishPreferred(editor.Values(), 70.0, 0, kNow).ok);
  EXPECT_TRUE(m.Slot(kPreferredRow).shown);
  EXPECT_EQ(m.NameText(kPreferredRow), "Preferred.vsf");
  const int band1k = DisplayedBandIndex(Resolution::Third, 17);
  EXPECT_NEAR(LevelOfAmplitude(m.Slot(kPreferredRow).spectrum.amplitude[band1k]), 2.0, 1e-4);
  EXPECT_EQ(m.Slot(kPreferredRow).spectrum.amplitude[DisplayedBandIndex(Resolution::Third, 0)], 0.0F);
  EXPECT_NEAR(m.Slot(kPreferredRow).spectrum.levelDb, 10 * std::log10(std::pow(10, 0.2) + std::pow(10, -0.1)), 1e-4);
  EXPECT_NE(ReadAll(user_ + "/Preferred.vsf").find("Prefer :\t 70.00\n"), std::string::npos);

  // After a restart with another scale the curve is the same.
  DataFolder data(user_);
  // A new SpectrumMemories reading Preferred.vsf gives back the edited values, with the 0 dB bands
  // still 0.
  SpectrumMemories restarted(user_, data);
  ASSERT_TRUE(restarted.LoadConfigured(kPreferredRow, user_ + "/Preferred.vsf").ok);
  const std::array<double, 31> again = restarted.PreferredValues();
  for (int n = 0; n < 31; ++n) EXPECT_NEAR(again[n], editor.Values()[n], 1e-4) << n;
  EXPECT_EQ(restarted.DetailsCaption(kPreferredRow), "Preferred Curve");
}

// The details text is the date, " \n", the 1-based memory number, the averaging name before
// "SPL=", then the weighting and detector names.
TEST_F(MemoriesTest, TextsOfTheDetailsBoxAndTheMemoryCursor) {
  SpectrumMemories m(user_, data_);
  m.Store(1, Live(), kNow);
  const std::string date = m.Slot(1).spectrum.dateText;
  EXPECT_EQ(m.DetailsCaption(1), "Memory Curve");
  EXPECT_EQ(m.DetailsText(1), date + " \nNo.2 Memory\nSPL=64.5\nWeighting:A\nDetector:Slow");
  m.Store(2, Live(Averaging::Power), kNow);
  EXPECT_EQ(m.DetailsText(2), date + " \nNo.3 Memory\nPOWER AVERAGE SPL=64.5\nWeighting:A\nDetector:Slow");
  m.Store(3, Live(Averaging::Arithmetic), kNow);
  EXPECT_NE(m.DetailsText(3).find("\nARITH. AVERAGE SPL=64.5\n"), std::string::npos);

  const int band = DisplayedBandIndex(Resolution::Octave, 5);
  // The band is given as a displayed index of the resolution: octave band 5 is "1000 Hz" and band
  // 0 is "31 Hz". The level uses Fixed(level, 1, 4), and an empty memory shows -99.0 dB.
  const SpectrumMemories::CursorText cursor = m.MemoryCursor(1, Resolution::Octave, 5);
  EXPECT_EQ(cursor.frequency, "1000 Hz");
  EXPECT_EQ(cursor.level, Fixed(LevelOfAmplitude(live_[band]), 1, 4) + " dB");
  EXPECT_EQ(m.MemoryCursor(1, Resolution::Octave, 0).frequency, "31 Hz");
  EXPECT_EQ(m.MemoryCursor(5, Resolution::Octave, 0).level, "-99.0 dB");
  std::vector<float> levels;
  // Twelfth-octave resolution fills 121 displayed levels, each taken from the engine band
  // DisplayedBandIndex maps it to.
  m.DisplayedLevels(1, Resolution::Twelfth, levels);
  ASSERT_EQ(levels.size(), 121u);
  EXPECT_NEAR(levels[68], LevelOfAmplitude(live_[DisplayedBandIndex(Resolution::Twelfth, 68)]), 1e-4);
}

}  // namespace
}  // namespace apps::rm61
