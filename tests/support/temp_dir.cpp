/*
 * Makes a randomly named directory under the system's temporary path and takes it away again on
 * destruction. Entering saves the current directory and leaving restores it; the saved path
 * doubles as the flag that tells whether the object is entered.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fernix::test {

namespace fs = std::filesystem;

TempDir::TempDir(bool enter) {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  // create_directory reports false for a name that exists already, so a
  // collision with another test process just draws again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("fernix-test-" + std::to_string(random()) + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      // The canonical path is absolute, so it still names the directory after the current
      // directory changes.
      path_ = fs::canonical(candidate);
      break;
    }
  }
  if (path_.empty()) throw std::runtime_error("cannot create a temporary directory");
  if (enter) Enter();
}

TempDir::~TempDir() {
  // This comes first, so that the process is not left standing in a directory that is about to be
  // removed.
  Leave();
  std::error_code ignored;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The iterator visits what lies below path_ but not path_ itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view relative) const { return (path_ / relative).string(); }

void TempDir::Enter() {
  // A second call must not overwrite previous_: it would save path_ itself and lose the directory
  // to go back to.
  if (!previous_.empty()) return;
  previous_ = fs::current_path();
  fs::current_path(path_);
}

void TempDir::Leave() {
  if (previous_.empty()) return;
  std::error_code ignored;
  // The destructor also comes through here, so a failure to go back must not throw.
  fs::current_path(previous_, ignored);
  previous_.clear();
}

std::string TempDir::Read(std::string_view relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempDir::Write(std::string_view relative, std::string_view bytes) const {
  std::ofstream out(path_ / relative, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (path_ / relative).string());
}

}  // namespace fernix::test
