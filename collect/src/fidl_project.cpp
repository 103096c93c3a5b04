#include "quellmoor/collect/fidl_project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quellmoor::collect {

namespace {

// Closes the listing, and with it its descriptor, on every way out of the search of one directory.
class DirHandle {
 public:
  explicit DirHandle(DIR* dir) noexcept : dir_(dir) {}
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DIR* get() const noexcept { return dir_; }

 private:
  DIR* dir_;
};

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

// Failures of the directory test that say the entry names no directory: nothing is there, a link
// dangles or leads through a non-directory, or links loop. Any other failure (no permission to
// search, an I/O error, a name too long for some file system on the way) may hide a real
// directory, so it is reported rather than taken for a file.
bool names_no_directory(int error) noexcept {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The directory test of `name` taken relative to the directory open as `at`, following links:
// the directory's identity, nothing when it names no directory, or the failure.
Expected<std::optional<FileId>, IoError> directory_id(int at, const char* name) {
  struct stat status;
  if (fstatat(at, name, &status, 0) != 0) {
    if (names_no_directory(errno)) return std::optional<FileId>();
    return IoError::os(errno);
  }
  if (!S_ISDIR(status.st_mode)) return std::optional<FileId>();
  return std::optional<FileId>(FileId{status.st_dev, status.st_ino});
}

// Every step goes from a directory's descriptor to one name in it, so depth has no limit but the
// number of open files; the paths are only put together for the result.
class Search {
 public:
  // Lists the directory `name` in the directory open as `at`, which passed the directory test as
  // `tested`; `shown` is its path as the result spells it and is used as scratch below it.
  Expected<void, IoError> enter(int at, const char* name, FileId tested, std::string& shown) {
    // A link back to a directory on the current path would repeat the same files ever deeper;
    // entering it once is enough.
    if (on_path(tested)) return {};
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // An entry that stopped being a directory since its test contributes nothing.
      if (names_no_directory(errno)) return {};
      return IoError::os(errno);
    }
    DirHandle listing(fdopendir(fd));
    if (listing.get() == nullptr) {
      const int error = errno;
      close(fd);
      return IoError::os(error);
    }
    struct stat status;
    if (fstat(fd, &status) != 0) return IoError::os(errno);
    // What was opened decides, should the entry have been replaced since its test.
    const FileId opened{status.st_dev, status.st_ino};
    if (opened != tested && on_path(opened)) return {};
    path_.push_back(opened);

    if (!shown.ends_with('/')) shown += '/';
    const std::size_t prefix = shown.size();
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) return IoError::os(errno);
        break;
      }
      const std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      shown.resize(prefix);
      shown += entry_name;
      Expected<std::optional<FileId>, IoError> id = directory_id(fd, entry->d_name);
      if (!id) return id.error();
      if (*id) {
        Expected<void, IoError> inner = enter(fd, entry->d_name, **id, shown);
        if (!inner) return inner;
      } else if (has_fidl_extension(entry_name)) {
        found_.push_back(shown);
      }
    }
    path_.pop_back();
    return {};
  }

  std::vector<std::string> take_found() && { return std::move(found_); }

 private:
  bool on_path(const FileId& id) const {
    for (const FileId& open : path_) {
      if (open == id) return true;
    }
    return false;
  }

  std::vector<FileId> path_;  // the directories being listed, outermost first
  std::vector<std::string> found_;
};

}  // namespace

Expected<std::vector<std::string>, IoError> find_fidl_files(std::string_view dir) {
  const std::string given(dir);
  // The system calls would see only the bytes before a NUL; such a path names nothing.
  if (given.find('\0') != std::string::npos) return std::vector<std::string>();
  Expected<std::optional<FileId>, IoError> id = directory_id(AT_FDCWD, given.c_str());
  if (!id) return id.error();
  if (!*id) return std::vector<std::string>();
  Search search;
  std::string shown = given;
  Expected<void, IoError> done = search.enter(AT_FDCWD, given.c_str(), **id, shown);
  if (!done) return done.error();
  return std::move(search).take_found();
}

bool has_fidl_extension(std::string_view name) noexcept {
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "fidl";
}

}  // namespace quellmoor::collect
