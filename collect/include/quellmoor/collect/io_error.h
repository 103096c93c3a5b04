// The operating system's report of a failed file or directory operation.
//
//   IoError e = IoError::os(ENOENT);
//   e.debug_text();    // Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   e.display_text();  // No such file or directory (os error 2)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quellmoor::collect {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  OutOfMemory,
  InProgress,
  Uncategorized,
};

// The printed name of a kind, such as "NotFound".
std::string_view io_error_kind_name(IoErrorKind kind) noexcept;
// The kind of an OS error number (Linux numbering); Uncategorized for numbers not in the table.
IoErrorKind io_error_kind_from_errno(int code) noexcept;

class IoError {
 public:
  enum class Form : std::uint8_t { Os, KindWithMessage, BareKind };

  static IoError os(int code) noexcept {
    return IoError(Form::Os, io_error_kind_from_errno(code), code, {});
  }
  // `message` must be a string with static storage (the fixed messages are constants).
  static IoError with_message(IoErrorKind kind, std::string_view message) noexcept {
    return IoError(Form::KindWithMessage, kind, 0, message);
  }
  static IoError bare(IoErrorKind kind) noexcept { return IoError(Form::BareKind, kind, 0, {}); }

  // The fixed errors of the file loaders.
  static IoError nul_in_file_name() noexcept {
    return with_message(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
  }
  static IoError invalid_utf8() noexcept {
    return with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
  }
  static IoError out_of_memory() noexcept { return bare(IoErrorKind::OutOfMemory); }

  Form form() const noexcept { return form_; }
  IoErrorKind kind() const noexcept { return kind_; }
  // The errno of an OS error; 0 for the other forms.
  int code() const noexcept { return code_; }

  // The C library's description of an OS error (strerror_r, at most 128 bytes, made valid UTF-8).
  std::string os_message() const;
  // One line inside "Could not read file: ...".
  std::string debug_text() const;
  // One line, the whole message of a failed directory search.
  std::string display_text() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(Form form, IoErrorKind kind, int code, std::string_view message) noexcept
      : form_(form), kind_(kind), code_(code), message_(message) {}

  Form form_;
  IoErrorKind kind_;
  std::int32_t code_;
  std::string_view message_;
};

}  // namespace quellmoor::collect
