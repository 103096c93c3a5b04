/*
 * Checks the error type that carries file-system failures: how raw error numbers map to kinds, the
 * name of each kind, the two text renderings and the accessors. An IoError is built in one of
 * three forms: from an OS code, as a kind with a fixed message, or as a bare kind. Debug text
 * names the form and lists its fields. Display text is what a user reads, with "(os error N)"
 * added after the system message for OS codes.
 */
#include "quellmoor/collect/io_error.h"

#include <gtest/gtest.h>

namespace quellmoor::collect {
namespace {

// The table uses plain integers rather than errno macros, so it pins the exact numbering the
// mapping is built for. Two numbers can share a kind, as 1 and 13 both give PermissionDenied.
// Zero, negative numbers and numbers outside the table all fall to Uncategorized.
TEST(IoErrorKind, FromErrnoTable) {
  using K = IoErrorKind;
  const std::pair<int, K> cases[] = {
      {1, K::PermissionDenied},
      {13, K::PermissionDenied},
      {2, K::NotFound},
      {4, K::Interrupted},
      {7, K::ArgumentListTooLong},
      {11, K::WouldBlock},
      {12, K::OutOfMemory},
      {16, K::ResourceBusy},
      {17, K::AlreadyExists},
      {18, K::CrossesDevices},
      {20, K::NotADirectory},
      {21, K::IsADirectory},
      {22, K::InvalidInput},
      {26, K::ExecutableFileBusy},
      {27, K::FileTooLarge},
      {28, K::StorageFull},
      {29, K::NotSeekable},
      {30, K::ReadOnlyFilesystem},
      {31, K::TooManyLinks},
      {32, K::BrokenPipe},
      {35, K::Deadlock},
      {36, K::InvalidFilename},
      {38, K::Unsupported},
      {39, K::DirectoryNotEmpty},
      {40, K::FilesystemLoop},
      {98, K::AddrInUse},
      {99, K::AddrNotAvailable},
      {100, K::NetworkDown},
      {101, K::NetworkUnreachable},
      {103, K::ConnectionAborted},
      {104, K::ConnectionReset},
      {107, K::NotConnected},
      {110, K::TimedOut},
      {111, K::ConnectionRefused},
      {113, K::HostUnreachable},
      {115, K::InProgress},
      {116, K::StaleNetworkFileHandle},
      {122, K::QuotaExceeded},
      // Numbers the table leaves out.
      {0, K::Uncategorized},
      {3, K::Uncategorized},
      {5, K::Uncategorized},
      {9, K::Uncategorized},
      {-1, K::Uncategorized},
      {9999, K::Uncategorized},
  };
  for (auto [code, kind] : cases) {
    // The streamed code names the failing row, since the table is checked in one loop.
    EXPECT_EQ(io_error_kind_from_errno(code), kind) << "errno " << code;
  }
}

// Names are the enumerator spellings exactly, which is how they show up as the kind field inside
// the debug text below.
TEST(IoErrorKind, Names) {
  EXPECT_EQ(io_error_kind_name(IoErrorKind::NotFound), "NotFound");
  EXPECT_EQ(io_error_kind_name(IoErrorKind::InvalidData), "InvalidData");
  EXPECT_EQ(io_error_kind_name(IoErrorKind::StaleNetworkFileHandle), "StaleNetworkFileHandle");
  EXPECT_EQ(io_error_kind_name(IoErrorKind::Uncategorized), "Uncategorized");
}

// OS rows show the code, the kind and the system message. An unknown code such as 9999 gets
// Uncategorized and the message "Unknown error 9999". Fixed-message rows render as Error { kind,
// message }, and bare kinds render as Kind(...) with a stock phrase for display.
TEST(IoError, Texts) {
  struct Case {
    IoError error;
    std::string_view debug;
    std::string_view display;
  };
  const Case cases[] = {
      {IoError::os(2), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })",
       "No such file or directory (os error 2)"},
      {IoError::os(13), R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })",
       "Permission denied (os error 13)"},
      {IoError::os(21), R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })",
       "Is a directory (os error 21)"},
      {IoError::os(9999),
       R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })",
       "Unknown error 9999 (os error 9999)"},
      {IoError::nul_in_file_name(),
       R"(Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" })",
       "file name contained an unexpected NUL byte"},
      {IoError::invalid_utf8(),
       R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })",
       "stream did not contain valid UTF-8"},
      // The debug text quotes the fixed message; the display text leaves it unchanged.
      {IoError::with_message(IoErrorKind::Uncategorized, "a \"b\"\n"),
       R"(Error { kind: Uncategorized, message: "a \"b\"\n" })", "a \"b\"\n"},
      {IoError::out_of_memory(), "Kind(OutOfMemory)", "out of memory"},
      {IoError::bare(IoErrorKind::NotFound), "Kind(NotFound)", "entity not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.debug_text(), c.debug);
    EXPECT_EQ(c.error.display_text(), c.display);
  }
}

// form() reports which constructor built the error, and code() gives 0 for forms that are not OS
// errors.
TEST(IoError, Accessors) {
  IoError os = IoError::os(2);
  EXPECT_EQ(os.form(), IoError::Form::Os);
  EXPECT_EQ(os.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(os.code(), 2);
  EXPECT_EQ(os.os_message(), "No such file or directory");
  IoError fixed = IoError::invalid_utf8();
  EXPECT_EQ(fixed.form(), IoError::Form::KindWithMessage);
  EXPECT_EQ(fixed.code(), 0);
  EXPECT_EQ(IoError::out_of_memory().form(), IoError::Form::BareKind);
  // Equality is checked here only between OS errors: the same code compares equal and different
  // codes differ.
  EXPECT_EQ(IoError::os(2), IoError::os(2));
  EXPECT_NE(IoError::os(2), IoError::os(13));
}

}  // namespace
}  // namespace quellmoor::collect
