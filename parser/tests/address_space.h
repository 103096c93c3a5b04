// Address-space limits for tests that need the system itself to refuse memory.
#pragma once

#include <sys/resource.h>

#include <cstdio>

namespace quellmoor::parser::testing {

// The address space this process has mapped, in bytes.
inline rlim_t mapped_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * 4096;
}

}  // namespace quellmoor::parser::testing
