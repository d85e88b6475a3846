// A folder tree as a list of (path, mode, size, last-write time in ns, content hash) lines, to
// show that something left every file as it was: bytes, modes and times (or, for a run that may
// write a file again with the bytes it had, bytes and modes only).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

enum class Times { Shown, LeftOut };

// Every entry below `root` (links not followed), sorted; names in `ignored` are left out.
inline std::vector<std::string> tree_snapshot(const std::filesystem::path& root,
                                              const std::vector<std::string>& ignored = {},
                                              Times times = Times::Shown) {
  std::vector<std::string> lines;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::string hash = "-";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      hash = std::to_string(std::hash<std::string>{}(bytes));
    }
    std::string line = entry.path().string() + " " + std::to_string(st.st_mode) + " ";
    line += std::to_string(st.st_size) + " ";
    line += times == Times::LeftOut
                ? std::string("-")
                : std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    line += " " + hash;
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace reliability
