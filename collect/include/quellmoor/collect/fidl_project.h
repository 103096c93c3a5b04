// The directory search: every ".fidl" file at any depth below a directory.
//
//   Expected<std::vector<std::string>, IoError> found = find_fidl_files("proj");
//
// Depth first, each directory's entries in the order the operating system lists them; symbolic
// links are followed, and a directory already on the current path is not entered again. The walk
// goes by directory descriptors, so depth is limited by the number of open files (one per level),
// never by the length of the paths it returns, nor by the caller's stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quellmoor/collect/io_error.h"
#include "quellmoor/collect/result.h"

namespace quellmoor::collect {

// Asked every few hundred entries while a search runs; false stops it. Links can make a small tree
// hold more paths than any search finishes, so the caller needs a way to end one.
using KeepSearching = bool (*)() noexcept;

// A missing path or a path that is not a directory gives the empty list; a directory that cannot
// be listed, or an entry that cannot be told to be a directory or not for any reason but its
// absence, a dangling link or a loop of links, ends the search with its OS error. A search that
// `keep_searching` stops ends with EINTR. Running out of memory throws std::bad_alloc; every
// listing is closed on every way out.
Expected<std::vector<std::string>, IoError> find_fidl_files(std::string_view dir,
                                                            KeepSearching keep_searching = nullptr);

// The extension test: the name's extension is exactly "fidl".
bool has_fidl_extension(std::string_view name) noexcept;

}  // namespace quellmoor::collect
