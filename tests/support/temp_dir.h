/*
 * Creates a unique folder under the system temp directory with mkdtemp and deletes it and its
 * contents on destruction; ReadFile and WriteFile move a whole file to or from a string in binary
 * mode.
 */
#pragma once
#include <cstdlib>
// A fresh temporary folder for one test, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace halvane::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the pattern in place; when it fails, path_ stays empty and
    // Path() answers an empty string.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload of remove_all does not throw, so a failed removal cannot escape the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened yields an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace halvane::testing
