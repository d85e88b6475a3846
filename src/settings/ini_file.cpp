#include "settings/ini_file.h"

#include <cstring>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/file_io.h"

namespace quendrel {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr size_t kNone = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// One physical line of the file, as byte offsets.
struct Line {
  size_t begin = 0;
  size_t end = 0;   // end of the line's text: before its terminator and before a NUL byte
  size_t next = 0;  // start of the following line; the file's size for the last line
  bool terminated = false;
};

// Walks the lines of a file from `start` on. A line ends at CR LF, LF or a lone CR.
class LineReader {
 public:
  LineReader(std::string_view bytes, size_t start) : bytes_(bytes), pos_(start) {}

  bool next(Line& line) {
    if (pos_ >= bytes_.size()) return false;
    line.begin = pos_;
    size_t stop = bytes_.find_first_of("\r\n", pos_);
    if (stop == kNone) {
      stop = bytes_.size();
      line.next = stop;
      line.terminated = false;
    } else {
      bool crlf = bytes_[stop] == '\r' && stop + 1 < bytes_.size() && bytes_[stop + 1] == '\n';
      line.next = stop + (crlf ? 2 : 1);
      line.terminated = true;
    }
    const void* nul = std::memchr(bytes_.data() + pos_, '\0', stop - pos_);
    line.end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes_.data()) : stop;
    pos_ = line.next;
    return true;
  }

 private:
  std::string_view bytes_;
  size_t pos_;
};

// What one line holds. Offsets of the value are into the whole file, so that a writer can put a
// new value in place of the old one.
struct LineContent {
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  std::string_view name;  // the section's or the entry's name, blanks removed
  size_t value_begin = 0;
  size_t value_end = 0;  // the value without the blanks around it (quotes still on)
};

std::string_view trim(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && is_blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

LineContent read_line(std::string_view bytes, const Line& line) {
  LineContent content;
  std::string_view text = bytes.substr(line.begin, line.end - line.begin);
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  if (first == text.size() || text[first] == ';') return content;
  if (text[first] == '[') {
    size_t close = text.rfind(']');
    if (close == kNone || close < first) return content;
    content.kind = LineContent::kSection;
    content.name = trim(text.substr(first + 1, close - first - 1));
    return content;
  }
  size_t equals = text.find('=', first);
  if (equals == kNone) return content;
  content.kind = LineContent::kEntry;
  content.name = trim(text.substr(first, equals - first));
  size_t begin = equals + 1;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  content.value_begin = line.begin + begin;
  content.value_end = line.begin + end;
  return content;
}

size_t content_start(std::string_view bytes) {
  return bytes.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
}

// Where an entry stands in a file, or where it would go.
struct Location {
  bool section_found = false;
  bool entry_found = false;
  size_t value_begin = 0;  // the entry's value, when found
  size_t value_end = 0;
  Line last_line_of_section;  // the header or the section's last entry: a new entry goes after it
};

// Scans until the entry is found or the first section of that name ends; later sections of the
// same name are never looked into. Section and key are given in the file's own encoding.
Location locate(std::string_view bytes, std::string_view section, std::string_view key) {
  Location where;
  bool inside = false;
  LineReader lines(bytes, content_start(bytes));
  Line line;
  while (lines.next(line)) {
    LineContent content = read_line(bytes, line);
    if (content.kind == LineContent::kSection) {
      if (inside) break;
      if (iequals_ascii(content.name, section)) {
        inside = true;
        where.section_found = true;
        where.last_line_of_section = line;
      }
    } else if (content.kind == LineContent::kEntry && inside) {
      where.last_line_of_section = line;
      if (iequals_ascii(content.name, key)) {
        where.entry_found = true;
        where.value_begin = content.value_begin;
        where.value_end = content.value_end;
        break;
      }
    }
  }
  return where;
}

std::string to_file_encoding(std::string_view text, bool utf8) {
  return utf8 ? std::string(text) : utf8_to_cp1252(text);
}

// The line end that lines added to the file get: the file's first one, CR LF for a file that has
// none yet.
std::string_view line_end_of(std::string_view bytes) {
  size_t stop = bytes.find_first_of("\r\n");
  if (stop == kNone) return "\r\n";
  if (bytes[stop] == '\n') return "\n";
  return stop + 1 < bytes.size() && bytes[stop + 1] == '\n' ? "\r\n" : "\r";
}

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != kNone;
}

// Names and values that would not read back as this one entry.
bool writable(std::string_view section, std::string_view key, std::string_view value) {
  if (has_line_break_or_nul(section) || has_line_break_or_nul(key) || has_line_break_or_nul(value))
    return false;
  std::string_view name = trim(key);
  return !name.empty() && name.find('=') == kNone && name.front() != ';' && name.front() != '[';
}

// The file's bytes with the entry set; `section`, `key` and `value` in the file's encoding.
std::string with_entry(std::string_view bytes, std::string_view section, std::string_view key,
                       std::string_view value) {
  Location where = locate(bytes, section, key);
  std::string out;
  out.reserve(bytes.size() + section.size() + key.size() + value.size() + 8);
  if (where.entry_found) {
    out.append(bytes.substr(0, where.value_begin));
    out.append(value);
    out.append(bytes.substr(where.value_end));
    return out;
  }

  std::string_view line_end = line_end_of(bytes);
  std::string entry = std::string(key) + "=" + std::string(value);
  if (where.section_found) {
    const Line& after = where.last_line_of_section;
    out.append(bytes.substr(0, after.next));
    if (after.terminated) {
      out.append(entry);
      out.append(line_end);
    } else {
      out.append(line_end);  // the file's last line had no line end of its own
      out.append(entry);
    }
    out.append(bytes.substr(after.next));
    return out;
  }

  out.append(bytes);
  bool open_last_line =
      bytes.size() > content_start(bytes) && bytes.back() != '\n' && bytes.back() != '\r';
  if (open_last_line) out.append(line_end);
  out.append("[").append(section).append("]").append(line_end);
  out.append(entry).append(line_end);
  return out;
}

// The file of the IniFileBatch alive, as the batch has it in memory.
struct BatchedFile {
  std::string path;
  std::optional<std::string> bytes;  // nullopt: the file is missing and nothing was set
  bool changed = false;
};
std::optional<BatchedFile> batch;

bool batched(std::string_view win_path) {
  return batch && !win_path.empty() && batch->path == win_path;
}

// The file's bytes; nullopt when it is missing. A file that is there but cannot be read throws:
// taking it for a missing one would hand out defaults in place of the values it holds.
std::optional<std::string> contents(std::string_view win_path) {
  if (batched(win_path)) return batch->bytes;
  if (win_path.empty()) return std::nullopt;
  return read_file(win_path);
}

// Replaces the file's bytes: the batch's copy when the file is batched, else the file itself.
bool replace_contents(std::string_view win_path, const std::string& updated) {
  if (batched(win_path)) {
    if (batch->bytes != updated) {
      batch->bytes = updated;
      batch->changed = true;
    }
    return true;
  }
  try {
    write_file_atomic(win_path, updated);
  } catch (const Failure&) {
    return false;
  }
  return true;
}

}  // namespace

IniFileBatch::IniFileBatch(std::string win_path) {
  // A second batch would take the first one's copy away before it is written.
  if (batch) throw std::logic_error("an IniFileBatch is already open for " + batch->path);
  std::optional<std::string> bytes;
  if (!win_path.empty()) bytes = read_file(win_path);
  batch = BatchedFile{std::move(win_path), std::move(bytes)};
}

IniFileBatch::~IniFileBatch() {
  try {
    commit();
  } catch (...) {
    // A destructor must not throw; commit reports a refusal by its result only.
  }
  batch.reset();
}

bool IniFileBatch::commit() {
  if (!batch->changed) return true;
  batch->changed = false;
  try {
    write_file_atomic(batch->path, *batch->bytes);
  } catch (const Failure&) {
    return false;
  }
  return true;
}

std::optional<std::string> read_ini_value(std::string_view win_path, std::string_view section,
                                          std::string_view key) {
  std::optional<std::string> bytes = contents(win_path);
  if (!bytes) return std::nullopt;
  bool utf8 = bytes->starts_with(kUtf8Bom);
  Location where =
      locate(*bytes, to_file_encoding(trim(section), utf8), to_file_encoding(trim(key), utf8));
  if (!where.entry_found) return std::nullopt;

  std::string_view value =
      std::string_view(*bytes).substr(where.value_begin, where.value_end - where.value_begin);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return utf8 ? std::string(value) : cp1252_to_utf8(value);
}

bool write_ini_value(std::string_view win_path, std::string_view section, std::string_view key,
                     std::string_view value) {
  return write_ini_values(win_path, section, {{std::string(key), std::string(value)}});
}

bool write_ini_values(std::string_view win_path, std::string_view section,
                      const std::vector<IniEntry>& entries) {
  if (win_path.empty()) return false;
  for (const auto& [key, value] : entries) {
    if (!writable(section, key, value)) return false;
  }
  std::optional<std::string> bytes;
  try {
    bytes = contents(win_path);
  } catch (const Failure&) {
    return false;  // never replace a file whose contents we could not see
  }
  std::string updated = bytes.value_or("");
  // A UTF-16 file (Windows can write those too) is not ours to change: an added line in single
  // bytes would make it unreadable.
  if (updated.starts_with("\xFF\xFE") || updated.starts_with("\xFE\xFF")) return false;
  bool utf8 = updated.starts_with(kUtf8Bom);
  for (const auto& [key, value] : entries) {
    updated = with_entry(updated, to_file_encoding(trim(section), utf8),
                         to_file_encoding(trim(key), utf8), to_file_encoding(value, utf8));
  }
  return replace_contents(win_path, updated);
}

}  // namespace quendrel
