/*
 * Writes an internal-fault message to standard error, flushes it, then aborts the process.
 */
#include "quellmoor/parser/fault.h"

#include <cstdio>
#include <cstdlib>

namespace quellmoor {

void internal_fault(const char* message) noexcept {
  std::fprintf(stderr, "quellmoor: internal fault: %s\n", message);
  // abort need not flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace quellmoor
