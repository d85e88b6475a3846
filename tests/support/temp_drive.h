// A scratch folder for one test, laid out as Windows drives through QUENDREL_DRIVES.
//
//   TempDrives drives("CD");          // C: and D: map to fresh folders; Z: stays "/"
//   drives.write("C:\\HMI\\a.ini", "[S]\r\nK=V\r\n");
//   std::string bytes = drives.read("C:\\HMI\\a.ini");
//
// The previous QUENDREL_DRIVES and the current directory come back when it goes out of scope,
// and the folder is removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class TempDrives {
 public:
  explicit TempDrives(const std::string& letters = "C");
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  // Host folder of a drive letter.
  std::filesystem::path root(char letter) const;
  // Host path of a Windows path on one of the drives (spelling taken as given).
  std::filesystem::path host(const std::string& windows_path) const;

  // Host path of an existing file, found without regard to letter case as the program finds it.
  std::filesystem::path lookup(const std::string& windows_path) const;

  // Writes bytes to a Windows path, creating its folders.
  void write(const std::string& windows_path, const std::string& bytes) const;
  // The file's bytes, or "" when missing (found without regard to letter case).
  std::string read(const std::string& windows_path) const;
  bool exists(const std::string& windows_path) const;
  void make_dir(const std::string& windows_path) const;

  // Makes the current directory the host folder of a Windows path.
  void chdir_to(const std::string& windows_path) const;

  const std::filesystem::path& base() const { return base_; }

 private:
  std::filesystem::path base_;
  std::optional<std::string> previous_drives_;
  std::filesystem::path previous_cwd_;
};

// The bytes of a host file; empty when it is missing or cannot be read.
std::string file_bytes(const std::filesystem::path& host);

}  // namespace testing_support
