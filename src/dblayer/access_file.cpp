#include "dblayer/access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "dblayer/failure_sources.h"
#include "platform/failure.h"
#include "platform/os_file.h"

namespace dblayer {
namespace {

constexpr size_t kMaskedStart = 0x18;
constexpr size_t kCodePage = 0x3C;
constexpr size_t kEncodingKey = 0x3E;
constexpr size_t kPassword = 0x42;
constexpr size_t kCreationDate = 0x72;
// Jet 3 pages are 2 KiB, Jet 4 and ACE pages 4 KiB; the header page is the first.
constexpr size_t kJet3Page = 2048;
constexpr size_t kJet4Page = 4096;

// The header bytes from 0x18 on are masked with the RC4 key stream of the key 0x6B39DAC7 (its
// four bytes little-endian): 126 bytes in Jet 3, 128 in Jet 4 and ACE.
std::array<uint8_t, 128> header_mask() {
  const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % 4]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  std::array<uint8_t, 128> out{};
  for (int n = 0, i = 0, j = 0; n < 128; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = s[(s[i] + s[j]) & 0xFF];
  }
  return out;
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<AccessHeader> read_access_header(const std::filesystem::path& host,
                                               std::string_view shown_path) {
  // A header that could not be read says nothing of what the file is: that is a failure naming
  // the file, never "no Access file" (the file would then be taken for another kind of database
  // and refused with a reason that is not the real one).
  constexpr std::string_view kWhat = "reading the header";
  quendrel::UniqueFd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (quendrel::errno_means_missing(errno)) return std::nullopt;
    quendrel::throw_errno(errno, shown_path, kWhat, kSourceDatabase);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) quendrel::throw_errno(errno, shown_path, kWhat, kSourceDatabase);
  uint8_t page[kJet4Page] = {};
  ssize_t got = 0;
  // Only a regular file can be an Access file; anything else is not read at all.
  if (S_ISREG(st.st_mode)) {
    while (got < static_cast<ssize_t>(sizeof page)) {
      ssize_t n = ::pread(fd.get(), page + got, sizeof page - got, got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) quendrel::throw_errno(errno, shown_path, kWhat, kSourceDatabase);
      if (n == 0) break;  // the file ends within the first page
      got += n;
    }
  }
  fd.reset();

  if (got < static_cast<ssize_t>(kJet3Page) || le32(page) != 0x100) return std::nullopt;
  bool jet = std::memcmp(page + 4, "Standard Jet DB", 15) == 0;
  bool ace = std::memcmp(page + 4, "Standard ACE DB", 15) == 0;
  if (!jet && !ace) return std::nullopt;
  AccessHeader header;
  uint8_t version = page[0x14];
  if (jet && version == 0) {
    header.version = AccessVersion::Jet3;
  } else if (jet && version == 1) {
    header.version = AccessVersion::Jet4;
  } else if (ace && version >= 2 && version <= 6) {
    header.version = AccessVersion::Ace;
  } else {
    return std::nullopt;
  }
  if (header.version != AccessVersion::Jet3 && got < static_cast<ssize_t>(kJet4Page)) {
    return std::nullopt;
  }

  const std::array<uint8_t, 128> mask = header_mask();
  size_t masked = header.version == AccessVersion::Jet3 ? 126 : 128;
  for (size_t i = 0; i < masked; ++i) page[kMaskedStart + i] ^= mask[i];

  header.code_page = static_cast<uint16_t>(page[kCodePage] | (page[kCodePage + 1] << 8));
  header.encrypted = le32(page + kEncodingKey) != 0;
  if (header.version == AccessVersion::Jet3) {
    for (size_t i = 0; i < 20; ++i) header.password |= page[kPassword + i] != 0;
  } else {
    // Jet 4 and ACE mask the password (40 bytes of UTF-16) once more with the whole part of the
    // creation date, a double, as four little-endian bytes repeated.
    double created = 0;
    std::memcpy(&created, page + kCreationDate, sizeof created);
    int32_t whole = 0;
    if (std::isfinite(created) && created > std::numeric_limits<int32_t>::min() &&
        created < std::numeric_limits<int32_t>::max()) {
      whole = static_cast<int32_t>(created);
    }
    uint8_t date_mask[4];
    std::memcpy(date_mask, &whole, 4);
    for (size_t i = 0; i < 40; ++i)
      header.password |= (page[kPassword + i] ^ date_mask[i % 4]) != 0;
  }
  return header;
}

AccessHeader readable_access_header(const std::filesystem::path& host,
                                    std::string_view shown_path) {
  std::string path(shown_path);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    throw Failure(errnum::kFileNotFound, kSourceDatabase, "File not found: " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    throw Failure(errnum::kPathFileAccess, kSourceDatabase,
                  "Path/File access error: " + path + " is not a file.");
  }
  std::optional<AccessHeader> header = read_access_header(host, shown_path);
  if (!header) {
    throw Failure(errnum::kUnrecognizedFormat, kSourceDatabase,
                  "Unrecognized database format: " + path +
                      " is not an Access database file (or its first page is damaged).");
  }
  size_t page_size = header->version == AccessVersion::Jet3 ? kJet3Page : kJet4Page;
  if (static_cast<uint64_t>(st.st_size) % page_size != 0) {
    throw Failure(errnum::kUnrecognizedFormat, kSourceDatabase,
                  "Unrecognized database format: " + path +
                      " is damaged or incomplete (its size is not a whole number of pages).");
  }
  if (header->encrypted) {
    throw Failure(errnum::kUnrecognizedFormat, kSourceDatabase,
                  path + " is an encrypted Access database and cannot be read");
  }
  if (header->password) {
    throw Failure(errnum::kUnrecognizedFormat, kSourceDatabase,
                  path +
                      " is a password-protected Access database and cannot be read; remove the "
                      "password in Access first");
  }
  return *header;
}

}  // namespace dblayer
