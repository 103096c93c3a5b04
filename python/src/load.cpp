// The file and text roads up to the class value; the interpreter is not involved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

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

// Retries a read that a signal interrupted; returns the byte count or -1 with errno set.
ssize_t read_some(int fd, char* into, std::size_t room) noexcept {
  for (;;) {
    ssize_t got = ::read(fd, into, room);
    if (got >= 0 || errno != EINTR) return got;
  }
}

collect::Expected<std::string, IoError> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return IoError::nul_in_file_name();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::os(errno);
  FileCloser closer(fd);

  std::string text;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    try {
      text.reserve(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
      return IoError::out_of_memory();
    } catch (const std::length_error&) {
      return IoError::out_of_memory();
    }
  }
  // Fill the reserved room directly; once it is full, a small probe tells end of file from a
  // file that grew beyond its hint.
  std::size_t length = 0;
  text.resize(text.capacity());
  for (;;) {
    if (length < text.size()) {
      ssize_t got = read_some(fd, text.data() + length, text.size() - length);
      if (got < 0) return IoError::os(errno);
      if (got == 0) break;
      length += static_cast<std::size_t>(got);
      continue;
    }
    char probe[4096];
    ssize_t got = read_some(fd, probe, sizeof probe);
    if (got < 0) return IoError::os(errno);
    if (got == 0) break;
    text.resize(length);
    text.append(probe, static_cast<std::size_t>(got));
    length = text.size();
    text.resize(text.capacity());
  }
  text.resize(length);
  if (!collect::utf8::is_valid(text)) return IoError::invalid_utf8();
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

}  // namespace

collect::Result<FidlFile> FidlFile::from_path(std::string path) {
  collect::Expected<std::string, IoError> text = read_whole_file(path);
  if (!text) return ModelError(ModelError::CouldNotReadFile{text.error()});
  std::optional<parser::Publisher> tree = parser::parse(*text);
  if (!tree) return ModelError(ModelError::CouldNotParseFile{path});
  collect::Result<FidlFile> file = build(std::move(*text), std::move(tree));
  if (file) file->file_path = std::move(path);
  return file;
}

collect::Result<FidlFile> FidlFile::from_source(std::string text) {
  std::optional<parser::Publisher> tree = parser::parse(text);
  if (!tree) return ModelError(ModelError::CouldNotParseSource{std::move(text)});
  return build(std::move(text), std::move(tree));
}

}  // namespace quellmoor::python
