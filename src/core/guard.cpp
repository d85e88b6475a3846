/*
 * Turns failures into dispatcher reports for Guard: standard exceptions become a Failure with a
 * matching number, and a decision to end the program ends it.
 */
#include "core/guard.h"

#include <new>

#include "core/error_dispatch.h"
#include "platform/process_identity.h"

void Guard::report(const Failure& failure) const {
  // EndProgram throws ProgramEnd, which neither catch clause of Guard::step matches.
  if (ErrorSub(failure.number, failure.source, failure.description, procedure_, fatal_) ==
      kDecisionEndProgram) {
    EndProgram();
  }
}

Failure Guard::failure_from(const std::exception& other) {
  if (dynamic_cast<const std::bad_alloc*>(&other) != nullptr)
    return Failure(errnum::kOutOfMemory, quendrel::program_file_name(), "Out of memory");
  if (dynamic_cast<const std::out_of_range*>(&other) != nullptr)
    return Failure(errnum::kSubscriptOutOfRange, quendrel::program_file_name(),
                   std::string("Subscript out of range: ") + other.what());
  return Failure(errnum::kInvalidArgument, quendrel::program_file_name(), other.what());
}
