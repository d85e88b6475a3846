// Temporary files of an atomic replace, scratch folders (the dry run's and the batch's), and
// what becomes of them when a run is stopped.
//
// A file is replaced by writing ".<name>.<pid>.<n>.tmp" beside it and renaming that over it. A
// run ended by SIGTERM, SIGINT or SIGHUP removes the temporary files it is writing before it dies
// (the handler uses only async-signal-safe calls, then lets the signal end the process as it would
// have without the handler). A run killed outright cannot; the next run removes the temporary
// files whose process is gone from each folder it replaces files in.
//
// A dry run's scratch folder is "<prefix>.<pid>.<6 letters or digits>" below TMPDIR, held with
// an exclusive flock for the run's life. The handlers remove it as they remove temporary files;
// a dry run killed outright leaves it, and the next dry run removes it once its process is gone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quendrel {

// The temporary name beside `target` for this process: ".<name>.<pid>.<n>.tmp", n counting up.
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// While it lives, the termination handlers remove the file at the path if the run is stopped.
// At most a few are registered at once (one per replace in progress); a registration beyond that
// is kept by nobody and only the next run's clean-up removes the file.
class RegisteredTempFile {
 public:
  explicit RegisteredTempFile(const std::filesystem::path& path) noexcept;
  ~RegisteredTempFile();
  RegisteredTempFile(const RegisteredTempFile&) = delete;
  RegisteredTempFile& operator=(const RegisteredTempFile&) = delete;

 private:
  int slot_ = -1;
};

// Installs the handlers of SIGTERM, SIGINT and SIGHUP (once per process; later calls do nothing).
void install_termination_handlers();

// Removes, from the host folder, the temporary files ".<name>.<pid>.<n>.tmp" whose process no
// longer runs, and the rollback journals of such files (".<name>.<pid>.<n>.tmp-journal"). Files of
// running processes (this one included) and every other name are left alone; a file that cannot be
// removed is left as it is.
void remove_stale_temp_files(const std::filesystem::path& folder) noexcept;

// While it lives, the termination handlers remove the folder at the path, with everything in it,
// if the run is stopped. One at a time (a second registration is ignored).
class RegisteredScratchFolder {
 public:
  explicit RegisteredScratchFolder(const std::filesystem::path& path) noexcept;
  ~RegisteredScratchFolder();
  RegisteredScratchFolder(const RegisteredScratchFolder&) = delete;
  RegisteredScratchFolder& operator=(const RegisteredScratchFolder&) = delete;

 private:
  bool registered_ = false;
};

// Removes the folder at the path with everything in it, following no symlink (a link inside is
// removed, never what it points to; a link in the folder's own place is left alone). Folders in it
// without write permission for the owner get it first. Async-signal-safe; as much is removed as
// can be.
void remove_folder_tree(const std::filesystem::path& folder) noexcept;

// The folder that takes scratch folders: TMPDIR, or /tmp when it is unset or empty.
std::filesystem::path scratch_space();

// TMPDIR as the user set it, for messages: "TMPDIR=<value>", or "TMPDIR (not set, so /tmp)".
std::string scratch_space_text();

// A private folder below the scratch space, made new for this process (mode 0700, a name no one
// had) and removed with everything in it, following no link (remove_folder_tree), when it goes.
//
//   ScratchFolder scratch("quendrel-batch-");
//   if (!scratch) ... scratch.error(), scratch.tried()
class ScratchFolder {
 public:
  // No folder.
  ScratchFolder() = default;
  // Makes "<scratch space>/<stem>XXXXXX", the six letters or digits chosen by mkdtemp. When it
  // cannot be made, holds no folder: error() is the system's reason and tried() the name asked
  // for. Never throws for a folder that cannot be made.
  explicit ScratchFolder(std::string_view stem);
  ~ScratchFolder() { remove(); }
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  explicit operator bool() const noexcept { return !path_.empty(); }
  // The folder's host path; empty when there is none.
  const std::filesystem::path& path() const noexcept { return path_; }
  // The errno of a folder that could not be made; 0 otherwise.
  int error() const noexcept { return error_; }
  // The last folder name asked of the system (the made folder's, when it was made).
  const std::filesystem::path& tried() const noexcept { return tried_; }

  // Removes the folder with everything in it now; afterwards the object holds none.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
  std::filesystem::path tried_;
  int error_ = 0;
};

// Removes, from the host folder `parent`, the dry-run scratch folders "<prefix>.<pid>.<XXXXXX>"
// whose process is gone: only folders of that exact name (no symlinks), owned by this user, whose
// pid names no running process and whose flock is free. Everything else is left alone.
void remove_stale_scratch_folders(const std::filesystem::path& parent,
                                  std::string_view prefix) noexcept;

}  // namespace quendrel
