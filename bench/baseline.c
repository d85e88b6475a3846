/* The baseline run on a benchmark project (bench/make_project), as lean as a skilled engineer
 * would write it: one sqlite3 shell process runs the set-based transformation of
 * bench/baseline.sql on the component source database, then this program replaces the component
 * database by a copy of it the way the program does (a temporary file beside it, copied by the
 * kernel, flushed, renamed over, the folder flushed) and gives the source file its last-write
 * time back. No other process is started.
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

/* Quendrel.mdb replaced by a copy of Quendrel_Source.mdb, atomically and durably. */
static void replace_component(void) {
  int in = open("Quendrel_Source.mdb", O_RDONLY | O_CLOEXEC);
  check(in >= 0, "Quendrel_Source.mdb");
  struct stat st;
  check(fstat(in, &st) == 0, "Quendrel_Source.mdb");
  int out = open("Quendrel.mdb.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  check(out >= 0, "Quendrel.mdb.tmp");
  ssize_t got;
  while ((got = copy_file_range(in, NULL, out, NULL, (size_t)st.st_size, 0)) > 0) {
  }
  check(got == 0, "Quendrel.mdb.tmp");
  check(fsync(out) == 0, "Quendrel.mdb.tmp");
  check(close(out) == 0, "Quendrel.mdb.tmp");
  close(in);
  check(rename("Quendrel.mdb.tmp", "Quendrel.mdb") == 0, "Quendrel.mdb");
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(folder >= 0 && fsync(folder) == 0, "component folder");
  close(folder);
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
  run_script(script);
  replace_component();
  struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  check(utimensat(AT_FDCWD, "Quendrel_Source.mdb", times, 0) == 0, "Quendrel_Source.mdb");
  return 0;
}
