// Where the programs keep their files, reading a whole file, and the one
// atomic write (temporary file, flush, rename) of settings and job files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui::platform {

constexpr const char* kCompanyFolder = "Vorn Technologies";

// $XDG_DATA_HOME/Vorn Technologies (XDG_DATA_HOME defaulting to
// ~/.local/share), and a program's folder inside it. Not created here.
std::string CompanyDataFolder();
std::string DataFolder(const std::string& program);
// The folder part of a path: "." for a bare name, "/" at the root.
std::string ParentFolder(const std::string& path);
// Creates a folder and its parents; false if it cannot.
bool MakeFolders(const std::string& path);
// The whole file; false with a message naming the file when it cannot be
// read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// One file written whole or not at all: the bytes go to a temporary file
// beside the target, and Commit flushes it to the disk and renames it over
// the target, so a reader sees the old file or the new one and a failure
// leaves the old one as it was. A file neither committed nor failed is
// removed when the object goes. Messages name the target.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file in the target's folder (which must exist),
  // with the permissions a new file gets. False with a message on failure.
  bool Create(const std::string& target, std::string& error);
  bool Write(const void* data, size_t size, std::string& error);
  bool Commit(std::string& error);

 private:
  bool Fail(const std::string& what, int err, std::string& error);

  int fd_ = -1;
  std::string target_;
  std::string temp_;
};

// Replaces the file at path (creating its folder) with bytes through an
// AtomicFile. False with a message naming the file.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace ui::platform
