// The file and text roads up to the class value; the interpreter is reached only through the
// signal check and the wait hooks of load.h.
#include "load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellmoor/collect/utf8.h"
#include "quellmoor/parser/parse.h"
#include "quellmoor/python/class_values.h"

namespace quellmoor::python {

namespace {

using collect::IoError;
using collect::ModelError;

// Closes the descriptor on every way out of the read.
class FileCloser {
 public:
  explicit FileCloser(int fd) noexcept : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// Reading a text parse would refuse for its length only costs memory and time.
using parser::kRefusedLength;

SignalCheck signal_check = nullptr;
WaitHooks wait_hooks{nullptr, nullptr};

bool signals_let_go_on() noexcept {
  return signal_check == nullptr || signal_check();
}

// Opening or reading a FIFO, a device or a socket may wait on another process for ever; a regular
// file or a directory never does.
bool may_wait(mode_t mode) noexcept {
  return !S_ISREG(mode) && !S_ISDIR(mode);
}

// The system call `call`, with the interpreter let go around it when it `waits`; errno is the
// call's.
template <class Call>
auto run_system_call(bool waits, Call call) noexcept {
  if (!waits || wait_hooks.let_go == nullptr) return call();
  void* state = wait_hooks.let_go();
  const auto result = call();
  const int error = errno;
  wait_hooks.take_back(state);
  errno = error;
  return result;
}

// Whether a wait may begin. The handlers run first: a signal that came on the way to the wait
// interrupts no system call, and would otherwise be handled only once the wait ends.
bool may_begin(bool waits) noexcept {
  return !waits || signals_let_go_on();
}

// Opening a FIFO waits for a writer; a signal ends the wait only if its handler raised.
int open_for_reading(int at, const char* path, bool waits) noexcept {
  for (;;) {
    if (!may_begin(waits)) {
      errno = EINTR;
      return -1;
    }
    const int fd = run_system_call(waits, [&] { return ::openat(at, path, O_RDONLY | O_CLOEXEC); });
    if (fd >= 0 || errno != EINTR) return fd;
    if (!signals_let_go_on()) {
      errno = EINTR;
      return -1;
    }
  }
}

// The byte count, or -1 with errno set; EINTR only when a signal handler raised. The handlers are
// asked after every read, not only after an interrupted one: a signal that comes while a read
// copies bytes cuts it short instead of failing it, and a device without end never waits at all.
ssize_t read_some(int fd, char* into, std::size_t room, bool waits) noexcept {
  for (;;) {
    if (!may_begin(waits)) {
      errno = EINTR;
      return -1;
    }
    const ssize_t got = run_system_call(waits, [&] { return ::read(fd, into, room); });
    if (got < 0 && errno != EINTR) return got;
    if (!signals_let_go_on()) {
      errno = EINTR;
      return -1;
    }
    if (got >= 0) return got;
  }
}

// Why a file gave no text.
struct NoText {
  std::optional<IoError> error;  // absent: the file reached the length parse refuses
};

// Bytes beyond the room the file's size promised; every piece but the last is full.
struct Piece {
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

// The file `path` names in the directory open as `at` (AT_FDCWD: the current directory). Never
// inlined: its frame, with the probe buffer, would otherwise stay below the caller's through the
// parse and the build, which then find that much less of a small thread stack.
[[gnu::noinline]] collect::Expected<std::string, NoText> read_whole_file(int at, const char* path) {
  // What the path names decides how it is opened; what was opened, how it is read.
  struct stat info {};
  bool waits = ::fstatat(at, path, &info, 0) == 0 && may_wait(info.st_mode);
  const int fd = open_for_reading(at, path, waits);
  if (fd < 0) return NoText{IoError::os(errno)};
  FileCloser closer(fd);

  std::string text;
  const bool known = ::fstat(fd, &info) == 0;
  if (known) waits = may_wait(info.st_mode);
  if (known && info.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Only a regular file's size is its length; for anything else it is a hint at most.
    if (S_ISREG(info.st_mode) && size >= kRefusedLength) return NoText{};
    if (size < kRefusedLength) {
      try {
        text.reserve(static_cast<std::size_t>(size));
      } catch (const std::bad_alloc&) {
        return NoText{IoError::out_of_memory()};
      } catch (const std::length_error&) {
        return NoText{IoError::out_of_memory()};
      }
    }
  }
  // The reserved room is filled in place; once it is full, a small probe tells end of file from
  // a file longer than its hint. Further bytes go to pieces that each take as much as all before
  // them, so a stream is never copied while it grows and the most a read holds is the length
  // parse refuses.
  text.resize(text.capacity());
  std::vector<Piece> more;
  char* room = text.data();  // the rest of `text`, then of the last piece
  std::size_t left = text.size();
  std::uint64_t total = 0;
  for (;;) {
    if (left > 0) {
      const ssize_t got = read_some(fd, room, left, waits);
      if (got < 0) return NoText{IoError::os(errno)};
      if (got == 0) break;
      room += got;
      left -= static_cast<std::size_t>(got);
      total += static_cast<std::uint64_t>(got);
      if (total >= kRefusedLength) return NoText{};
      continue;
    }
    char probe[4096];
    const ssize_t got = read_some(fd, probe, sizeof probe, waits);
    if (got < 0) return NoText{IoError::os(errno)};
    if (got == 0) break;
    if (total + static_cast<std::uint64_t>(got) >= kRefusedLength) return NoText{};
    const auto size = static_cast<std::size_t>(
        std::min(std::max<std::uint64_t>(total, 64 * 1024), kRefusedLength - total));
    more.push_back(Piece{std::make_unique_for_overwrite<char[]>(size), size});
    std::memcpy(more.back().bytes.get(), probe, static_cast<std::size_t>(got));
    room = more.back().bytes.get() + got;
    left = size - static_cast<std::size_t>(got);
    total += static_cast<std::uint64_t>(got);
  }
  if (more.empty()) {
    text.resize(text.size() - left);
  } else {
    more.back().size -= left;
    text.reserve(static_cast<std::size_t>(total));
    for (Piece& piece : more) {
      text.append(piece.bytes.get(), piece.size);
      piece.bytes.reset();
    }
  }
  if (!collect::utf8::is_valid(text)) return NoText{IoError::invalid_utf8()};
  return text;
}

// The shared tail of both roads. The tree goes as soon as the model stands, so that tree, model
// and class values are never all held at once.
collect::Result<FidlFile> build(std::string text, std::optional<parser::Publisher> tree) {
  collect::Result<collect::FileModel> model =
      collect::SymblTable::create_symbol_table(std::move(text), *tree);
  tree.reset();
  if (!model) return std::move(model).error();
  return FidlFile::from_model(std::move(*model));
}

// The file road: reads the file `opened` names in the directory open as `at`; `shown` is the path
// the value and the errors carry. It is moved from only once `opened` is read no more, so that
// `opened` may point into it.
collect::Result<FidlFile> load_file(int at, const char* opened, std::string& shown) {
  // The read runs before the parse: a call without room for both is refused first.
  const parser::StackRoom room = parser::stack_room();
  if (!room.enough) {
    parser::report_refused_length();
    return ModelError(ModelError::CouldNotParseFile{shown});
  }
  collect::Expected<std::string, NoText> text = read_whole_file(at, opened);
  if (!text) {
    if (text.error().error) return ModelError(ModelError::CouldNotReadFile{*text.error().error});
    parser::report_refused_length();
    return ModelError(ModelError::CouldNotParseFile{shown});
  }
  std::optional<parser::Publisher> tree = parser::parse(*text, room);
  if (!tree) return ModelError(ModelError::CouldNotParseFile{shown});
  collect::Result<FidlFile> file = build(std::move(*text), std::move(tree));
  if (file) file->file_path = std::move(shown);
  return file;
}

}  // namespace

void install_signal_check(SignalCheck check) noexcept {
  signal_check = check;
}

void install_wait_hooks(WaitHooks hooks) noexcept {
  wait_hooks = hooks;
}

collect::Result<FidlFile> FidlFile::from_path(std::string path) {
  // The system calls would see only the bytes before the NUL, another file's name.
  if (path.find('\0') != std::string::npos) {
    return ModelError(ModelError::CouldNotReadFile{IoError::nul_in_file_name()});
  }
  return load_file(AT_FDCWD, path.c_str(), path);
}

collect::Result<FidlFile> FidlFile::from_path(int at, const char* opened, std::string shown) {
  return load_file(at, opened, shown);
}

collect::Result<FidlFile> FidlFile::from_source(std::string text) {
  std::optional<parser::Publisher> tree = parser::parse(text);
  if (!tree) return ModelError(ModelError::CouldNotParseSource{std::move(text)});
  return build(std::move(text), std::move(tree));
}

}  // namespace quellmoor::python
