#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace quendrel {
namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Converts with iconv, writing "?" for every input character that the target cannot hold or
// that is not valid input, and going on after it.
std::string convert(const char* to, const char* from, std::string_view input, bool from_utf8) {
  iconv_t raw = iconv_open(to, from);
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::string(input);  // never on glibc
  std::unique_ptr<void, IconvCloser> cd(raw);

  std::string out;
  out.reserve(input.size() * 2);
  char* in_ptr = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char buffer[512];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    size_t rc = iconv(raw, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, out_ptr - buffer);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one input character and stand "?" for it.
    size_t skip = 1;
    if (from_utf8) {
      auto lead = static_cast<unsigned char>(*in_ptr);
      if (lead >= 0xF0)
        skip = 4;
      else if (lead >= 0xE0)
        skip = 3;
      else if (lead >= 0xC0)
        skip = 2;
      // Only skip the continuation bytes that are really there.
      size_t i = 1;
      while (i < skip && i < in_left && (static_cast<unsigned char>(in_ptr[i]) & 0xC0) == 0x80) ++i;
      skip = i;
    }
    if (skip > in_left) skip = in_left;
    in_ptr += skip;
    in_left -= skip;
    out.push_back('?');
    iconv(raw, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

namespace {

// ASCII text reads the same in UTF-8 and Windows-1252: most texts need no conversion.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string utf8_to_cp1252(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  return convert("WINDOWS-1252", "UTF-8", utf8, true);
}

std::string cp1252_to_utf8(std::string_view cp1252) {
  if (is_ascii(cp1252)) return std::string(cp1252);
  return convert("UTF-8", "WINDOWS-1252", cp1252, false);
}

std::optional<std::string> codepage_to_utf8(std::string_view bytes, unsigned code_page) {
  if (code_page == 1252) return cp1252_to_utf8(bytes);
  std::string name = "CP" + std::to_string(code_page);
  iconv_t probe = iconv_open("UTF-8", name.c_str());
  if (probe == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  iconv_close(probe);
  return convert("UTF-8", name.c_str(), bytes, false);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

}  // namespace quendrel
