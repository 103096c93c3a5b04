/*
 * Turns I/O failures into text. An errno value maps to an IoErrorKind, and each kind has a fixed
 * name and description in a table indexed by the enum's value. IoError renders itself in one of
 * three forms. An Os error carries an errno code whose message comes from strerror_r, a
 * KindWithMessage error carries its own message, and a BareKind error has only its kind.
 * debug_text gives a structured view, while display_text gives the plain message.
 */
#include "quellmoor/collect/io_error.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "quellmoor/collect/pretty.h"
#include "quellmoor/collect/utf8.h"

namespace quellmoor::collect {

namespace {

// One table row: name is the enumerator's spelling, used by io_error_kind_name and debug_text.
struct KindText {
  std::string_view name;
  std::string_view description;  // the display text of a bare kind
};

// Indexed by IoErrorKind.
constexpr KindText kKindTexts[] = {
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"ConnectionRefused", "connection refused"},
    {"ConnectionReset", "connection reset"},
    {"HostUnreachable", "host unreachable"},
    {"NetworkUnreachable", "network unreachable"},
    {"ConnectionAborted", "connection aborted"},
    {"NotConnected", "not connected"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"NetworkDown", "network down"},
    {"BrokenPipe", "broken pipe"},
    {"AlreadyExists", "entity already exists"},
    {"WouldBlock", "operation would block"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {"FilesystemLoop", "filesystem loop or indirection limit"},
    {"StaleNetworkFileHandle", "stale network file handle"},
    {"InvalidInput", "invalid input parameter"},
    {"InvalidData", "invalid data"},
    {"TimedOut", "timed out"},
    {"StorageFull", "no storage space"},
    {"NotSeekable", "seek on unseekable file"},
    {"QuotaExceeded", "quota exceeded"},
    {"FileTooLarge", "file too large"},
    {"ResourceBusy", "resource busy"},
    {"ExecutableFileBusy", "executable file busy"},
    {"Deadlock", "deadlock"},
    {"CrossesDevices", "cross-device link or rename"},
    {"TooManyLinks", "too many links"},
    {"InvalidFilename", "invalid filename"},
    {"ArgumentListTooLong", "argument list too long"},
    {"Interrupted", "operation interrupted"},
    {"Unsupported", "unsupported"},
    {"OutOfMemory", "out of memory"},
    {"InProgress", "in progress"},
    {"Uncategorized", "uncategorized error"},
};
// The assert checks only the row count against Uncategorized's value. Rows must still follow
// enumerator order by hand, because kind_text indexes by the numeric value, and a misplaced row
// silently gives another kind's text.
static_assert(std::size(kKindTexts) == static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1);

// Expects a kind from 0 through Uncategorized, since its value is used directly as the row index.
const KindText& kind_text(IoErrorKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

// strerror_r is the XSI variant (returns int, fills the buffer) or the GNU one (returns the text,
// which may or may not be the buffer); overloading on the result type takes whichever is declared.
[[maybe_unused]] const char* strerror_text(int, const char* buffer) {
  // With the XSI variant the int result is ignored and the buffer is the text whether or not the
  // call succeeded; the zeroed buffer in os_message makes an untouched one read as empty.
  return buffer;
}
[[maybe_unused]] const char* strerror_text(const char* text, const char*) {
  return text;
}

// Size of the stack buffer handed to strerror_r. For a text the call leaves in the buffer, strnlen
// never reads past these 128 bytes.
constexpr std::size_t kStrerrorBuffer = 128;

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) noexcept {
  return kind_text(kind).name;
}

// Every kind except InvalidData can come out of this mapping. EPERM and EACCES both give
// PermissionDenied, and any code not listed, 0 included, gives Uncategorized.
IoErrorKind io_error_kind_from_errno(int code) noexcept {
  switch (code) {
    case EPERM:
    case EACCES:
      return IoErrorKind::PermissionDenied;
    case ENOENT:
      return IoErrorKind::NotFound;
    case EINTR:
      return IoErrorKind::Interrupted;
    case E2BIG:
      return IoErrorKind::ArgumentListTooLong;
    // Where EWOULDBLOCK has the same value as EAGAIN, adding it as another label would be a
    // duplicate case and fail to compile.
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    case EBUSY:
      return IoErrorKind::ResourceBusy;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EXDEV:
      return IoErrorKind::CrossesDevices;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ETXTBSY:
      return IoErrorKind::ExecutableFileBusy;
    case EFBIG:
      return IoErrorKind::FileTooLarge;
    case ENOSPC:
      return IoErrorKind::StorageFull;
    case ESPIPE:
      return IoErrorKind::NotSeekable;
    case EROFS:
      return IoErrorKind::ReadOnlyFilesystem;
    case EMLINK:
      return IoErrorKind::TooManyLinks;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case EDEADLK:
      return IoErrorKind::Deadlock;
    // A name that is too long counts as an invalid filename; no separate kind exists for it.
    case ENAMETOOLONG:
      return IoErrorKind::InvalidFilename;
    case ENOSYS:
      return IoErrorKind::Unsupported;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case ELOOP:
      return IoErrorKind::FilesystemLoop;
    case EADDRINUSE:
      return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoErrorKind::AddrNotAvailable;
    case ENETDOWN:
      return IoErrorKind::NetworkDown;
    case ENETUNREACH:
      return IoErrorKind::NetworkUnreachable;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case ENOTCONN:
      return IoErrorKind::NotConnected;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    case EHOSTUNREACH:
      return IoErrorKind::HostUnreachable;
    case EINPROGRESS:
      return IoErrorKind::InProgress;
    case ESTALE:
      return IoErrorKind::StaleNetworkFileHandle;
    case EDQUOT:
      return IoErrorKind::QuotaExceeded;
    default:
      return IoErrorKind::Uncategorized;
  }
}

std::string IoError::os_message() const {
  // Zeroed so that a call that writes nothing yields an empty message rather than leftover stack
  // bytes.
  char buffer[kStrerrorBuffer] = {};
  const char* text = strerror_text(strerror_r(code_, buffer, sizeof buffer), buffer);
  // A failing XSI call may leave the buffer unterminated; never read past it.
  const std::size_t length = text == buffer ? strnlen(buffer, sizeof buffer) : std::strlen(text);
  return utf8::to_valid_lossy(std::string_view(text, length));
}

// Writes a struct-like text per form, with kind_ printed as stored rather than recomputed from
// code_. For example, code 2 with kind NotFound gives Os { code: 2, kind: NotFound, message:
// followed by os_message() quoted by pretty::quoted_string and a closing brace. A BareKind of
// TimedOut gives Kind(TimedOut). ModelError's CouldNotReadFile message embeds this text.
std::string IoError::debug_text() const {
  std::string out;
  switch (form_) {
    case Form::Os:
      out += "Os { code: ";
      out += std::to_string(code_);
      out += ", kind: ";
      out += io_error_kind_name(kind_);
      out += ", message: ";
      pretty::quoted_string(out, os_message());
      out += " }";
      break;
    case Form::KindWithMessage:
      out += "Error { kind: ";
      out += io_error_kind_name(kind_);
      out += ", message: ";
      pretty::quoted_string(out, message_);
      out += " }";
      break;
    case Form::BareKind:
      out += "Kind(";
      out += io_error_kind_name(kind_);
      out += ')';
      break;
  }
  return out;
}

// The Os form puts the strerror text before the code, so code 13 gives the message followed by "
// (os error 13)". KindWithMessage returns the stored message alone, with no kind. BareKind breaks
// out to the table's description, so NotFound gives "entity not found".
std::string IoError::display_text() const {
  switch (form_) {
    case Form::Os:
      return os_message() + " (os error " + std::to_string(code_) + ")";
    case Form::KindWithMessage:
      return std::string(message_);
    case Form::BareKind:
      break;
  }
  return std::string(kind_text(kind_).description);
}

}  // namespace quellmoor::collect
