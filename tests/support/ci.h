// Whether the tests run in continuous integration (CI=true, as CI services set it). There every
// tool scripts/install-deps installs is present, so a test that finds one missing fails instead
// of skipping.
#pragma once

#include <cstdlib>
#include <string_view>

namespace testing_support {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace testing_support
