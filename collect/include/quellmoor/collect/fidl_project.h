// The directory search: every ".fidl" file at any depth below a directory.
//
//   Expected<FoundFiles, IoError> found = find_fidl_files("proj");
//   for (std::size_t i = 0; i < found->paths().size(); ++i)
//     openat(found->root(), found->below(i), O_RDONLY);  // the file shown as found->paths()[i]
//
// Depth first, each directory's entries in the order the operating system lists them; symbolic
// links are followed, and a directory already on the current path is not entered again. The walk
// goes by directory descriptors, so depth is limited by the number of open files (one per level),
// never by the length of the paths it returns, nor by the caller's stack. The directory asked
// stays open in the result: a file opened below it is the file the search found, wherever the
// process's current directory has gone since.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellmoor/collect/io_error.h"
#include "quellmoor/collect/result.h"

namespace quellmoor::collect {

// Asked every few hundred entries while a search runs, with `context`; false stops it. Links can
// make a small tree hold more paths than any search finishes, so the caller needs a way to end one.
struct KeepSearching {
  bool (*ask)(void* context) noexcept = nullptr;
  void* context = nullptr;
};

// An open directory listing, closed with its descriptor when the handle goes.
class DirHandle {
 public:
  DirHandle() noexcept = default;
  explicit DirHandle(DIR* dir) noexcept : dir_(dir) {}
  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();
  DIR* get() const noexcept { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

// What a search found: each file's path as shown, which is the directory asked with the names on
// the way appended, and that directory, still open.
class FoundFiles {
 public:
  FoundFiles() noexcept = default;
  FoundFiles(DirHandle root, std::size_t prefix, std::vector<std::string> paths) noexcept
      : root_(std::move(root)), prefix_(prefix), paths_(std::move(paths)) {}

  const std::vector<std::string>& paths() const noexcept { return paths_; }
  // The directory asked, for openat and fstatat; -1 when nothing was listed, and so nothing found.
  int root() const noexcept { return root_.get() != nullptr ? dirfd(root_.get()) : -1; }
  // The path of file `i` below root(): the bytes of its shown path after the directory asked.
  const char* below(std::size_t i) const noexcept { return paths_[i].c_str() + prefix_; }

 private:
  DirHandle root_;
  std::size_t prefix_ = 0;  // the length of the directory asked in every path, with its "/"
  std::vector<std::string> paths_;
};

// A missing path or a path that is not a directory gives the empty list; a directory that cannot
// be listed, or an entry that cannot be told to be a directory or not for any reason but its
// absence, a dangling link or a loop of links, ends the search with its OS error. A search that
// `keep_searching` stops ends with EINTR. Running out of memory throws std::bad_alloc. Every
// listing is closed on every way out, but for the directory asked, which a search that succeeds
// leaves open in its result.
Expected<FoundFiles, IoError> find_fidl_files(std::string_view dir,
                                              KeepSearching keep_searching = {});

// The extension test: the name's extension is exactly "fidl".
bool has_fidl_extension(std::string_view name) noexcept;

}  // namespace quellmoor::collect
