// What a power cut may leave of a run's files. A run of the built program is recorded at the
// system-call level (strace) as the list of changes it made to one folder tree (a drive); from
// the tree as it was before the run, the states a crash may leave are rebuilt in memory and
// written out one at a time for a test to look at.
//
//   FileTree before = FileTree::read_from(drive);
//   Recording run = record_run(start, drive, before, trace_file);  // the run's changes, in order
//   Replayer replayer(before, run.changes);
//   for (const CrashState& s : crash_states(run.changes, 2)) {
//     FileTree state = replayer.state(s);                 // identical states: the same hash()
//     state.write_to(scratch);
//   }
//
// The model of the disk: a change is a file's data written or cut (it belongs to the file), or a
// name made, renamed, linked or removed in a folder (it belongs to the folder, to both folders of
// a rename). An fsync or fdatasync of a file or folder makes every earlier change that belongs to
// it durable. A crash keeps every durable change and may lose any of the others, each on its own:
// a folder may keep a later rename and lose an earlier mkdir, a file may keep a later write and
// lose an earlier one. A single write or rename is whole or lost, never torn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/program_process.h"

namespace reliability::crash {

namespace fs = std::filesystem;

// One file, folder or symbolic link. Nodes are never changed once in a tree: a change makes a new
// node, so that trees share what they have in common.
struct Node {
  enum class Kind { File, Folder, Link };
  Kind kind = Kind::File;
  std::string bytes;                   // a file's contents, a link's target
  std::map<std::string, int> entries;  // a folder's names and the nodes they name
  // A hash of kind and bytes, made once (a node does not change).
  uint64_t content_hash() const;

 private:
  friend class FileTree;
  mutable uint64_t hash_ = 0;
  mutable bool hashed_ = false;
};

// A folder tree: nodes by number, node 0 the top folder. A node no name reaches is not in it.
class FileTree {
 public:
  // Every file, folder and link below `root`, as they are.
  static FileTree read_from(const fs::path& root);
  // Writes the tree into `root`, an empty folder.
  void write_to(const fs::path& root) const;
  // Identical trees (names, kinds, bytes) have the same hash.
  uint64_t hash() const;

  // The node a path below the top folder names ("HMI/Line1/a.ini"), without following links;
  // -1 when none does.
  int find(const std::string& relative) const;
  const Node* node(int id) const;
  // The file's bytes and whether it is there.
  bool file(const std::string& relative, std::string& bytes) const;
  // The names below a folder path, each with its node's kind; empty when it is no folder.
  std::vector<std::string> names_in(const std::string& relative) const;

  // Changes, for the replay: each makes a new node where it changes one.
  Node& change(int id);
  int size() const { return static_cast<int>(nodes_.size()); }
  void resize(int size);

 private:
  std::vector<std::shared_ptr<const Node>> nodes_;
};

// One change a run made to the tree, the way the file system sees it.
struct Change {
  enum class Kind { Create, MakeFolder, Write, Truncate, Rename, Link, Remove, Flush };
  Kind kind = Kind::Write;
  int node = -1;    // Create, MakeFolder: the new node; Write, Truncate, Flush: the one changed
  int folder = -1;  // Create, MakeFolder, Remove: the folder; Rename, Link: the source's folder
  std::string name;
  int to_folder = -1;  // Rename, Link: the target's folder and name
  std::string to_name;
  uint64_t offset = 0;       // Write: where; Truncate: the new size
  std::string data;          // Write: the bytes
  bool flushes_all = false;  // Flush: a sync() of the whole file system
  std::string path;          // the path the change names below the top folder (the target's)
  std::string call;          // the system call, for the reports ("pwrite64", "rename" ...)
};

// The folders and files a change belongs to (whose flush makes it durable); none for a flush.
std::vector<int> owners(const Change& change);

// A run recorded: how it ended, what it changed below the top folder in order, and the tree all
// its changes give.
struct Recording {
  testing_support::ProcessRun run;
  std::vector<Change> changes;
  FileTree after;
  std::vector<std::string> faults;  // calls the replay cannot follow; the recording is void
};

// Runs `start` under strace (every process it starts too) and reads what it changed below `root`
// into changes of the tree `before` (root as it is before the run). `trace_file` is where strace
// writes; it is left for a look after a failure.
Recording record_run(const testing_support::ProcessStart& start, const fs::path& root,
                     const FileTree& before, const fs::path& trace_file);

// A moment a crash may stop a run at, and what the disk loses.
struct CrashState {
  size_t done = 0;           // the first `done` changes were made ...
  std::vector<size_t> lost;  // ... and these of them are lost (not durable when it stopped)
};

// Every crash state of a list of changes under the two models:
//   (a) the first k changes made, for every k from 0 to all;
//   (b) for every k, any combination of at most `most_lost` of the first k changes that are not
//       durable at k lost, and all of them lost at once.
std::vector<CrashState> crash_states(const std::vector<Change>& changes, int most_lost);

// "after 12 of 60 changes, lost: #7 rename HMI/Line1/Quendrel/Quendrel.mdb".
std::string describe(const CrashState& state, const std::vector<Change>& changes);

// Builds the trees of crash states from the tree before the run, each from the nearest tree of
// the first k changes, which it keeps.
class Replayer {
 public:
  Replayer(const FileTree& before, const std::vector<Change>& changes);
  FileTree state(const CrashState& state) const;

 private:
  const std::vector<Change>& changes_;
  std::vector<FileTree> made_;  // made_[k]: the tree after the first k changes
};

// Makes one change in a tree; a change whose name or folder the tree does not have is left out,
// as a file system whose earlier change was lost would fail it.
void apply(FileTree& tree, const Change& change);

}  // namespace reliability::crash
