#include "platform/process_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/os_file.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace quendrel {
namespace {

// The system's link to the file this process runs.
constexpr const char* kOwnExecutableLink = "/proc/self/exe";

struct Identity {
  fs::path host_program;                        // absolute, final link not resolved
  std::optional<std::string> windows_override;  // set by tests
  std::string command_line;
  std::optional<std::string> login_name_override;  // set by tests
};

Identity& identity() {
  static Identity instance;
  return instance;
}

fs::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view dirs(path);
  while (true) {
    size_t end = dirs.find(':');
    std::string dir(dirs.substr(0, end));
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).lexically_normal();
    if (end == std::string_view::npos) break;
    dirs.remove_prefix(end + 1);
  }
  return {};
}

fs::path locate_program(const char* argv0) {
  std::error_code ec;
  if (argv0 != nullptr && argv0[0] != '\0') {
    std::string arg(argv0);
    if (arg.find('/') != std::string::npos) {
      fs::path p = fs::absolute(arg, ec).lexically_normal();
      if (!ec) {
        // Only a name that is not there is passed over: one that cannot be looked at (a read
        // error) still names the program as it was started, so the run keeps its project.
        fs::file_status status = fs::symlink_status(p, ec);
        if (ec || fs::exists(status)) return p;
      }
    } else if (fs::path p = find_on_path(arg); !p.empty()) {
      return p;
    }
  }
  return own_executable().value_or(fs::path("/Quendrel_Config"));
}

}  // namespace

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink(kOwnExecutableLink, ec);
  if (ec) return std::nullopt;
  return self;
}

void init_process_identity(int argc, char** argv) {
  Identity& id = identity();
  id.host_program = locate_program(argc > 0 ? argv[0] : nullptr);
  id.windows_override.reset();
  id.command_line.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) id.command_line += ' ';
    id.command_line += argv[i];
  }
}

void place_program_in(const fs::path& host_folder) {
  Identity& id = identity();
  id.host_program = host_folder / id.host_program.filename();
}

std::optional<std::string> program_place_error() {
  const fs::path& program = identity().host_program;
  for (const fs::path& part : program) {
    if (part.native().find('\\') == std::string::npos) continue;
    return "the folder " + program.parent_path().string() + " has a backslash in the name \"" +
           part.string() +
           "\"; inside the program a backslash separates folders, so the name would stand for "
           "other folders: rename it";
  }
  // Inside the program every place is a Windows path; a folder below no drive's root would be
  // read as a folder of the same name on Z:, another folder.
  if (!on_a_drive(program.parent_path()))
    return "the folder " + program.parent_path().string() +
           " lies on no drive of QUENDREL_DRIVES (Z: is mapped elsewhere), so inside the program "
           "it would stand for another folder: map a drive to a folder that holds it";
  return std::nullopt;
}

std::string program_file() {
  const Identity& id = identity();
  if (id.windows_override) return *id.windows_override;
  if (id.host_program.empty()) return host_to_windows(kOwnExecutableLink);
  return host_to_windows(id.host_program);
}

std::string program_directory() {
  std::string file = program_file();
  size_t slash = file.rfind('\\');
  if (slash == std::string::npos) return "";
  // A drive root keeps its backslash ("C:\").
  if (slash == 2 && file.size() > 1 && file[1] == ':') return file.substr(0, 3);
  return file.substr(0, slash);
}

std::string program_file_name() {
  std::string file = program_file();
  size_t slash = file.rfind('\\');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

ProgramVersion program_version() {
  return {QUENDREL_VERSION_MAJOR, QUENDREL_VERSION_MINOR, QUENDREL_VERSION_PATCH};
}

std::string command_line() { return identity().command_line; }

std::string login_name() {
  if (const std::optional<std::string>& name = identity().login_name_override) return *name;
  uid_t uid = ::getuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == EINTR) continue;
    // A user id without an entry (a container's arbitrary id) is named by its number; systems
    // differ in how they say "no entry".
    bool no_entry = err == 0 || err == ENOENT || err == ESRCH || err == EBADF || err == EPERM;
    if (found != nullptr) return entry.pw_name;
    if (no_entry) return std::to_string(uid);
    throw_errno(err, "the user database", "the login name of user id " + std::to_string(uid));
  }
}

void set_program_file_for_tests(const std::string& windows_path) {
  identity().windows_override = windows_path;
}

void set_command_line_for_tests(const std::string& text) { identity().command_line = text; }

void set_login_name_for_tests(const char* name) {
  if (name == nullptr) {
    identity().login_name_override.reset();
  } else {
    identity().login_name_override = name;
  }
}

}  // namespace quendrel
