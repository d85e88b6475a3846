/*
 * Turns an exit status that a run of the program ended with back into the few words the batch's
 * table shows for it.
 */
#include "platform/exit_status.h"

namespace quendrel {

std::string exit_status_meaning(int status) {
  switch (status) {
    case exitstatus::kDone:
      return "done";
    case exitstatus::kEnded:
      return "ended early";
    case exitstatus::kCancelled:
      return "cancelled";
    case exitstatus::kDoneWithFailures:
      return "done, failures reported";
    case exitstatus::kCannotStart:
      return "could not start";
    default:
      // Above 128 is a signal's death, so 137 reads as killed by signal 9; exactly 128, and any
      // other unlisted status, reads as unknown.
      if (status > exitstatus::kKilledBySignal)
        return "killed by signal " + std::to_string(status - exitstatus::kKilledBySignal);
      return "unknown status";
  }
}

}  // namespace quendrel
