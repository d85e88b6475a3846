// The guard every procedure wraps around its steps.
//
//   Guard guard("WorkOnMDB");
//   guard.step([&] { ... });   // a Failure is reported as "WorkOnMDB", then the next step runs
//
// A failed step is reported through ErrorSub with the procedure's name; when the answer is "end
// the program", EndProgram runs (ProgramEnd passes every guard). Whatever the failed step would
// have produced is not produced: it is the step's own business to assign results only at its end.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/failure.h"

class Guard {
 public:
  explicit Guard(std::string procedure) : procedure_(std::move(procedure)) {}

  // Runs one step. Returns true when it completed, false when it failed (and was reported and
  // the program goes on).
  template <class Step>
  bool step(Step&& run) {
    try {
      std::forward<Step>(run)();
      return true;
    } catch (const Failure& failure) {
      report(failure);
    } catch (const std::exception& other) {
      report(failure_from(other));
    }
    return false;
  }

  // Runs one step whose failure is skipped without any report.
  template <class Step>
  bool step_unreported(Step&& run) {
    try {
      std::forward<Step>(run)();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // From now on failures are reported as fatal (the dispatcher ends the program).
  void set_fatal(bool fatal) { fatal_ = fatal; }

  const std::string& procedure() const { return procedure_; }

  // Reports a failure under this guard's name, as a failed step would.
  void report(const Failure& failure) const;

 private:
  static Failure failure_from(const std::exception& other);

  std::string procedure_;
  bool fatal_ = false;
};

// Runs a whole procedure body under one guard: a failure anywhere in it is reported with the
// procedure's name, then the procedure returns. For procedures whose steps depend on each other
// so closely that "go on with the next step" means "return".
template <class Body>
bool guarded(const std::string& procedure, Body&& body) {
  return Guard(procedure).step(std::forward<Body>(body));
}
