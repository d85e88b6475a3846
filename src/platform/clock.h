// The clocks the program reads, behind one small interface so that a test can set the time
// instead of waiting for it or masking it:
//  - the wall clock (now): the history's entry names, the takeover report's date;
//  - the monotonic clock (steady_now) and sleeping (sleep_for): waits with a time limit, such as
//    the wait for the run lock.
// The program uses the system's clocks. A test puts a FakeClock in place for its own process
// (ScopedClock); a run of the built program gets its time from the test's preload library
// (tests/reliability/fault_injection.cpp, QUENDREL_FAKE_TIME), never from a setting of its own.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>

namespace quendrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock: seconds since 1970-01-01 00:00:00 UTC.
  virtual std::time_t now() const = 0;
  // A clock that only moves on, for deadlines and waits.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Waits for the duration (on the monotonic clock).
  virtual void sleep_for(std::chrono::steady_clock::duration duration) = 0;
};

// The system's clocks.
class SystemClock : public Clock {
 public:
  std::time_t now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void sleep_for(std::chrono::steady_clock::duration duration) override;
};

// A clock that moves only when told: set() puts the wall clock at a time, advance() moves both
// clocks on, and sleep_for() advances by the duration at once, then calls the hook given to
// on_sleep (what a test lets happen while the program waits).
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::time_t wall = 0) : wall_(wall) {}
  void set(std::time_t wall) { wall_ = wall; }
  void advance(std::chrono::steady_clock::duration duration);
  void on_sleep(std::function<void()> hook) { on_sleep_ = std::move(hook); }

  std::time_t now() const override { return wall_; }
  std::chrono::steady_clock::time_point steady_now() const override { return steady_; }
  void sleep_for(std::chrono::steady_clock::duration duration) override;

 private:
  std::time_t wall_;
  std::chrono::steady_clock::duration wall_fraction_{};
  std::chrono::steady_clock::time_point steady_{};
  std::function<void()> on_sleep_;
};

// The clock the process reads: the system's, unless a ScopedClock has put another in place.
Clock& clock();

// While it lives, clock() is the given clock (which must outlive it); then the one before.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace quendrel
