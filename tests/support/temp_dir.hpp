// A scratch directory for one test: created empty, removed with everything in
// it when the object goes. Enter() makes it the process's current directory
// until Leave() or destruction puts the previous one back, so code that works
// relative to the current directory (log, key file, certificates) can be tested
// without touching the build tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fernix::test {

class TempDir {
 public:
  // enter = true chdirs into the new directory right away.
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as a string, for C interfaces.
  std::string File(std::string_view relative) const;

  void Enter();
  void Leave();

  // Whole-file helpers; relative paths are taken inside this directory,
  // absolute ones as they are.
  // Read returns an empty string for a missing file.
  std::string Read(std::string_view relative) const;
  void Write(std::string_view relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // empty when not entered
};

}  // namespace fernix::test
