// The .fidl search over directory fixtures made in a temporary folder. The expected order is the
// operating system's listing order, read here with readdir, never a sorted one.
#include "quellmoor/collect/fidl_project.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quellmoor::collect {
namespace {

namespace fs = std::filesystem;

TEST(FidlExtension, Names) {
  struct Case {
    std::string_view name;
    bool qualifies;
  };
  const Case cases[] = {
      {"a.fidl", true},      {"a.b.fidl", true},  {".hidden.fidl", true},    {"..fidl", true},
      {"dir/a.fidl", true},  {".fidl", false},    {"a.FIDL", false},         {"a.Fidl", false},
      {"a.fidl.bak", false}, {"a.fidl.", false},  {"fidl", false},           {"afidl", false},
      {"..", false},         {"a.fidl/b", false}, {"dir.fidl/.fidl", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_fidl_extension(c.name), c.qualifies) << c.name;
}

// A fresh temporary folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quellmoor-project-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << errno;
    root_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // Permissions removed by a test would stop the removal.
    for (const fs::path& p : locked_) fs::permissions(p, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path file(const fs::path& relative) const {
    fs::path p = root_ / relative;
    std::ofstream(p) << "package x\n";
    return p;
  }
  fs::path dir(const fs::path& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  void link(const fs::path& relative, const fs::path& target) const {
    fs::create_symlink(target, root_ / relative);
  }
  void lock(const fs::path& relative) {
    locked_.push_back(root_ / relative);
    fs::permissions(root_ / relative, fs::perms::none);
  }

 private:
  fs::path root_;
  std::vector<fs::path> locked_;
};

// The names of one directory in the order readdir gives them, without "." and "..".
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "opendir " << dir;
    return names;
  }
  while (const dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

// What each entry of a fixture stands for: a file that is or is not found, or a directory
// (by its real path relative to the root) that is listed in its place.
struct Entry {
  bool found = false;
  std::string directory;
};
using Layout = std::map<std::string, std::map<std::string, Entry>>;

// The expected result: each directory's entries in listing order, subdirectories at their place,
// a directory already on the way down contributing nothing.
void expect_in(const fs::path& root, const Layout& layout, const std::string& real,
               const std::string& shown, std::set<std::string>& on_path,
               std::vector<std::string>& out) {
  on_path.insert(real);
  const std::map<std::string, Entry>& entries = layout.at(real);
  for (const std::string& name : listing(root / real)) {
    auto entry = entries.find(name);
    if (entry == entries.end()) {
      ADD_FAILURE() << "no layout for " << real << "/" << name;
      continue;
    }
    std::string path = shown + "/" + name;
    if (!entry->second.directory.empty()) {
      if (!on_path.contains(entry->second.directory)) {
        expect_in(root, layout, entry->second.directory, path, on_path, out);
      }
    } else if (entry->second.found) {
      out.push_back(path);
    }
  }
  on_path.erase(real);
}

std::vector<std::string> expected(const fs::path& root, const Layout& layout) {
  std::vector<std::string> out;
  std::set<std::string> on_path;
  expect_in(root, layout, ".", root.string(), on_path, out);
  return out;
}

std::vector<std::string> found(const std::string& dir) {
  Expected<FoundFiles, IoError> result = find_fidl_files(dir);
  if (!result) {
    ADD_FAILURE() << dir << ": " << result.error().display_text();
    return {};
  }
  return result->paths();
}

TEST(FindFidlFiles, NothingToList) {
  TempDir t;
  t.dir("empty");
  const fs::path file = t.file("a.fidl");
  for (const std::string& path :
       {(t.root() / "missing").string(), file.string(), (t.root() / "empty").string(),
        std::string(), file.string() + "/", t.root().string() + std::string(1, '\0')}) {
    EXPECT_EQ(found(path), std::vector<std::string>{}) << path;
  }
}

TEST(FindFidlFiles, DepthFirstInListingOrder) {
  TempDir t;
  const Entry yes{true, {}};
  const Entry no{};
  for (const char* name : {"b.fidl", "notes.txt", ".hidden.fidl", "..fidl", ".fidl", "A.FIDL",
                           "a.Fidl", "a.fidl.bak", "fidl"}) {
    t.file(name);
  }
  t.dir("sub/deeper");
  t.file("sub/c.fidl");
  t.file("sub/d.txt");
  t.file("sub/deeper/e.fidl");
  t.dir("x.fidl");
  t.file("x.fidl/inner.fidl");
  t.link("y.fidl", "nowhere");  // dangling: a file that is returned
  t.link("link_one", "sub");    // both links lead into sub,
  t.link("link_two", "sub");    // so its files are found three times
  t.link("file_link.fidl", "b.fidl");
  const Layout layout = {
      {".",
       {{"b.fidl", yes},
        {"notes.txt", no},
        {".hidden.fidl", yes},
        {"..fidl", yes},
        {".fidl", no},
        {"A.FIDL", no},
        {"a.Fidl", no},
        {"a.fidl.bak", no},
        {"fidl", no},
        {"sub", {false, "sub"}},
        {"x.fidl", {false, "x.fidl"}},
        {"y.fidl", yes},
        {"link_one", {false, "sub"}},
        {"link_two", {false, "sub"}},
        {"file_link.fidl", yes}}},
      {"sub", {{"c.fidl", yes}, {"d.txt", no}, {"deeper", {false, "sub/deeper"}}}},
      {"sub/deeper", {{"e.fidl", yes}}},
      {"x.fidl", {{"inner.fidl", yes}}},
  };
  const std::vector<std::string> want = expected(t.root(), layout);
  ASSERT_EQ(want.size(), 12u);
  EXPECT_EQ(found(t.root().string()), want);
  // A given trailing "/" is not doubled.
  EXPECT_EQ(found(t.root().string() + "/"), want);
}

TEST(FindFidlFiles, LinkCyclesEndAtTheCurrentPath) {
  TempDir t;
  const Entry yes{true, {}};
  t.dir("a");
  t.dir("b");
  t.file("top.fidl");
  t.file("a/x.fidl");
  t.file("b/y.fidl");
  t.link("a/up", "..");      // back to the root
  t.link("a/self", ".");     // to itself
  t.link("a/to_b", "../b");  // a and b lead into each other
  t.link("b/to_a", "../a");
  const Layout layout = {
      {".", {{"top.fidl", yes}, {"a", {false, "a"}}, {"b", {false, "b"}}}},
      {"a",
       {{"x.fidl", yes}, {"up", {false, "."}}, {"self", {false, "a"}}, {"to_b", {false, "b"}}}},
      {"b", {{"y.fidl", yes}, {"to_a", {false, "a"}}}},
  };
  const std::vector<std::string> want = expected(t.root(), layout);
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(found(t.root().string()), want);
}

TEST(FindFidlFiles, UnreadableDirectoryEndsTheSearch) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir t;
  t.file("a.fidl");
  t.dir("locked");
  t.file("locked/b.fidl");
  t.lock("locked");
  for (const fs::path& dir : {t.root(), t.root() / "locked"}) {
    Expected<FoundFiles, IoError> result = find_fidl_files(dir.string());
    ASSERT_FALSE(result) << dir;
    EXPECT_EQ(result.error(), IoError::os(EACCES));
    EXPECT_EQ(result.error().display_text(), "Permission denied (os error 13)");
  }
}

}  // namespace
}  // namespace quellmoor::collect
