// Internal faults: broken invariants that no input within the design's limits can bring about.
// They end the process with a message on standard error; nothing catches them.
#pragma once

namespace quellmoor {

[[noreturn]] void internal_fault(const char* message) noexcept;

}  // namespace quellmoor
