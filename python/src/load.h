// The file road's one tie to the interpreter, which it otherwise never calls.
//
//   install_signal_check([]() noexcept { return PyErr_CheckSignals() == 0; });
//
// A read, or the open of a FIFO, may wait for ever; a signal must be able to end that wait as it
// ends the interpreter's own I/O. The check runs the signal handlers and returns false when one
// raised. The load then stops, releases what it holds and fails with the read error EINTR, and the
// handler's exception stays pending for the caller to raise instead of that error.
#pragma once

namespace quellmoor::python {

using SignalCheck = bool (*)() noexcept;

// Set once, before the first load; without it an interrupted read is simply repeated.
void install_signal_check(SignalCheck check) noexcept;

}  // namespace quellmoor::python
