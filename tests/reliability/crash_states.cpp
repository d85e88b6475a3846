/*
 * Replays a strace recording of a program run onto an in-memory copy of a folder tree, and from
 * the replayed changes lists the states a crash could leave behind. record_run runs the program
 * under strace. TraceReader then parses the trace line by line, follows descriptors per process,
 * and turns the calls that touch the recorded tree into Changes, applying each one to its own
 * FileTree as it goes. crash_states uses the Flush changes to work out which changes can still be
 * lost after each prefix, and lists prefix-plus-loss combinations. Replayer keeps the tree after
 * each prefix and builds any such state. FileTree holds its nodes through shared pointers and
 * copies a node only when it changes while shared, so the many trees share unchanged content.
 */
#include "reliability/crash_states.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

namespace reliability::crash {
namespace {

// Where Debian's package (scripts/install-deps) puts strace.
const char* kStrace = "/usr/bin/strace";
// The calls that change files, the ones that flush them, and those that say where a descriptor
// writes (open, dup, lseek, close).
const char* kTracedCalls =
    "-etrace=open,openat,openat2,creat,close,dup,dup2,dup3,lseek,write,pwrite64,writev,pwritev,"
    "pwritev2,ftruncate,truncate,rename,renameat,renameat2,link,linkat,unlink,unlinkat,rmdir,"
    "mkdir,mkdirat,fsync,fdatasync,sync,syncfs,symlink,symlinkat,fallocate,copy_file_range,"
    "sendfile,mknod,mknodat";
// The longest write the trace shows whole; a longer one is a fault of the recording.
const char* kLongestString = "-s8388608";

// Folds the eight bytes of value into hash, lowest byte first, so kinds, contents and names can be
// chained into one running tree hash.
uint64_t mix(uint64_t hash, uint64_t value) {
  // FNV-1a over the eight bytes of the value.
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xff;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// std::hash of a string is implementation-defined, so tree hashes are comparable only within one
// build.
uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// ---- the trace's text -------------------------------------------------------------------

// One system call of the trace: `1234 name(arg, arg) = result`.
struct Call {
  // The trace's first word, kept as text; together with a descriptor number it keys the descriptor
  // table.
  std::string pid;
  std::string name;
  // Each argument as strace printed it, with quotes and annotations, e.g. {"AT_FDCWD</home>",
  // "\"a\"", "O_RDONLY"}.
  std::vector<std::string> args;
  // Everything after " = ", e.g. "3</home/a>" for an open; a leading '-' or '?' makes read skip
  // the call.
  std::string result;
};

// The -1 lets unescape tell a real \xNN escape from a backslash followed by other text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an escaped text (strace -xx writes every byte as \xNN).
std::string unescape(std::string_view text) {
  std::string out;
  // With -xx each byte takes four characters, so a quarter of the input length is the usual output
  // size.
  out.reserve(text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that is the last character has nothing to escape and is copied as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    // Both digits must be valid, else the x and the digits are copied as plain text; e.g.
    // "\x41\x42" gives "AB".
    if (c == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'r') {
      out += '\r';
    } else {
      // Any other escaped character, such as a quote or a backslash, stands for itself.
      out += c;
    }
  }
  return out;
}

// The text of a quoted argument; nullopt when it is none or was cut short ("..."...).
std::optional<std::string> quoted(const std::string& arg) {
  // A text strace cut short ends in "...", so its last character is a dot, not a quote, and the
  // check fails.
  if (arg.size() < 2 || arg.front() != '"' || arg.back() != '"') return std::nullopt;
  return unescape(std::string_view(arg).substr(1, arg.size() - 2));
}

// The path strace shows for a descriptor ("5</a/b>"), without " (deleted)"; empty when none.
std::string annotated_path(const std::string& arg, bool* deleted = nullptr) {
  // Taking the first '<' and the last '>' keeps paths that contain angle brackets whole.
  size_t open = arg.find('<');
  size_t close = arg.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  std::string path = unescape(std::string_view(arg).substr(open + 1, close - open - 1));
  const std::string mark = " (deleted)";
  // The path must be longer than the mark, so a path that is nothing but " (deleted)" is kept as
  // it stands.
  bool gone = path.size() > mark.size() && path.ends_with(mark);
  if (deleted != nullptr) *deleted = gone;
  if (gone) path.resize(path.size() - mark.size());
  return path;
}

// stoll stops at the first character that is not part of the number, so "5</a/b>" gives 5 and "-1
// ENOENT" gives -1; text with no number also gives -1.
long long number(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return -1;
  }
}

// Splits `name(a, b, c) = result` at the commas outside quotes and brackets.
bool parse_call(const std::string& pid, const std::string& rest, Call& call) {
  size_t open = rest.find('(');
  if (open == std::string::npos) return false;
  call.pid = pid;
  call.name = rest.substr(0, open);
  call.args.clear();
  // depth counts brackets and descriptor annotations opened inside the list, so commas inside
  // "5</a,b>" or a buffer list do not split arguments.
  int depth = 0;
  bool in_quotes = false;
  std::string current;
  size_t i = open + 1;
  for (; i < rest.size(); ++i) {
    char c = rest[i];
    if (in_quotes) {
      current += c;
      // Inside quotes an escaped character is copied together with its backslash, so an escaped
      // quote does not end the string.
      if (c == '\\' && i + 1 < rest.size()) {
        current += rest[++i];
      } else if (c == '"') {
        in_quotes = false;
      }
      continue;
    }
    if (c == '"') {
      in_quotes = true;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ']' || c == '}' || c == '>') {
      --depth;
    } else if (c == ')') {
      // The parenthesis that closes the list stops the loop with i on it, so the search for the
      // result starts after the arguments.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      call.args.push_back(current);
      current.clear();
      // The space strace puts after each comma is skipped, so arguments carry no leading blank.
      if (i + 1 < rest.size() && rest[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // An empty list, as in sync(), yields no arguments rather than one empty argument.
  if (!current.empty()) call.args.push_back(current);
  size_t equals = rest.find(" = ", i);
  // A line cut off before its result has no " = " after the arguments and is rejected.
  if (equals == std::string::npos) return false;
  call.result = rest.substr(equals + 3);
  return true;
}

// A change of `kind` to the node (or in the folder) at `path`, by the call `call`.
Change change_of(Change::Kind kind, const std::string& path, const std::string& call, int node = -1,
                 uint64_t offset = 0) {
  Change change;
  change.kind = kind;
  change.path = path;
  change.call = call;
  change.node = node;
  change.offset = offset;
  return change;
}

// ---- the replay of a trace --------------------------------------------------------------

// Where a descriptor writes: shared by its duplicates, as the open file is.
struct OpenFile {
  int node = -1;  // -1: a file outside the recorded tree
  // Where the next plain write lands; duplicated descriptors hold the same OpenFile, so a write
  // through one moves the other's position too.
  uint64_t offset = 0;
  bool offset_known = true;  // false for a descriptor the trace did not see opened
  // Set from O_APPEND at open; such writes go to the current end of the file in the replayed tree.
  bool append = false;
  std::string path;
};

// Turns a strace output file into Changes below one root. It applies each Change to its own tree
// as it records it, so later calls find the files that earlier calls made.
class TraceReader {
 public:
  // root_ is compared as a plain text prefix, so it must be spelled the way strace prints paths;
  // tree_ starts as a copy that shares the nodes of before.
  TraceReader(const fs::path& root, const FileTree& before) : root_(root.string()), tree_(before) {}

  void read(const fs::path& trace_file) {
    std::ifstream in(trace_file);
    // With -f, a call may be printed in two parts when another process's line comes between them;
    // the first part waits here under its pid.
    std::map<std::string, std::string> unfinished;  // process -> the start of its call
    std::string line;
    while (std::getline(in, line)) {
      size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      std::string pid = line.substr(0, space);
      std::string rest = line.substr(space + 1);
      while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
      const std::string cut = " <unfinished ...>";
      if (rest.ends_with(cut)) {
        unfinished[pid] = rest.substr(0, rest.size() - cut.size());
        continue;
      }
      // The resumed part "<... name resumed> rest" is joined to its start by dropping everything
      // up to and including "resumed>", which is 8 characters long.
      if (rest.starts_with("<... ")) {
        size_t resumed = rest.find("resumed>");
        auto start = unfinished.find(pid);
        if (resumed == std::string::npos || start == unfinished.end()) {
          // Only the first 200 characters are kept, so a long write does not flood the fault list.
          fault("a resumed call without its start: " + line.substr(0, 200));
          continue;
        }
        rest = start->second + rest.substr(resumed + 8);
        unfinished.erase(start);
      }
      Call call;
      if (!parse_call(pid, rest, call)) continue;
      // A failed call changed nothing, so it is left out.
      if (call.result.starts_with("-") || call.result.starts_with("?")) continue;  // failed
      follow(call);
    }
  }

  // The recorded changes in trace order, each one already applied to tree_.
  std::vector<Change> changes;
  std::vector<std::string> faults;
  // After read, this is the tree as the recorded changes left it.
  const FileTree& tree() const { return tree_; }

 private:
  void fault(const std::string& text) { faults.push_back(text); }

  // The path below the recorded tree, or nullopt for one outside it.
  std::optional<std::string> below(const std::string& path) const {
    // The root itself maps to the empty path, which find resolves to node 0.
    if (path == root_) return std::string();
    // The slash check keeps a sibling such as /t/c2 from counting as below /t/c; root /t/c and
    // path /t/c/a/b give "a/b".
    if (path.size() > root_.size() && path.starts_with(root_) && path[root_.size()] == '/')
      return path.substr(root_.size() + 1);
    return std::nullopt;
  }

  // The absolute path an argument names: itself, or relative to the folder of the descriptor
  // before it (openat and the like), or to the process's current folder.
  std::string absolute(const Call& call, const std::string& path_arg,
                       const std::string* folder_arg) {
    std::string path = quoted(path_arg).value_or("");
    if (!path.empty() && path.front() == '/') return path;
    std::string folder;
    // For the *at calls, the descriptor argument carries its folder as an annotation, e.g.
    // AT_FDCWD</home> or 5</t/c/dir>.
    if (folder_arg != nullptr) folder = annotated_path(*folder_arg);
    // Without such an argument, the process's last seen current folder is used.
    if (folder.empty()) folder = cwd_[call.pid];
    if (folder.empty()) {
      fault("a relative path whose folder is not known: " + call.name + " " + path);
      // The relative path comes back unchanged; below rejects it, so apart from the fault the call
      // is ignored.
      return path;
    }
    return folder + "/" + path;
  }

  void note_cwd(const Call& call) {
    for (const std::string& arg : call.args) {
      // chdir is not traced, so the AT_FDCWD annotations are the only source of a process's
      // current folder.
      if (arg.starts_with("AT_FDCWD<")) cwd_[call.pid] = annotated_path(arg);
    }
  }

  // Splits a path below the tree into its folder's node and its name; false when the folder is
  // not there.
  bool folder_and_name(const std::string& relative, int& folder, std::string& name) const {
    // E.g. "a/b/c" gives the node of "a/b" and the name "c"; a name without a slash lives in node
    // 0.
    size_t slash = relative.rfind('/');
    folder = tree_.find(slash == std::string::npos ? "" : relative.substr(0, slash));
    name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const Node* node = tree_.node(folder);
    return node != nullptr && node->kind == Node::Kind::Folder;
  }

  void add(Change change) {
    // Applying before recording keeps tree_ in step with the trace, so the node ids and sizes that
    // later calls read already include this change.
    apply(tree_, change);
    changes.push_back(std::move(change));
  }

  std::shared_ptr<OpenFile> descriptor(const Call& call, size_t arg) {
    // nullptr only when the call lacks the argument; the callers then do nothing.
    if (arg >= call.args.size()) return nullptr;
    auto it = fds_.find({call.pid, number(call.args[arg])});
    if (it != fds_.end()) return it->second;
    // A descriptor the trace did not see opened (inherited by a child): found by its path.
    bool deleted = false;
    std::string path = annotated_path(call.args[arg], &deleted);
    auto file = std::make_shared<OpenFile>();
    // A descriptor outside the tree keeps node -1, so its writes are dropped; one inside gets its
    // node but no known offset, which write_file reports when a plain write depends on it.
    if (std::optional<std::string> inside = below(path)) {
      if (deleted) {
        fault("a removed file written through a descriptor not seen opened: " + call.name);
      } else {
        file->node = tree_.find(*inside);
        file->path = *inside;
        file->offset_known = false;
      }
    }
    return file;
  }

  void open_file(const Call& call) {
    // The result carries the new descriptor and the opened file's resolved path, e.g. "3</t/c/a>",
    // so the path arguments need not be resolved here.
    long long fd = number(call.result);
    std::string flags;
    // All arguments are joined and searched for flag names, which covers open, openat and openat2
    // without knowing which argument holds the flags.
    for (const std::string& arg : call.args) flags += arg + " ";
    if (call.name == "creat") flags += "O_CREAT O_TRUNC";
    auto file = std::make_shared<OpenFile>();
    file->append = flags.find("O_APPEND") != std::string::npos;
    // The descriptor is registered even for a file outside the tree, so later writes through it
    // are recognised and skipped.
    fds_[{call.pid, fd}] = file;
    std::optional<std::string> inside = below(annotated_path(call.result));
    if (!inside) return;
    file->path = *inside;
    file->node = tree_.find(*inside);
    // A missing file opened with O_CREAT is new; the next free node id becomes its node, and apply
    // grows the node table to reach it.
    if (file->node < 0 && flags.find("O_CREAT") != std::string::npos) {
      Change c = change_of(Change::Kind::Create, *inside, call.name);
      if (!folder_and_name(*inside, c.folder, c.name)) {
        fault("a file made in a folder the replay does not know: " + *inside);
        return;
      }
      c.node = tree_.size();
      file->node = c.node;
      add(c);
    } else if (file->node >= 0 && flags.find("O_TRUNC") != std::string::npos &&
               !tree_.node(file->node)->bytes.empty()) {
      // Truncating an empty file changes nothing, so that case adds no Change and no extra crash
      // states.
      add(change_of(Change::Kind::Truncate, *inside, call.name, file->node, 0));
    }
  }

  void write_file(const Call& call, const std::shared_ptr<OpenFile>& file, std::string data,
                  std::optional<uint64_t> at) {
    // The result is the count actually written, and only those bytes reached the file: a result of
    // 2 for "abcd" keeps "ab".
    long long written = number(call.result);
    if (written < 0 || file == nullptr) return;
    data.resize(std::min<size_t>(data.size(), static_cast<size_t>(written)));
    // pwrite-style calls pass their own offset in at and leave the descriptor's position alone; a
    // plain write uses the shared position and then moves it.
    uint64_t offset = at.value_or(file->offset);
    // For O_APPEND the position is the replayed file's current size: a 10-byte file takes the next
    // write at offset 10.
    if (!at && file->append && file->node >= 0) offset = tree_.node(file->node)->bytes.size();
    if (!at) file->offset = offset + data.size();
    // The position moves even for a file outside the tree; only after that is the write dropped.
    if (file->node < 0) return;
    if (!at && !file->offset_known) fault("a write at an unknown position: " + file->path);
    Change c = change_of(Change::Kind::Write, file->path, call.name, file->node, offset);
    c.data = std::move(data);
    add(std::move(c));
  }

  // The bytes of an argument that lists buffers ([{iov_base="..", iov_len=2}, ...]).
  std::string buffers(const std::string& arg) {
    std::string out;
    // Every iov_base=" starts one buffer; the buffers are joined in list order.
    for (size_t at = arg.find("iov_base=\""); at != std::string::npos;
         at = arg.find("iov_base=\"", at + 1)) {
      // at + 9 points at the opening quote, just past "iov_base=".
      size_t start = at + 9;
      size_t end = start + 1;
      while (end < arg.size() && arg[end] != '"') end += arg[end] == '\\' ? 2 : 1;
      std::optional<std::string> bytes = quoted(arg.substr(start, end - start + 1));
      // quoted fails when no closing quote was found before the argument ended; that buffer then
      // adds nothing.
      if (!bytes) fault("a buffer cut short in the trace");
      out += bytes.value_or("");
    }
    return out;
  }

  void name_change(const Call& call, Change::Kind kind, const std::string& path) {
    std::optional<std::string> inside = below(path);
    if (!inside) return;
    Change c = change_of(kind, *inside, call.name);
    if (!folder_and_name(*inside, c.folder, c.name)) {
      fault(call.name + " in a folder the replay does not know: " + *inside);
      return;
    }
    // A new folder takes the next free node id; a removal needs no id because it only drops the
    // name from its folder.
    if (kind == Change::Kind::MakeFolder) c.node = tree_.size();
    add(c);
  }

  void two_names(const Call& call, Change::Kind kind, const std::string& from,
                 const std::string& to) {
    std::optional<std::string> source = below(from);
    std::optional<std::string> target = below(to);
    // A move wholly outside the tree is ignored; one across its edge would bring in or take out
    // content the replay does not have, so it is only reported.
    if (!source && !target) return;
    if (!source || !target) {
      fault(call.name + " across the recorded tree's edge: " + from + " -> " + to);
      return;
    }
    // The change is labelled with the target path; folder and name come from the source, to_folder
    // and to_name from the target.
    Change c = change_of(kind, *target, call.name);
    if (!folder_and_name(*source, c.folder, c.name) ||
        !folder_and_name(*target, c.to_folder, c.to_name)) {
      fault(call.name + " in a folder the replay does not know: " + *source);
      return;
    }
    add(c);
  }

  void follow(const Call& call) {
    // Runs first, so the call's own AT_FDCWD argument is known when absolute resolves its paths.
    note_cwd(call);
    const std::string& n = call.name;
    const auto& a = call.args;
    if (n == "open" || n == "openat" || n == "openat2" || n == "creat") {
      open_file(call);
    } else if (n == "close" && !a.empty()) {
      fds_.erase({call.pid, number(a[0])});
    } else if ((n == "dup" || n == "dup2" || n == "dup3") && !a.empty()) {
      // The new descriptor shares the old one's OpenFile, and with it the position.
      fds_[{call.pid, number(call.result)}] = descriptor(call, 0);
    } else if (n == "lseek") {
      if (std::shared_ptr<OpenFile> file = descriptor(call, 0)) {
        // lseek returns the new position, and this also gives a known position to a descriptor
        // inherited without one.
        file->offset = static_cast<uint64_t>(number(call.result));
        file->offset_known = true;
      }
    } else if (n == "write" && a.size() >= 2) {
      std::optional<std::string> data = quoted(a[1]);
      if (!data) fault("a write cut short in the trace");
      write_file(call, descriptor(call, 0), data.value_or(""), std::nullopt);
    } else if (n == "pwrite64" && a.size() >= 4) {
      std::optional<std::string> data = quoted(a[1]);
      if (!data) fault("a write cut short in the trace");
      // pwrite64 takes fd, buffer, count and offset, so the offset is the fourth argument; pwritev
      // follows the same order.
      write_file(call, descriptor(call, 0), data.value_or(""), static_cast<uint64_t>(number(a[3])));
    } else if (n == "writev" && a.size() >= 2) {
      write_file(call, descriptor(call, 0), buffers(a[1]), std::nullopt);
    } else if ((n == "pwritev" || n == "pwritev2") && a.size() >= 4) {
      write_file(call, descriptor(call, 0), buffers(a[1]), static_cast<uint64_t>(number(a[3])));
    } else if (n == "ftruncate" && a.size() >= 2) {
      std::shared_ptr<OpenFile> file = descriptor(call, 0);
      if (file != nullptr && file->node >= 0) {
        add(change_of(Change::Kind::Truncate, file->path, n, file->node,
                      static_cast<uint64_t>(number(a[1]))));
      }
    } else if (n == "truncate" && a.size() >= 2) {
      if (std::optional<std::string> inside = below(absolute(call, a[0], nullptr))) {
        // The path may name nothing in the tree; find then gives -1 and apply ignores the change.
        add(change_of(Change::Kind::Truncate, *inside, n, tree_.find(*inside),
                      static_cast<uint64_t>(number(a[1]))));
      }
    } else if (n == "fsync" || n == "fdatasync") {
      std::shared_ptr<OpenFile> file = descriptor(call, 0);
      // fsync on a folder descriptor names that folder's node, and that is what makes name changes
      // in the folder durable.
      if (file != nullptr && file->node >= 0)
        add(change_of(Change::Kind::Flush, file->path, n, file->node));
    } else if (n == "sync" || n == "syncfs") {
      Change all = change_of(Change::Kind::Flush, "", n);
      all.flushes_all = true;
      add(all);
    } else if ((n == "mkdir" || n == "rmdir" || n == "unlink") && !a.empty()) {
      // unlink and rmdir both become Remove, which drops the name whatever its node is.
      name_change(call, n == "mkdir" ? Change::Kind::MakeFolder : Change::Kind::Remove,
                  absolute(call, a[0], nullptr));
    } else if ((n == "mkdirat" || n == "unlinkat") && a.size() >= 2) {
      name_change(call, n == "mkdirat" ? Change::Kind::MakeFolder : Change::Kind::Remove,
                  absolute(call, a[1], &a[0]));
    } else if ((n == "rename" || n == "link") && a.size() >= 2) {
      two_names(call, n == "rename" ? Change::Kind::Rename : Change::Kind::Link,
                absolute(call, a[0], nullptr), absolute(call, a[1], nullptr));
    } else if ((n == "renameat" || n == "renameat2" || n == "linkat") && a.size() >= 4) {
      // The arguments are old folder, old path, new folder, new path.
      two_names(call, n == "linkat" ? Change::Kind::Link : Change::Kind::Rename,
                absolute(call, a[1], &a[0]), absolute(call, a[3], &a[2]));
    } else {
      // symlink, fallocate, copy_file_range, sendfile, mknod: none of them is expected of a
      // run; inside the tree they would change what the replay cannot follow.
      for (const std::string& arg : a) {
        // A quoted argument is a path given by name; any other argument may be a descriptor
        // annotated with its path.
        std::string path = arg.starts_with("\"") ? quoted(arg).value_or("") : annotated_path(arg);
        if (below(path))
          fault(std::string("a call the replay does not follow: ")
                    .append(n)
                    .append(" ")
                    .append(path));
      }
    }
  }

  std::string root_;
  FileTree tree_;
  // Keyed by pid and descriptor number, because each process has its own table.
  std::map<std::pair<std::string, long long>, std::shared_ptr<OpenFile>> fds_;
  std::map<std::string, std::string> cwd_;
};

}  // namespace

// The value is cached until FileTree::change clears hashed_; mixing in the kind makes an empty
// file and an empty folder hash differently.
uint64_t Node::content_hash() const {
  if (!hashed_) {
    hash_ = mix(text_hash(bytes), static_cast<uint64_t>(kind));
    hashed_ = true;
  }
  return hash_;
}

FileTree FileTree::read_from(const fs::path& root) {
  FileTree tree;
  std::function<int(const fs::path&)> read = [&](const fs::path& path) {
    int id = tree.size();
    // The id is reserved before the children are read, so a folder's id is lower than its
    // children's, and the slot is filled once they are done.
    tree.nodes_.push_back(nullptr);
    auto node = std::make_shared<Node>();
    // symlink_status does not follow links, so a link stays a link, with its target text as its
    // bytes.
    fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      node->kind = Node::Kind::Link;
      node->bytes = fs::read_symlink(path).string();
    } else if (fs::is_directory(status)) {
      node->kind = Node::Kind::Folder;
      for (const fs::directory_entry& entry : fs::directory_iterator(path))
        node->entries[entry.path().filename().string()] = read(entry.path());
    } else {
      // Anything that is not a link or a folder is read as file bytes, in binary, so nothing is
      // translated.
      std::ifstream in(path, std::ios::binary);
      node->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tree.nodes_[static_cast<size_t>(id)] = node;
    return id;
  };
  read(root);
  return tree;
}

void FileTree::write_to(const fs::path& root) const {
  // Writes root's entries into the given folder, which must already exist; entries whose node slot
  // is empty are skipped.
  std::function<void(int, const fs::path&)> write = [&](int id, const fs::path& path) {
    const Node& n = *node(id);
    for (const auto& [name, child] : n.entries) {
      const Node* c = node(child);
      if (c == nullptr) continue;
      fs::path at = path / name;
      if (c->kind == Node::Kind::Folder) {
        fs::create_directory(at);
        write(child, at);
      } else if (c->kind == Node::Kind::Link) {
        fs::create_symlink(c->bytes, at);
      } else {
        std::ofstream(at, std::ios::binary)
            .write(c->bytes.data(), static_cast<std::streamsize>(c->bytes.size()));
      }
    }
  };
  write(0, root);
}

uint64_t FileTree::hash() const {
  // The walk goes by name from node 0, so trees with the same names, kinds and bytes hash alike
  // whatever their node ids.
  std::function<uint64_t(int, uint64_t)> walk = [&](int id, uint64_t h) {
    const Node* n = node(id);
    if (n == nullptr) return h;
    h = mix(h, n->content_hash());
    for (const auto& [name, child] : n->entries) {
      // The name goes in before the child's content and a marker goes in after it, so moving a
      // file between folders changes the hash.
      h = walk(child, mix(h, text_hash(name)));
      h = mix(h, 0x2f);  // the end of a folder
    }
    return h;
  };
  return walk(0, 14695981039346656037ULL);
}

int FileTree::find(const std::string& relative) const {
  int id = 0;
  size_t start = 0;
  while (start < relative.size()) {
    size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash - start);
    start = slash == std::string::npos ? relative.size() : slash + 1;
    // Empty parts are skipped, so "", "/" and "a//b" are accepted; "" yields the root.
    if (part.empty()) continue;
    const Node* n = node(id);
    // A part below a file, or below a missing node, makes the whole path unknown.
    if (n == nullptr || n->kind != Node::Kind::Folder) return -1;
    auto it = n->entries.find(part);
    if (it == n->entries.end()) return -1;
    id = it->second;
  }
  return node(id) != nullptr ? id : -1;
}

const Node* FileTree::node(int id) const {
  // Covers -1 from find, ids past the end, and slots that were never filled.
  if (id < 0 || id >= size()) return nullptr;
  return nodes_[static_cast<size_t>(id)].get();
}

bool FileTree::file(const std::string& relative, std::string& bytes) const {
  const Node* n = node(find(relative));
  // Only a plain file counts; a link or folder at that path gives false and leaves bytes as it
  // was.
  if (n == nullptr || n->kind != Node::Kind::File) return false;
  bytes = n->bytes;
  return true;
}

std::vector<std::string> FileTree::names_in(const std::string& relative) const {
  std::vector<std::string> names;
  const Node* n = node(find(relative));
  if (n == nullptr || n->kind != Node::Kind::Folder) return names;
  for (const auto& entry : n->entries) names.push_back(entry.first);
  return names;
}

Node& FileTree::change(int id) {
  if (id >= size()) resize(id + 1);
  std::shared_ptr<const Node>& slot = nodes_[static_cast<size_t>(id)];
  // A node no other tree shares is changed in place; a shared one is copied first.
  std::shared_ptr<Node> own = slot == nullptr        ? std::make_shared<Node>()
                              : slot.use_count() > 1 ? std::make_shared<Node>(*slot)
                                                     : std::const_pointer_cast<Node>(slot);
  slot = own;
  // The content may be about to change, so content_hash must compute again.
  own->hashed_ = false;
  return *own;
}

void FileTree::resize(int size) {
  // The table never shrinks; new slots stay empty until change fills them.
  if (size > this->size()) nodes_.resize(static_cast<size_t>(size));
}

// The nodes a later fsync must reach before a change survives a crash: the file for data changes,
// and the folder or folders holding the names for creations, removals and moves.
std::vector<int> owners(const Change& change) {
  switch (change.kind) {
    case Change::Kind::Write:
    case Change::Kind::Truncate:
      return {change.node};
    case Change::Kind::Rename:
    case Change::Kind::Link:
      if (change.folder == change.to_folder) return {change.folder};
      return {change.folder, change.to_folder};
    case Change::Kind::Flush:
      return {};
    default:
      return {change.folder};
  }
}

// A change that no longer fits the tree is skipped rather than failing; this happens when an
// earlier change is left out of a crash state.
void apply(FileTree& tree, const Change& change) {
  auto is_folder = [&](int id) {
    const Node* n = tree.node(id);
    return n != nullptr && n->kind == Node::Kind::Folder;
  };
  switch (change.kind) {
    case Change::Kind::Create:
    case Change::Kind::MakeFolder: {
      // Creating over an existing name changes nothing, just as O_CREAT keeps an existing file.
      if (!is_folder(change.folder) || tree.node(change.folder)->entries.count(change.name)) return;
      Node& made = tree.change(change.node);
      // Resets the slot, which may still hold an old node, so the new node starts empty.
      made = Node();
      if (change.kind == Change::Kind::MakeFolder) made.kind = Node::Kind::Folder;
      tree.change(change.folder).entries[change.name] = change.node;
      return;
    }
    case Change::Kind::Write: {
      if (change.node < 0) return;
      Node& file = tree.change(change.node);
      // A write past the end first fills the gap with zero bytes: "abc" with "xy" written at 5
      // becomes "abc\0\0xy".
      if (file.bytes.size() < change.offset + change.data.size())
        file.bytes.resize(change.offset + change.data.size(), '\0');
      file.bytes.replace(change.offset, change.data.size(), change.data);
      return;
    }
    case Change::Kind::Truncate:
      if (change.node >= 0) tree.change(change.node).bytes.resize(change.offset, '\0');
      return;
    case Change::Kind::Rename:
    case Change::Kind::Link: {
      if (!is_folder(change.folder) || !is_folder(change.to_folder)) return;
      const auto& from = tree.node(change.folder)->entries;
      auto it = from.find(change.name);
      if (it == from.end()) return;
      int moved = it->second;
      // A link never replaces an existing name; a rename does, and the node it replaces simply
      // stops being named.
      if (change.kind == Change::Kind::Link &&
          tree.node(change.to_folder)->entries.count(change.to_name))
        return;
      // Erasing before inserting leaves a rename onto its own name with no effect.
      if (change.kind == Change::Kind::Rename)
        tree.change(change.folder).entries.erase(change.name);
      tree.change(change.to_folder).entries[change.to_name] = moved;
      return;
    }
    case Change::Kind::Remove:
      // The node keeps its slot and only stops being reachable, so hash and write_to no longer see
      // it.
      if (is_folder(change.folder) && tree.node(change.folder)->entries.count(change.name))
        tree.change(change.folder).entries.erase(change.name);
      return;
    case Change::Kind::Flush:
      return;
  }
}

Recording record_run(const testing_support::ProcessStart& start, const fs::path& root,
                     const FileTree& before, const fs::path& trace_file) {
  // Runs start under strace with the same variables and replays the trace from before, which
  // should be the tree read from root just before the run.
  testing_support::ProcessStart traced = start;
  traced.program = kStrace;
  // Every process of the run (f), no notes of their start and end (qq), each descriptor shown
  // with its path (y), every byte of a text in hex (xx) and in full (s), no signals.
  traced.arguments = {"-fqqy",        "-xx",
                      kLongestString, "-esignal=none",
                      kTracedCalls,   "-o" + trace_file.string(),
                      "--",           start.program.string()};
  traced.arguments.insert(traced.arguments.end(), start.arguments.begin(), start.arguments.end());
  // LeakSanitizer cannot work in a traced process and ends it; the leaks of a run are the
  // business of the untraced runs.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    traced.variables["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
  Recording recording;
  recording.run = testing_support::run_process(traced);
  // canonical resolves links so that root matches the resolved paths strace prints; it throws when
  // root does not exist.
  TraceReader reader(fs::canonical(root), before);
  reader.read(trace_file);
  recording.changes = std::move(reader.changes);
  recording.faults = std::move(reader.faults);
  // after is the replayed tree, not one read from disk, so it can be compared with
  // FileTree::read_from(root).
  recording.after = reader.tree();
  return recording;
}

std::vector<CrashState> crash_states(const std::vector<Change>& changes, int most_lost) {
  const size_t count = changes.size();
  constexpr size_t kNever = std::numeric_limits<size_t>::max();
  // durable[i]: from which k on change i is durable (every owner flushed after it).
  std::vector<size_t> durable(count, kNever);
  for (size_t i = 0; i < count; ++i) {
    if (changes[i].kind == Change::Kind::Flush) continue;
    size_t at = 0;
    for (int owner : owners(changes[i])) {
      size_t flushed = kNever;
      for (size_t j = i + 1; j < count && flushed == kNever; ++j) {
        const Change& f = changes[j];
        // A flush protects earlier changes only once it has completed, so it counts from done = j
        // + 1: a write at 0 followed by its file's fsync at 1 gives durable[0] = 2.
        if (f.kind == Change::Kind::Flush && (f.flushes_all || f.node == owner)) flushed = j + 1;
      }
      // A move between folders is durable only when both folders have been flushed; an owner that
      // is never flushed leaves kNever.
      at = std::max(at, flushed);
    }
    durable[i] = at;
  }

  std::vector<CrashState> states;
  for (size_t done = 0; done <= count; ++done) {
    states.push_back({done, {}});
    std::vector<size_t> open;  // the changes a crash after `done` changes may lose
    for (size_t i = 0; i < done; ++i) {
      // Only changes still waiting for a flush can be lost; in the example above, done = 1 leaves
      // {0} open and done = 2 leaves none.
      if (changes[i].kind != Change::Kind::Flush && durable[i] > done) open.push_back(i);
    }
    // Every combination of 1 to most_lost of them, the smaller ones first (so that a state that
    // two combinations give is named by the fewest changes lost).
    std::vector<size_t> pick;
    std::function<void(size_t, size_t)> choose = [&](size_t from, size_t size) {
      if (pick.size() == size) {
        states.push_back({done, pick});
        return;
      }
      for (size_t i = from; i < open.size(); ++i) {
        pick.push_back(open[i]);
        choose(i + 1, size);
        pick.pop_back();
      }
    };
    for (int size = 1; size <= most_lost; ++size) choose(0, static_cast<size_t>(size));
    // Beyond the limit, one more state loses every open change at once: 3 open changes with
    // most_lost 2 give 1 + 3 + 3 + 1 = 8 states for that prefix.
    if (static_cast<int>(open.size()) > most_lost) states.push_back({done, open});
  }
  return states;
}

// E.g. "after 3 of 10 changes (the last: write a/b), lost: #2 rename c;" where change numbers
// count from 1.
std::string describe(const CrashState& state, const std::vector<Change>& changes) {
  std::string out =
      "after " + std::to_string(state.done) + " of " + std::to_string(changes.size()) + " changes";
  if (state.done > 0) {
    const Change& last = changes[state.done - 1];
    out += " (the last: " + last.call + " " + last.path + ")";
  }
  if (!state.lost.empty()) out += ", lost:";
  for (size_t i : state.lost)
    out += " #" + std::to_string(i + 1) + " " + changes[i].call + " " + changes[i].path + ";";
  return out;
}

// made_[k] is the tree after the first k changes; each entry is a copy of the previous one that
// shares its nodes, so only the nodes a change touches get copied.
Replayer::Replayer(const FileTree& before, const std::vector<Change>& changes) : changes_(changes) {
  made_.reserve(changes.size() + 1);
  made_.push_back(before);
  for (const Change& change : changes) {
    made_.push_back(made_.back());
    apply(made_.back(), change);
  }
}

FileTree Replayer::state(const CrashState& state) const {
  if (state.lost.empty()) return made_[state.done];
  // Every change before the earliest lost one is kept, so the tree after those changes is the
  // starting point.
  const size_t first = *std::min_element(state.lost.begin(), state.lost.end());
  FileTree tree = made_[first];
  const std::set<size_t> lost(state.lost.begin(), state.lost.end());
  // Done 5 with lost {2, 4} starts from made_[2] and applies only change 3. A write to a file
  // whose creation was lost lands in a node that no folder names, so it does not show.
  for (size_t i = first; i < state.done; ++i) {
    if (!lost.count(i)) apply(tree, changes_[i]);
  }
  return tree;
}

}  // namespace reliability::crash
