#include "quellmoor/collect/fidl_project.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quellmoor::collect {

namespace {

// Closes the listing on every way out of the search of one directory.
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

// The directory test follows links; a path that cannot be examined is no directory.
std::optional<FileId> directory_id(const std::string& path) {
  // The system call would see only the bytes before a NUL; such a path names nothing.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

class Search {
 public:
  Expected<void, IoError> walk(const std::string& dir) {
    const std::optional<FileId> id = directory_id(dir);
    if (!id) return {};
    // A link back to a directory on the current path would repeat the same files ever deeper
    // until the path grew too long; entering it once is enough.
    for (const FileId& open : path_) {
      if (open == *id) return {};
    }
    DirHandle listing(opendir(dir.c_str()));
    if (listing.get() == nullptr) return IoError::os(errno);
    path_.push_back(*id);

    std::string entry_path = dir;
    if (!entry_path.ends_with('/')) entry_path += '/';
    const std::size_t prefix = entry_path.size();
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) return IoError::os(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entry_path.resize(prefix);
      entry_path += name;
      if (directory_id(entry_path)) {
        // The call tests the path again: an entry that stopped being a directory since then
        // contributes nothing.
        Expected<void, IoError> inner = walk(entry_path);
        if (!inner) return inner;
      } else if (has_fidl_extension(name)) {
        found_.push_back(entry_path);
      }
    }
    path_.pop_back();
    return {};
  }

  std::vector<std::string> take_found() && { return std::move(found_); }

 private:
  std::vector<FileId> path_;  // the directories being listed, outermost first
  std::vector<std::string> found_;
};

}  // namespace

Expected<std::vector<std::string>, IoError> find_fidl_files(std::string_view dir) {
  Search search;
  Expected<void, IoError> done = search.walk(std::string(dir));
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
