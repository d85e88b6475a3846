// The one place where an operating-system error on a file becomes a Failure, the owner of a file
// descriptor, and the opening of regular files only.
//
// Every file the program touches is named by a Windows path; the texts below show that path, the
// operation in parentheses where the caller names one, and the system's reason:
//   53 "File not found: <path> (<what>)"            the file does not exist
//   76 "Path not found: <path> (<what>)"            a folder on the way is missing
//   70 "Permission denied: <path> (<what>)"         the system refused access
//   75 "Path/File access error: <path> (<what>: <reason>)"   anything else
// A `source` left empty stands for the program file name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace quendrel {

// Owns one open file descriptor and closes it when it goes. Never throws; a close that fails in
// the destructor is ignored, so whoever must know whether the data reached the file calls close().
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;
  // Closes now: 0 when the close went well, else its errno (a delayed write error shows here).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all `size` bytes (again after an interrupted or short write); false with errno set when
// a write fails.
bool write_all(int fd, const char* data, size_t size);

// Whether a failed lookup's errno says that the file is not there (ENOENT, ENOTDIR). Any other
// error (EIO, EACCES, ESTALE ...) says that it could not be looked at: a failure, never "missing".
inline bool errno_means_missing(int err) { return err == ENOENT || err == ENOTDIR; }

// Throws the Failure for the errno value `err` (see the table above). `what` names the
// operation ("read", "copy to", "the lock file"); empty leaves the parentheses out where the text
// needs no reason.
[[noreturn]] void throw_errno(int err, std::string_view win_path, std::string_view what,
                              std::string source = {});

// 75 "Path/File access error: <path> (drive X: is not mapped; see QUENDREL_DRIVES)".
[[noreturn]] void throw_not_mapped(std::string_view win_path, std::string source = {});

// 70 "Permission denied: <subject> is read-only<rest>". Windows refuses to write a file marked
// read-only whoever asks; the program judges as may_write does, for root too.
[[noreturn]] void throw_read_only(std::string_view subject, std::string_view rest,
                                  std::string source = {});

// The one test of whether this process may write a file (or, for a folder, add and replace
// files in it), `st` being its status: it has a write bit (a file without any is read-only for
// everyone, root included, as a file marked read-only is on Windows) and the system grants this
// process's effective user and groups write access (and search, for a folder). A file this
// process may not write counts as read-only even when its folder would allow a rename over it.
bool may_write(const std::filesystem::path& host, const struct stat& st);

// Flushes a folder's own entries to disk (fsync of the folder). A file made, renamed or removed in
// a folder, and a folder made in it, outlives a power cut only once its folder is flushed. 0 when
// the flush went well, else its errno (the open's, when the folder cannot be opened).
int sync_folder(const std::filesystem::path& folder) noexcept;

// The host path of a Windows path; throws the "not mapped" failure for an unmapped drive.
std::filesystem::path host_path_or_throw(std::string_view win_path, std::string source = {});

// Throws unless the mode is a regular file's: a folder gives the errno text of EISDIR, a FIFO,
// device or socket 75 "Path/File access error: <path> (<what>: a FIFO, not a regular file)".
void check_regular(mode_t mode, std::string_view win_path, std::string_view what,
                   std::string source = {});

// stat() of a file that must be a regular file (links followed): its status, or a Failure
// (a missing file throws 53).
struct stat stat_regular(const std::filesystem::path& host, std::string_view win_path,
                         std::string_view what, std::string source = {});

// Opens a file that must be a regular file, without ever waiting on it: a FIFO or device in its
// place is refused at once (opened non-blocking, then checked). `flags` are open(2)'s; O_CLOEXEC
// is added. Throws the failures above: a missing file 53 (with O_CREAT: its folder, 76), so
// callers that treat a missing file as no file check for it first.
UniqueFd open_regular(const std::filesystem::path& host, int flags, mode_t mode,
                      std::string_view win_path, std::string_view what, std::string source = {});

}  // namespace quendrel
