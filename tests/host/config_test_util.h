// tests/host/config_test_util.h: a fresh temporary directory per test, and small file helpers.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in the pattern buffer and creates the directory. If it
  // fails, it returns null and path_ stays empty.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-host-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    if (made) path_ = made;
  }
  // Errors from removal go into ec and are dropped, so the destructor does not throw. An empty
  // path skips removal, so a failed mkdtemp deletes nothing.
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so two objects can never remove the same directory.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Binary mode writes the bytes as given, so tests can put CRLF endings and NUL bytes in a file
// unchanged.
inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Reads the whole file byte for byte, with no newline translation.
inline std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string &path) { return std::filesystem::exists(path); }
