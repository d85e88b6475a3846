/*
 * Makes a fresh temporary folder with one subfolder per drive letter and publishes the
 * letter-to-folder map in QUENDREL_DRIVES, putting back the old value and working directory when
 * it goes. host() maps a Windows path literally below that folder and serves writing; lookup()
 * asks the program's own path translation first, so reads find files regardless of letter case,
 * and falls back to host() when that finds nothing.
 */
#include "support/temp_drive.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process_identity.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDrives::TempDrives(const std::string& letters) {
  std::string pattern = (fs::temp_directory_path() / "quendrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  // Saved before setenv replaces it, so the destructor can restore or unset it.
  if (const char* old = std::getenv("QUENDREL_DRIVES")) previous_drives_ = old;
  previous_cwd_ = fs::current_path();

  std::string map;
  for (char letter : letters) {
    fs::create_directories(base_ / std::string(1, letter));
    if (!map.empty()) map += ';';
    // For letters "CD" and base /tmp/quendrel-test-ab12, the map is
    // "C=/tmp/quendrel-test-ab12/C;D=/tmp/quendrel-test-ab12/D".
    map += std::string(1, letter) + "=" + (base_ / std::string(1, letter)).string();
  }
  ::setenv("QUENDREL_DRIVES", map.c_str(), 1);
}

TempDrives::~TempDrives() {
  std::error_code ec;
  // Errors are collected in ec and ignored, so the destructor never throws.
  fs::current_path(previous_cwd_, ec);
  if (previous_drives_) {
    ::setenv("QUENDREL_DRIVES", previous_drives_->c_str(), 1);
  } else {
    ::unsetenv("QUENDREL_DRIVES");
  }
  // Tests make files read-only; give the write bits back so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(base_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(base_, ec);
}

fs::path TempDrives::root(char letter) const { return base_ / std::string(1, letter); }

fs::path TempDrives::host(const std::string& windows_path) const {
  // The first two characters are taken as "<letter>:"; an empty path or one of a single character
  // throws std::out_of_range. Empty parts are skipped: "C:\HMI\\a.ini" gives <base>/C/HMI/a.ini.
  fs::path out = root(windows_path.at(0));
  std::stringstream rest(windows_path.substr(2));
  std::string part;
  while (std::getline(rest, part, '\\')) {
    if (!part.empty()) out /= part;
  }
  return out;
}

fs::path TempDrives::lookup(const std::string& windows_path) const {
  auto found = quendrel::windows_to_host(windows_path);
  return found ? *found : host(windows_path);
}

void TempDrives::write(const std::string& windows_path, const std::string& bytes) const {
  fs::path target = host(windows_path);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Checked after writing, so an unopened file or a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

std::string TempDrives::read(const std::string& windows_path) const {
  // A missing file leaves the stream unopened, nothing is copied and the result is "".
  std::ifstream in(lookup(windows_path), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempDrives::exists(const std::string& windows_path) const {
  return fs::exists(lookup(windows_path));
}

void TempDrives::make_dir(const std::string& windows_path) const {
  fs::create_directories(host(windows_path));
}

void TempDrives::chdir_to(const std::string& windows_path) const {
  fs::current_path(host(windows_path));
}

std::string file_bytes(const fs::path& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testing_support
