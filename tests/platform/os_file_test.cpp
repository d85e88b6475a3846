/*
 * Tests the low-level layer under the file functions: how errno values become Failure numbers and
 * descriptions, how open_regular refuses anything but a regular file without blocking, and how
 * UniqueFd owns a descriptor. Codes without a failure of their own fall back to the path/file
 * access error, with the system's message added in brackets.
 */
#include "platform/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/failure.h"
#include "platform/process_identity.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace fs = std::filesystem;
using testing_support::failure_of;
using testing_support::TempDrives;

TEST(OsFile, EachErrnoBecomesOneFailure) {
  struct Case {
    int err;
    const char* what;
    int32_t number;
    const char* description;
  } cases[] = {
      {ENOENT, "read", errnum::kFileNotFound, "File not found: C:\\a.ini (read)"},
      {ENOENT, "", errnum::kFileNotFound, "File not found: C:\\a.ini"},
      {ENOTDIR, "append", errnum::kPathNotFound, "Path not found: C:\\a.ini (append)"},
      {EACCES, "write", errnum::kPermissionDenied, "Permission denied: C:\\a.ini (write)"},
      {EROFS, "write", errnum::kPermissionDenied, "Permission denied: C:\\a.ini (write)"},
      {ENOSPC, "copy to", errnum::kPathFileAccess,
       "Path/File access error: C:\\a.ini (copy to: No space left on device)"},
      {EIO, "", errnum::kPathFileAccess, "Path/File access error: C:\\a.ini (Input/output error)"},
  };
  // Only ENOSPC and EIO carry the system message. The other codes name just the path and the
  // phase, and an empty phase drops the brackets altogether.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Failure f = failure_of([&] { quendrel::throw_errno(c.err, "C:\\a.ini", c.what); });
    EXPECT_EQ(f.number, c.number);
    EXPECT_EQ(f.description, c.description);
    // Without an explicit source, the Failure names the running program's file; the second call
    // shows a given source replaces it.
    EXPECT_EQ(f.source, quendrel::program_file_name());
    // A layer of its own names itself.
    EXPECT_EQ(failure_of([&] {
                quendrel::throw_errno(c.err, "C:\\a.ini", c.what, "DAO.Database");
              }).source,
              "DAO.Database");
  }

  TempDrives drives("C");
  // The drive letter is reported in upper case although the path gives it in lower case, and the
  // text points to QUENDREL_DRIVES.
  Failure unmapped = failure_of([] { quendrel::host_path_or_throw("q:\\x\\y.mdb"); });
  EXPECT_EQ(unmapped.number, errnum::kPathFileAccess);
  EXPECT_EQ(unmapped.description,
            "Path/File access error: q:\\x\\y.mdb (drive Q: is not mapped; see QUENDREL_DRIVES)");
  // The suffix is passed with its leading space and brackets, and it follows "is read-only" in the
  // description.
  Failure read_only = failure_of([] { quendrel::throw_read_only("C:\\a.ini", " (write)"); });
  EXPECT_EQ(read_only.number, errnum::kPermissionDenied);
  EXPECT_EQ(read_only.description, "Permission denied: C:\\a.ini is read-only (write)");
}

// A FIFO, a device, a socket or a folder in a file's place is refused at once, for reading and
// for appending alike; a FIFO would otherwise wait for a partner that never comes.
TEST(OsFile, OnlyRegularFilesAreOpenedAndNothingWaits) {
  TempDrives drives("C");
  drives.make_dir("C:\\d\\folder");
  const fs::path fifo = drives.host("C:\\d\\fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const fs::path socket_path = drives.host("C:\\d\\socket");
  // Binding a Unix socket creates a socket node at the path. The size check keeps the path and its
  // NUL within sun_path.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    fs::path host;
    const char* says;
  } cases[] = {
      {fifo, "(open: a FIFO, not a regular file)"},
      {socket_path, "(open: a socket, not a regular file)"},
      {"/dev/null", "(open: a character device, not a regular file)"},
      {drives.host("C:\\d\\folder"), "(open: Is a directory)"},
  };
  // Each kind is tried for reading, for appending with create and for read-write, since opening a
  // FIFO for writing alone would block as well.
  const int flag_sets[] = {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_RDWR};
  auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    for (int flags : flag_sets) {
      SCOPED_TRACE(c.host.string() + " flags " + std::to_string(flags));
      Failure f = failure_of([&] { quendrel::open_regular(c.host, flags, 0666, "C:\\x", "open"); });
      EXPECT_EQ(f.number, errnum::kPathFileAccess);
      EXPECT_EQ(f.description, std::string("Path/File access error: C:\\x ") + c.says);
    }
  }
  // All twelve refusals together must take less than five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ::close(sock);

  drives.write("C:\\d\\plain.txt", "abc");
  quendrel::UniqueFd fd =
      quendrel::open_regular(drives.host("C:\\d\\plain.txt"), O_RDONLY, 0, "C:\\d\\plain.txt", "");
  char buffer[8];
  // The descriptor handed back reads all 3 bytes and has no O_NONBLOCK set.
  EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 3);  // a plain, blocking descriptor
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  // Creating a file in a missing folder names the folder as the thing not found.
  EXPECT_EQ(failure_of([&] {
              quendrel::open_regular(drives.host("C:\\none\\new.txt"), O_WRONLY | O_CREAT, 0666,
                                     "C:\\none\\new.txt", "append");
            }).number,
            errnum::kPathNotFound);
}

TEST(OsFile, UniqueFdClosesOnceAndHandsOverOnMove) {
  // O_CLOEXEC makes F_GETFD return FD_CLOEXEC while the descriptor is open, so the same call later
  // tells open from closed.
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    quendrel::UniqueFd first(raw);
    quendrel::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.get(), raw);
    quendrel::UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);  // still open
  }
  errno = 0;
  // After the block the number is closed, so F_GETFD fails with EBADF.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  quendrel::UniqueFd closed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // close returns 0 on success and leaves the wrapper empty.
  EXPECT_EQ(closed.close(), 0);
  EXPECT_FALSE(closed);
  EXPECT_EQ(closed.close(), 0);  // closing again does nothing
}
