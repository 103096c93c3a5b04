// A strong reference to a Python object, released when it goes out of scope.
//
//   Ref name = Ref::steal(PyUnicode_FromStringAndSize(text, size));   // takes a new reference
//   Ref self = Ref::borrow(obj);                                       // adds one of its own
//   return name.release();                                             // hands it to the caller
//
// A plain `PyObject*` parameter is always a borrowed reference. Only stable-ABI calls are used,
// so the functions Py_IncRef/Py_DecRef stand in for the reference-count macros.
#pragma once

#include <Python.h>

#include <utility>

#include "quellmoor/parser/fault.h"

namespace quellmoor::python {

class Ref {
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
  static Ref borrow(PyObject* obj) noexcept {
    Py_IncRef(obj);
    return Ref(obj);
  }

  Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_DecRef(obj_); }

  PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // Gives the reference up to the caller.
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  void swap(Ref& other) noexcept { std::swap(obj_, other.obj_); }

 private:
  explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

// An internal fault (a broken invariant, never exhausted memory) while the interpreter may hold a
// pending error: show it, then end.
[[noreturn]] inline void fault_with_python_error(const char* message) noexcept {
  if (PyErr_Occurred()) PyErr_Print();
  internal_fault(message);
}

}  // namespace quellmoor::python
