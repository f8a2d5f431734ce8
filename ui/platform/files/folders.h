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
// Replaces the file at path (creating its folder) with bytes: written to
// "<path>.new", flushed to the disk and renamed over the file, so a reader
// sees the old file or the new one and a failure leaves the old one as it
// was. False with a message naming the file.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace ui::platform
