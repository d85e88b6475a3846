// Catches the Failure a piece of code throws, so a test can look at its number, source and
// description. A test fails when nothing (or something else) is thrown.
#pragma once

#include <gtest/gtest.h>

#include "platform/failure.h"

namespace testing_support {

template <class Work>
Failure failure_of(Work&& work) {
  try {
    work();
  } catch (const Failure& failure) {
    return failure;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "expected a Failure, got: " << other.what();
    return Failure(-1, "", other.what());
  }
  ADD_FAILURE() << "expected a Failure, nothing was thrown";
  return Failure(-1, "", "");
}

}  // namespace testing_support
