// The data folder rule, the capture names and the audio file.
#include "apps/rm61/files/data_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace apps::rm61 {
namespace {

// StartPath joins the current folder with a dialog's default name. Chosen moves the folder to the
// parent of the chosen file, and an empty choice keeps it. Without RM61_USER_DIR, the user folder
// is a fixed subfolder of HOME.
TEST(DataFiles, EveryDialogStartsInTheFolderOfTheLastChosenFile) {
  setenv("RM61_USER_DIR", "/srv/rm61 user", 1);
  DataFolder folder(UserFolder());
  EXPECT_EQ(folder.StartPath(kSaveSpectrumDialog.defaultName), "/srv/rm61 user/Spectrum.vsf");
  folder.Chosen("/media/stick/run 2/Peak.vsf");
  EXPECT_EQ(folder.StartPath(kLoadChartDialog.defaultName), "/media/stick/run 2/Chart.cha");
  folder.Chosen("");  // an aborted dialog changes nothing
  EXPECT_EQ(folder.Folder(), "/media/stick/run 2");
  unsetenv("RM61_USER_DIR");
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(UserFolder(), "/home/ann/VornUser");
  EXPECT_EQ(std::string(kLoadChartDialog.filters.at(1)), "All files (*.*)");
  EXPECT_TRUE(KeyboardAroundFileDialog(true));
  EXPECT_FALSE(KeyboardAroundFileDialog(false));
}

// With VornScreen1.bmp and VornScreen2.bmp present, the count from 1 stops at the first name not
// on disk, here 3.
TEST(DataFiles, ScreenCaptureTakesTheFirstFreeNumber) {
  std::string templ = (std::filesystem::temp_directory_path() / "rm61cap-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  EXPECT_EQ(NextScreenCapturePath(templ), templ + "/VornScreen1.bmp");
  std::ofstream(templ + "/VornScreen1.bmp") << "x";
  std::ofstream(templ + "/VornScreen2.bmp") << "x";
  EXPECT_EQ(NextScreenCapturePath(templ), templ + "/VornScreen3.bmp");
  std::filesystem::remove_all(templ);
}

// Each sample is written on its own line with two decimals, padded to at least six characters ("
// 0.00", " 12.35"); -32768.00 is wider and is not cut. The rate is written with six decimals after
// a tab.
TEST(DataFiles, AudioFileListsItsSamples) {
  EXPECT_EQ(FormatAudioFile({0.0, -32768.0, 12.345}, "Sunday File V1.0"),
            "VORN Audio File RM-61 RTA Software v1.59\nSunday File V1.0\nSamples:\t3\nRate:\t64000.000000\n"
            "  0.00\n-32768.00\n 12.35\n");
}

}  // namespace
}  // namespace apps::rm61
