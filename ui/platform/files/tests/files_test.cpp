// The file primitives: the data folder, whole-file reads, the atomic write
// keeping the old file when the new one cannot be written, and the byte
// encoding's fixed layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ui/platform/files/bytes.h"
#include "ui/platform/files/dates.h"
#include "ui/platform/files/folders.h"

namespace ui::platform {
namespace {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "files-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(Folders, DataFolderFollowsXdgDataHome) {
  Scratch dir;
  ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(CompanyDataFolder(), dir / "Vorn Technologies");
  EXPECT_EQ(DataFolder("Spekta"), dir / "Vorn Technologies/Spekta");
  ::setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
  EXPECT_NE(CompanyDataFolder().find("/.local/share/Vorn Technologies"), std::string::npos);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(ParentFolder("name"), ".");
  EXPECT_EQ(ParentFolder("/name"), "/");
  EXPECT_EQ(ParentFolder("/a/b/c"), "/a/b");
}

TEST(Folders, AtomicWriteReplacesOrKeepsTheOldFile) {
  Scratch dir;
  const std::string path = dir / "deep/folder/settings.dat";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, {1, 2, 3}, error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(path, bytes, error)) << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(WriteFileAtomically(path, {9}, error)) << error;
  ASSERT_TRUE(ReadFileBytes(path, bytes, error));
  EXPECT_EQ(bytes, std::vector<uint8_t>{9});

  // A folder that cannot be written: the old file stays, the message names
  // the file.
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir / "deep/folder", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
    EXPECT_FALSE(WriteFileAtomically(path, {7, 7}, error));
    EXPECT_NE(error.find("settings.dat"), std::string::npos) << error;
    std::filesystem::permissions(dir / "deep/folder", std::filesystem::perms::owner_all);
    ASSERT_TRUE(ReadFileBytes(path, bytes, error));
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});
  }
  // No temporary file is left behind, committed or not.
  {
    AtomicFile file;
    ASSERT_TRUE(file.Create(path, error)) << error;
    ASSERT_TRUE(file.Write("xy", 2, error));
  }
  ASSERT_TRUE(ReadFileBytes(path, bytes, error));
  EXPECT_EQ(bytes, std::vector<uint8_t>{9});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "deep/folder"),
                          std::filesystem::directory_iterator()), 1);
  EXPECT_FALSE(ReadFileBytes(dir / "missing.dat", bytes, error));
  EXPECT_NE(error.find("missing.dat"), std::string::npos) << error;
}

TEST(Bytes, LittleEndianLayoutAndUtf16Strings) {
  ByteWriter out;
  out.Uint16(0x1234);
  out.Int32(-2);
  out.Float(1.0f);
  out.String("Vorn \xC3\xA9");  // "Vorn é"
  const std::vector<uint8_t> expected = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F};
  ASSERT_GT(out.Bytes().size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(out.Bytes().begin(), out.Bytes().begin() + 10), expected);
  ByteReader in(out.Bytes().data(), out.Bytes().size());
  uint16_t u16;
  int32_t i32;
  float f;
  std::string text;
  ASSERT_TRUE(in.Uint16(u16) && in.Int32(i32) && in.Float(f) && in.String(text));
  EXPECT_EQ(text, "Vorn \xC3\xA9");
  EXPECT_TRUE(in.AtEnd());
  EXPECT_FALSE(in.Int32(i32));  // past the end
  EXPECT_EQ(AutomationDateText(AutomationDateFromLocal(2026, 12, 12, 21, 30, 0)), "2026-12-12 21:30:00.0");
}

}  // namespace
}  // namespace ui::platform
