#include "platform/clock.h"

#include <thread>

namespace quendrel {

namespace {

Clock*& current_clock() {
  static SystemClock system;
  static Clock* current = &system;
  return current;
}

}  // namespace

std::time_t SystemClock::now() const {
  // Read through the C library's clock_gettime, which the tests' preload library can stand in
  // for in a run of the built program.
  struct timespec wall {};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  return wall.tv_sec;
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::steady_clock::duration duration) {
  std::this_thread::sleep_for(duration);
}

void FakeClock::advance(std::chrono::steady_clock::duration duration) {
  steady_ += duration;
  wall_fraction_ += duration;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wall_fraction_);
  wall_ += static_cast<std::time_t>(whole.count());
  wall_fraction_ -= whole;
}

void FakeClock::sleep_for(std::chrono::steady_clock::duration duration) {
  advance(duration);
  if (on_sleep_) on_sleep_();
}

Clock& clock() { return *current_clock(); }

ScopedClock::ScopedClock(Clock& clock) : previous_(current_clock()) { current_clock() = &clock; }

ScopedClock::~ScopedClock() { current_clock() = previous_; }

}  // namespace quendrel
