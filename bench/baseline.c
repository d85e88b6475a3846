/* The baseline run on a benchmark project (bench/make_project), as lean as a skilled engineer
 * would write it: one sqlite3 shell process runs the set-based transformation of
 * bench/baseline.sql on the component source database (this program keeps the component
 * database in the History folder before, as the run found it) and replaces the component
 * database by a copy of the source the way the program does
 * (a temporary file beside it, copied by the kernel, flushed, renamed over, the folder flushed)
 * and gives the source file its last-write time back. No other process is started.
 *
 *   baseline BASELINE_SQL COMPONENT_FOLDER
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void check(int ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "baseline: %s: %s\n", what, strerror(errno));
  exit(1);
}

/* sqlite3 Quendrel_Source.mdb < script */
static void run_script(const char* script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script, O_RDONLY, 0);
  char* argv[] = {"sqlite3", "Quendrel_Source.mdb", NULL};
  pid_t pid;
  errno = posix_spawnp(&pid, "sqlite3", &actions, NULL, argv, environ);
  check(errno == 0, "sqlite3");
  posix_spawn_file_actions_destroy(&actions);
  int status;
  check(waitpid(pid, &status, 0) == pid, "sqlite3");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "baseline: sqlite3 failed\n");
    exit(1);
  }
}

/* Copies `from` to the new file `temp` (by the kernel) and flushes it. */
static void copy_flushed(const char* from, const char* temp) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  check(in >= 0, from);
  struct stat st;
  check(fstat(in, &st) == 0, from);
  int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  check(out >= 0, temp);
  ssize_t got;
  while ((got = copy_file_range(in, NULL, out, NULL, (size_t)st.st_size, 0)) > 0) {
  }
  check(got == 0, temp);
  check(fsync(out) == 0, temp);
  check(close(out) == 0, temp);
  close(in);
}

static void sync_folder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(fd >= 0 && fsync(fd) == 0, folder);
  close(fd);
}

/* Quendrel.mdb kept in History/ as a new file named by the UTC time, as the program keeps the
 * database it replaces: a temporary file there, flushed, the folder flushed, the file given its
 * name (never over one there), the folder flushed again. */
static void keep_in_history(void) {
  if (mkdir("History", 0777) != 0) check(errno == EEXIST, "History");
  char stamp[32];
  time_t now = time(NULL);
  struct tm utc;
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  char temp[64];
  snprintf(temp, sizeof temp, "History/%s.tmp", stamp);
  copy_flushed("Quendrel.mdb", temp);
  sync_folder("History");
  for (int sequence = 1;; ++sequence) {
    char name[64];
    if (sequence == 1)
      snprintf(name, sizeof name, "History/%s.mdb", stamp);
    else
      snprintf(name, sizeof name, "History/%s-%02d.mdb", stamp, sequence);
    if (link(temp, name) == 0) break;
    check(errno == EEXIST && sequence < 99, name);
  }
  check(unlink(temp) == 0, temp);
  sync_folder("History");
}

/* Quendrel.mdb replaced by a copy of Quendrel_Source.mdb, atomically and durably. */
static void replace_component(void) {
  unlink("Quendrel.mdb.tmp"); /* one a stopped run left */
  copy_flushed("Quendrel_Source.mdb", "Quendrel.mdb.tmp");
  check(rename("Quendrel.mdb.tmp", "Quendrel.mdb") == 0, "Quendrel.mdb");
  sync_folder(".");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: baseline BASELINE_SQL COMPONENT_FOLDER\n");
    return 2;
  }
  const char* script = realpath(argv[1], NULL);
  check(script != NULL, argv[1]);
  check(chdir(argv[2]) == 0, argv[2]);
  struct stat source;
  check(stat("Quendrel_Source.mdb", &source) == 0, "Quendrel_Source.mdb");
  /* Kept as the run found it: the script switches the old names in the file itself. */
  keep_in_history();
  run_script(script);
  replace_component();
  struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  check(utimensat(AT_FDCWD, "Quendrel_Source.mdb", times, 0) == 0, "Quendrel_Source.mdb");
  return 0;
}
