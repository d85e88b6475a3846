#include "platform/win_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/dry_run.h"
#include "platform/os_file.h"

namespace fs = std::filesystem;

namespace quendrel {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct DriveMap {
  std::vector<std::pair<char, fs::path>> drives;  // in the order given
  std::optional<std::string> error;               // the first malformed entry, explained
};

// The one reader of QUENDREL_DRIVES: "LETTER=/absolute/dir" entries separated by ";". Empty
// entries (";;", a trailing ";") are allowed. The first malformed entry is named in `error`;
// every malformed entry is left out of `drives` (for a letter listed twice, the first counts).
DriveMap parse_drive_map(std::string_view list) {
  DriveMap map;
  auto refuse = [&](std::string_view entry, const std::string& why) {
    if (!map.error) map.error = "entry \"" + std::string(entry) + "\" " + why;
  };
  while (!list.empty()) {
    size_t end = list.find(';');
    std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (entry.empty()) continue;
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      refuse(entry, "has no \"=\" (write LETTER=/folder)");
    } else if (equals != 1 || !is_letter(entry[0])) {
      refuse(entry, "does not start with one drive letter A-Z");
    } else if (entry.size() == 2) {
      refuse(entry, "names no folder");
    } else if (entry[2] != '/') {
      refuse(entry, "names a relative folder (it must start with \"/\")");
    } else {
      char letter = ascii_upper(entry[0]);
      bool twice = false;
      for (const auto& listed : map.drives) twice = twice || listed.first == letter;
      if (twice) {
        refuse(entry, "lists drive " + std::string(1, letter) + ": a second time");
      } else {
        map.drives.emplace_back(letter, fs::path(entry.substr(2)).lexically_normal());
      }
    }
  }
  return map;
}

// The map of the current QUENDREL_DRIVES, read again only when the variable changed: a run maps
// many paths under one map. With it, the Windows paths of host paths mapped under it (see
// host_to_windows). Each thread keeps its own.
struct CurrentDrives {
  std::optional<std::string> env;
  DriveMap map;
  std::unordered_map<std::string, std::string> windows_of;
};

CurrentDrives& current_drives() {
  thread_local std::optional<CurrentDrives> cached;
  const char* env = std::getenv("QUENDREL_DRIVES");
  const bool same = cached && (env == nullptr ? !cached->env : cached->env == env);
  if (!same) {
    cached.emplace();
    if (env != nullptr) {
      cached->env = env;
      cached->map = parse_drive_map(env);
    }
  }
  return *cached;
}

const DriveMap& read_drive_map() { return current_drives().map; }

// The letters QUENDREL_DRIVES lists, with their host directories, in the order given.
const std::vector<std::pair<char, fs::path>>& listed_drives() { return read_drive_map().drives; }

fs::path default_drive_c() {
  fs::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    state = fs::path(home) / ".local" / "state";
  } else {
    state = "/tmp";
  }
  fs::path root = state / "quendrel" / "drive_c";
  std::error_code ignored;
  fs::create_directories(root, ignored);
  return root;
}

// Strips a trailing separator so that "/srv/c/" and "/srv/c" compare alike.
fs::path without_trailing_slash(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Number of components of `root` when it is a component-wise prefix of `host`, else -1.
int prefix_depth(const fs::path& root, const fs::path& host) {
  auto r = root.begin();
  auto h = host.begin();
  int depth = 0;
  for (; r != root.end(); ++r, ++h, ++depth) {
    if (r->empty()) break;  // a trailing separator
    if (h == host.end() || *r != *h) return -1;
  }
  return depth;
}

std::vector<std::string> split_components(std::string_view rest) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t end = rest.find('\\', i);
    if (end == std::string_view::npos) end = rest.size();
    std::string part(rest.substr(i, end - i));
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = end + 1;
  }
  return parts;
}

// Finds the entry of `dir` that matches `name` exactly, or else without regard to ASCII case.
// Returns the name to use: the entry's own spelling when one matches, otherwise `name`. A folder
// that cannot be looked into throws (naming `win`, the path being looked up).
std::string match_component(const fs::path& dir, const std::string& name, std::string_view win,
                            bool& found) {
  struct stat st {};
  if (::lstat((dir / name).c_str(), &st) == 0) {
    found = true;
    return name;
  }
  if (!errno_means_missing(errno)) throw_errno(errno, win, "find");
  std::string best;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (iequals_ascii(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  if (ec && !errno_means_missing(ec.value())) throw_errno(ec.value(), win, "find");
  found = !best.empty();
  return found ? best : name;
}

}  // namespace

std::optional<fs::path> drive_root(char letter) {
  letter = ascii_upper(letter);
  for (auto& [listed, dir] : listed_drives()) {
    if (listed == letter) return dir;
  }
  if (letter == 'Z') return fs::path("/");
  if (letter == 'C') return default_drive_c();
  return std::nullopt;
}

namespace {

// The drive whose root is the longest component-wise prefix of an absolute host path: every
// listed drive, then the defaults for C and Z unless listed. depth -1: no drive holds the path.
struct DriveMatch {
  char letter = 'Z';
  fs::path root = "/";
  int depth = -1;
};

DriveMatch drive_holding(const fs::path& host) {
  std::vector<std::pair<char, fs::path>> drives = listed_drives();
  auto listed = [&](char l) {
    for (auto& d : drives)
      if (d.first == l) return true;
    return false;
  };
  if (!listed('C')) drives.emplace_back('C', default_drive_c());
  if (!listed('Z')) drives.emplace_back('Z', fs::path("/"));

  DriveMatch best;
  for (auto& [letter, dir] : drives) {
    fs::path root = without_trailing_slash(dir);
    int depth = prefix_depth(root, host);
    if (depth > best.depth) best = {letter, root, depth};
  }
  return best;
}

fs::path absolute_host(const fs::path& host_in) {
  std::error_code ec;
  fs::path host = fs::absolute(host_in, ec);
  if (ec) host = host_in;
  return without_trailing_slash(host);
}

std::string map_to_windows(const fs::path& host_in) {
  const fs::path host = absolute_host(host_in);
  DriveMatch best = drive_holding(host);
  if (best.depth < 0) best = DriveMatch{};  // on Z:, whatever Z: is mapped to

  std::string out{best.letter, ':', '\\'};
  fs::path rel = host.lexically_relative(best.root);
  bool first = true;
  for (const auto& part : rel) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (!first) out += '\\';
    out += s;
    first = false;
  }
  return out;
}

}  // namespace

bool on_a_drive(const fs::path& host) { return drive_holding(absolute_host(host)).depth >= 0; }

std::string host_to_windows(const fs::path& host_in) {
  // An absolute path maps by its text and the drive map alone once C: is listed (its default
  // lies below HOME): such a path mapped before under the same map maps alike.
  CurrentDrives& drives = current_drives();
  const bool lexical =
      host_in.is_absolute() && std::any_of(drives.map.drives.begin(), drives.map.drives.end(),
                                           [](const auto& drive) { return drive.first == 'C'; });
  if (lexical) {
    auto known = drives.windows_of.find(host_in.native());
    if (known != drives.windows_of.end()) return known->second;
  }
  std::string out = map_to_windows(host_in);
  if (lexical) {
    if (drives.windows_of.size() >= 64) drives.windows_of.clear();
    drives.windows_of.emplace(host_in.native(), out);
  }
  return out;
}

std::string current_directory_windows() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return "C:\\";
  return host_to_windows(cwd);
}

std::string absolute_windows(std::string_view win_in) {
  std::string win(win_in);
  for (char& c : win)
    if (c == '/') c = '\\';

  char drive;
  std::string rest;
  if (win.size() >= 2 && is_letter(win[0]) && win[1] == ':') {
    drive = ascii_upper(win[0]);
    rest = win.substr(2);  // "C:x" counts from the root of C:
  } else {
    std::string cwd = current_directory_windows();
    drive = cwd[0];
    rest = (!win.empty() && win[0] == '\\') ? win : cwd.substr(2) + "\\" + win;
  }

  std::string out{drive, ':', '\\'};
  std::vector<std::string> parts = split_components(rest);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

std::optional<fs::path> windows_to_host(std::string_view win) {
  if (win.find('\0') != std::string_view::npos) return std::nullopt;
  // A UNC path (\\server\share) names no drive of ours.
  if (win.size() >= 2 && (win[0] == '\\' || win[0] == '/') && (win[1] == '\\' || win[1] == '/'))
    return std::nullopt;
  std::string abs = absolute_windows(win);
  std::optional<fs::path> root = drive_root(abs[0]);
  if (!root) return std::nullopt;

  std::vector<std::string> parts = split_components(std::string_view(abs).substr(2));
  // A path that is there exactly as spelled needs no search of its folders: one look at the
  // whole path answers for every part of it. Any other answer (missing, another spelling, a
  // folder that cannot be looked into) is left to the search part by part.
  fs::path exact = *root;
  for (const std::string& part : parts) exact /= part;
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return dry_run_host(exact);

  fs::path host = *root;
  bool parent_exists = true;
  for (const std::string& part : parts) {
    if (parent_exists) {
      bool found = false;
      host /= match_component(host, part, win, found);
      parent_exists = found;
    } else {
      host /= part;
    }
  }
  // A dry run works on copies of everything it touches.
  return dry_run_host(host);
}

bool is_ordinary_file(std::string_view win) {
  std::optional<fs::path> host = windows_to_host(win);
  if (!host) return false;
  std::string name = host->filename().string();
  if (name.empty() || name[0] == '.') return false;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) {
    if (errno_means_missing(errno)) return false;
    throw_errno(errno, win, "find");
  }
  return S_ISREG(st.st_mode);
}

std::string upper_path(std::string_view win) { return ascii_upper(win); }

std::optional<std::string> drive_map_error() {
  std::optional<std::string> error = read_drive_map().error;
  if (error) *error = "QUENDREL_DRIVES is malformed: " + *error;
  return error;
}

}  // namespace quendrel
