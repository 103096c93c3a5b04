// One object for the whole process, shared by its threads, such as a cache of freed memory:
//
//   constinit ProcessWide<BlockCache> shared;
//   [[maybe_unused]] const int held_across_fork = lock_across_fork<shared>();
//   shared.value.take(bytes);
//
// Never destroyed: a thread may still use it while the process's static objects are destroyed at
// exit, and what it holds then goes with the process. Its lock (the value's lock() and unlock())
// is held across fork, so that a child never inherits it taken by a thread the child lacks.
#pragma once

#include <pthread.h>

namespace quellmoor::parser {

template <class T>
union ProcessWide {
  constexpr ProcessWide() noexcept : value() {}
  ~ProcessWide() {}
  T value;
};

// Registers the fork handlers; pthread_atfork's result.
template <auto& Shared>
int lock_across_fork() noexcept {
  return ::pthread_atfork([] { Shared.value.lock(); }, [] { Shared.value.unlock(); },
                          [] { Shared.value.unlock(); });
}

}  // namespace quellmoor::parser
