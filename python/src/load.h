// The file road's two ties to the interpreter, which it otherwise never calls.
//
//   install_signal_check([]() noexcept { return PyErr_CheckSignals() == 0; });
//   install_wait_hooks({let_go, take_back});  // PyEval_SaveThread, PyEval_RestoreThread
//
// A read, or the open of a FIFO, may wait for ever; a signal must be able to end that wait as it
// ends the interpreter's own I/O. The check runs the signal handlers and returns false when one
// raised. The load then stops, releases what it holds and fails with the read error EINTR, and the
// handler's exception stays pending for the caller to raise instead of that error.
//
// Only what is not a regular file (a FIFO, a device, a socket) can wait like that, and while it
// waits the interpreter must go on running its other threads: each open and read of such a file
// runs between `let_go` and `take_back`, with nothing in between but the system call, and the
// signal check comes after `take_back`. A regular file, or a directory, is read with the
// interpreter held throughout.
#pragma once

namespace quellmoor::python {

using SignalCheck = bool (*)() noexcept;

// Set once, before the first load; without it an interrupted read is simply repeated.
void install_signal_check(SignalCheck check) noexcept;

// `let_go` gives up the interpreter and returns what `take_back` needs to have it again; both
// are called on the loading thread, in pairs.
struct WaitHooks {
  void* (*let_go)() noexcept;
  void (*take_back)(void* state) noexcept;
};

// Set once, before the first load; without them every file is read as a regular one.
void install_wait_hooks(WaitHooks hooks) noexcept;

}  // namespace quellmoor::python
