#include "quellmoor/collect/fidl_project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quellmoor::collect {

DirHandle::DirHandle(DirHandle&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) closedir(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (dir_ != nullptr) closedir(dir_);
}

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    const auto device = static_cast<std::uint64_t>(id.device);
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) ^
                                      (device << 32 | device >> 32));
  }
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

// How many entries are read between two questions to the caller whether to go on.
constexpr std::uint32_t kEntriesPerCheck = 256;

// Every step goes from a directory's descriptor to one name in it, so depth has no limit but the
// number of open files; the paths are only put together for the result. The directories being
// listed stand on a stack of their own, one open listing per level, outermost first.
class Search {
 public:
  explicit Search(KeepSearching keep_searching) noexcept : keep_searching_(keep_searching) {}

  // Lists the directory `dir`, which passed the directory test as `tested`, and everything below.
  Expected<void, IoError> run(const std::string& dir, FileId tested) {
    shown_ = dir;
    if (Expected<void, IoError> opened = enter(AT_FDCWD, dir.c_str(), tested); !opened) {
      return opened;
    }
    while (!levels_.empty()) {
      Level& level = levels_.back();
      errno = 0;
      const dirent* entry = readdir(level.listing.get());
      if (entry == nullptr) {
        if (errno != 0) return IoError::os(errno);
        spare_nodes_.push_back(on_path_.extract(level.id));
        // The directory asked stays open for the files found below it to be opened from.
        if (levels_.size() == 1) root_ = std::move(level.listing);
        levels_.pop_back();
        continue;
      }
      if (++entries_ % kEntriesPerCheck == 0 && keep_searching_.ask != nullptr &&
          !keep_searching_.ask(keep_searching_.context)) {
        return IoError::os(EINTR);
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      shown_.resize(level.prefix);
      shown_ += name;
      const int fd = dirfd(level.listing.get());
      Expected<std::optional<FileId>, IoError> id = directory_id(fd, entry->d_name);
      if (!id) return id.error();
      if (*id) {
        // Invalidates `level`; the entry stays, since it belongs to the listing, not the stack.
        Expected<void, IoError> inner = enter(fd, entry->d_name, **id);
        if (!inner) return inner;
      } else if (has_fidl_extension(name)) {
        found_.push_back(shown_);
      }
    }
    return {};
  }

  FoundFiles take_found() && {
    return FoundFiles(std::move(root_), root_prefix_, std::move(found_));
  }

 private:
  struct Level {
    DirHandle listing;
    FileId id;
    std::size_t prefix;  // the length of the directory's path in `shown_`, with its "/"
  };
  using PathSet = std::unordered_set<FileId, FileIdHash>;

  // Opens the directory `name` in the directory open as `at`, which passed the directory test as
  // `tested` and whose path is `shown_`, as the next level; nothing when it is not to be listed.
  Expected<void, IoError> enter(int at, const char* name, FileId tested) {
    // A link back to a directory on the current path would repeat the same files ever deeper;
    // entering it once is enough.
    if (on_path_.contains(tested)) return {};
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
      // The listing's buffer could not be had: memory ran out, as it does for the found paths.
      if (error == ENOMEM) throw std::bad_alloc();
      return IoError::os(error);
    }
    struct stat status;
    if (fstat(fd, &status) != 0) return IoError::os(errno);
    // What was opened decides, should the entry have been replaced since its test.
    const FileId opened{status.st_dev, status.st_ino};
    if (opened != tested && on_path_.contains(opened)) return {};
    if (!shown_.ends_with('/')) shown_ += '/';
    if (spare_nodes_.empty()) {
      on_path_.insert(opened);
    } else {
      spare_nodes_.back().value() = opened;
      on_path_.insert(std::move(spare_nodes_.back()));
      spare_nodes_.pop_back();
    }
    if (levels_.empty()) root_prefix_ = shown_.size();
    levels_.push_back(Level{std::move(listing), opened, shown_.size()});
    return {};
  }

  KeepSearching keep_searching_;
  std::uint32_t entries_ = 0;
  std::string shown_;  // the path of the entry at hand, as the result spells it
  std::vector<Level> levels_;
  PathSet on_path_;  // the identities of `levels_`
  // The nodes of directories left, for the next ones entered: once there are as many as the
  // depth, entering and leaving a directory take nothing from the heap.
  std::vector<PathSet::node_type> spare_nodes_;
  std::vector<std::string> found_;
  DirHandle root_;               // the directory asked, once its listing is read
  std::size_t root_prefix_ = 0;  // its path's length in `found_`, with its "/"
};

}  // namespace

Expected<FoundFiles, IoError> find_fidl_files(std::string_view dir, KeepSearching keep_searching) {
  const std::string given(dir);
  // The system calls would see only the bytes before a NUL; such a path names nothing.
  if (given.find('\0') != std::string::npos) return FoundFiles();
  Expected<std::optional<FileId>, IoError> id = directory_id(AT_FDCWD, given.c_str());
  if (!id) return id.error();
  if (!*id) return FoundFiles();
  Search search(keep_searching);
  Expected<void, IoError> done = search.run(given, **id);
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
