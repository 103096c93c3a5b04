// Results, not exceptions: an operation returns its value or an error value.
//
//   Expected<int, IoError> r = ...;
//   if (!r) return r.error();
//   int v = *r;
//
// Result<T> is Expected<T, ModelError> (model.h); Expected<void, E> carries only an error.
// Reading the alternative a result does not hold is a broken invariant of the caller, and ends the
// process as an internal fault (fault.h) rather than reading memory that holds something else.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "quellmoor/parser/fault.h"

namespace quellmoor::collect {

// Marks a value as the error alternative when T and E could be confused.
template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  Expected(Unexpected<E> error) : v_(std::in_place_index<1>, std::move(error.error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return *checked(std::get_if<0>(&v_), "value of an error result"); }
  const T& value() const& { return *checked(std::get_if<0>(&v_), "value of an error result"); }
  T&& value() && { return std::move(value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(value()); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return *checked(std::get_if<1>(&v_), "error of a successful result"); }
  const E& error() const& { return *checked(std::get_if<1>(&v_), "error of a successful result"); }
  E&& error() && { return std::move(error()); }

 private:
  template <class A>
  static A* checked(A* alternative, const char* what) noexcept {
    if (alternative == nullptr) [[unlikely]]
      internal_fault(what);
    return alternative;
  }

  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}
  Expected(Unexpected<E> error) : error_(std::move(error.error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  E& error() & {
    if (!error_) [[unlikely]]
      internal_fault("error of a successful result");
    return *error_;
  }
  const E& error() const& {
    if (!error_) [[unlikely]]
      internal_fault("error of a successful result");
    return *error_;
  }
  E&& error() && { return std::move(error()); }

 private:
  std::optional<E> error_;
};

}  // namespace quellmoor::collect
