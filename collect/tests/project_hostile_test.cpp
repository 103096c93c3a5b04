// Directory searches given paths and trees built to mislead or exhaust them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "quellmoor/collect/fidl_project.h"

namespace {

namespace fs = std::filesystem;
using quellmoor::collect::find_fidl_files;
using quellmoor::collect::IoError;

// Removes `name` in the directory open as `at` with everything below it, one descriptor per
// level, since no path reaches the bottom of a tree deeper than the path limit.
void remove_tree(int at, const char* name) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* dir = fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const std::string& n : names) {
      if (unlinkat(fd, n.c_str(), 0) != 0) remove_tree(fd, n.c_str());
    }
    closedir(dir);
  }
  unlinkat(at, name, AT_REMOVEDIR);
}

class ProjectHostile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-hostile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::ofstream(root_ / "a.fidl") << "package a\n";
  }
  void TearDown() override { remove_tree(AT_FDCWD, root_.c_str()); }

  fs::path root_;
};

TEST_F(ProjectHostile, PathHoldingNulIsNoDirectory) {
  // Cut at the NUL, these would name the directory that holds a.fidl.
  for (const std::string& suffix : {std::string("\0", 1), std::string("\0/x", 3)}) {
    const std::string dir = root_.string() + suffix;
    auto found = find_fidl_files(dir);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->paths().empty())
        << found->paths().size() << " found below a path with a NUL";
  }
}

std::ptrdiff_t open_descriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

TEST_F(ProjectHostile, DeeperThanTheOpenFileLimitFailsWithoutLeaking) {
  fs::path deep = root_;
  for (int i = 0; i < 40; ++i) deep /= "d";
  fs::create_directories(deep);
  std::ofstream(deep / "x.fidl") << "package a\n";

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto before = open_descriptors();
  auto found = find_fidl_files(root_.string());
  const auto after = open_descriptors();
  setrlimit(RLIMIT_NOFILE, &saved);

  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().display_text(), "Too many open files (os error 24)");
  EXPECT_EQ(after, before);
}

// Twelve directories, each linking to the eleven others: every simple path through them is
// searched, far more than any search finishes, so only the caller can end it.
TEST_F(ProjectHostile, TheCallerEndsASearchOfALinkGraph) {
  const fs::path graph = root_ / "graph";
  for (int i = 0; i < 12; ++i) fs::create_directories(graph / ("d" + std::to_string(i)));
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      if (i != j) {
        fs::create_symlink("../d" + std::to_string(j),
                           graph / ("d" + std::to_string(i)) / ("d" + std::to_string(j)));
      }
    }
  }
  static int asked;
  asked = 0;
  const auto before = open_descriptors();
  auto found = find_fidl_files(graph.string(), {[](void*) noexcept { return ++asked < 3; }});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), IoError::os(EINTR));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ProjectHostile, ACallerThatLetsTheSearchGoOnChangesNothing) {
  for (int i = 0; i < 300; ++i) std::ofstream(root_ / ("f" + std::to_string(i) + ".fidl"));
  fs::create_directories(root_ / "sub" / "deeper");
  for (int i = 0; i < 300; ++i) std::ofstream(root_ / "sub" / "deeper" / (std::to_string(i)));
  std::ofstream(root_ / "sub" / "deeper" / "last.fidl");
  static int asked;
  asked = 0;
  auto unasked = find_fidl_files(root_.string());
  auto asking = find_fidl_files(root_.string(), {[](void*) noexcept { return ++asked > 0; }});
  ASSERT_TRUE(unasked.ok() && asking.ok());
  EXPECT_EQ(unasked->paths().size(), 302u);
  EXPECT_EQ(asking->paths(), unasked->paths());
  EXPECT_GT(asked, 0);
}

// The directory asked stays open in the result, so what is opened below it is what the search
// found, after a change of the current directory too; it is closed with the result.
TEST_F(ProjectHostile, FilesOpenBelowTheDirectoryAsked) {
  for (const char* project : {"found", "elsewhere"}) {
    fs::create_directories(root_ / project / "proj" / "sub");
    for (const char* file : {"proj/a.fidl", "proj/sub/b.fidl"}) {
      std::ofstream(root_ / project / file) << project;
    }
  }
  std::vector<std::string> want;
  DIR* listing = opendir((root_ / "found" / "proj").c_str());
  while (const dirent* e = readdir(listing)) {
    const std::string_view n = e->d_name;
    if (n == "a.fidl") want.emplace_back("proj/a.fidl");
    if (n == "sub") want.emplace_back("proj/sub/b.fidl");
  }
  closedir(listing);
  const fs::path saved = fs::current_path();
  const auto before = open_descriptors();
  fs::current_path(root_ / "found");
  {
    auto found = find_fidl_files("proj");
    fs::current_path(root_ / "elsewhere");
    ASSERT_TRUE(found.ok()) << found.error().display_text();
    EXPECT_EQ(found->paths(), want);
    for (std::size_t i = 0; i < found->paths().size(); ++i) {
      EXPECT_EQ("proj/" + std::string(found->below(i)), found->paths()[i]);
      const int fd = openat(found->root(), found->below(i), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << found->paths()[i];
      char text[16] = {};
      EXPECT_EQ(read(fd, text, sizeof text - 1), 5) << found->paths()[i];
      EXPECT_STREQ(text, "found") << found->paths()[i];
      close(fd);
    }
  }
  fs::current_path(saved);
  EXPECT_EQ(open_descriptors(), before);
  // Nothing listed, nothing kept open.
  auto missing = find_fidl_files((root_ / "missing").string());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->root(), -1);
}

TEST_F(ProjectHostile, PathsBeyondThePathLimitAreFound) {
  // root/n...n/n...n/.../deep.fidl, twenty names of 250 bytes, made level by level.
  const std::string name(250, 'n');
  int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string deep = root_.string();
  for (int level = 0; level < 20; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(fd = inner, 0);
    deep += "/" + name;
  }
  for (const char* file : {"deep.fidl", "notes.txt"})
    close(openat(fd, file, O_WRONLY | O_CREAT, 0644));
  // Back to a directory on the way down: it contributes nothing, as in a shorter tree.
  ASSERT_EQ(symlinkat("..", fd, "up"), 0);
  close(fd);
  deep += "/deep.fidl";
  ASSERT_GT(deep.size(), std::size_t{PATH_MAX});

  auto found = find_fidl_files(root_.string());
  ASSERT_TRUE(found.ok()) << found.error().display_text();
  // The root lists a.fidl and the first level in the order readdir gives.
  std::vector<std::string> want;
  DIR* top = opendir(root_.c_str());
  while (const dirent* e = readdir(top)) {
    const std::string_view n = e->d_name;
    if (n == "a.fidl") want.push_back((root_ / "a.fidl").string());
    if (n == name) want.push_back(deep);
  }
  closedir(top);
  EXPECT_EQ(found->paths(), want);
}

// Entries whose directory test fails: what means "no directory" keeps the entry as a file; what
// may hide a real directory ends the search, as an unreadable directory does.
TEST_F(ProjectHostile, FailedDirectoryTests) {
  struct Case {
    std::string name;
    std::string target;
    int error;  // 0: the search succeeds and returns the link's path
  };
  const Case cases[] = {
      {"dangling.fidl", "nowhere", 0},
      {"loop.fidl", "loop.fidl", 0},
      {"through_a_file.fidl", "../a.fidl/x", 0},
      // A component longer than this file system allows may still exist on another one.
      {"long_name.fidl", std::string(NAME_MAX + 1, 'x'), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    const fs::path dir = root_ / ("case_" + c.name);
    fs::create_directory(dir);
    fs::create_symlink(c.target, dir / c.name);
    auto found = find_fidl_files(dir.string());
    if (c.error == 0) {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().display_text();
      EXPECT_EQ(found->paths(), std::vector<std::string>{(dir / c.name).string()}) << c.name;
    } else {
      ASSERT_FALSE(found.ok()) << c.name;
      EXPECT_EQ(found.error(), IoError::os(c.error)) << c.name;
      // The given path itself is tested the same way.
      auto given = find_fidl_files((dir / c.name).string());
      ASSERT_FALSE(given.ok()) << c.name;
      EXPECT_EQ(given.error(), IoError::os(c.error)) << c.name;
    }
  }
  auto too_long = find_fidl_files(std::string(PATH_MAX + 1, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().display_text(), "File name too long (os error 36)");
}

TEST_F(ProjectHostile, SearchDeniedOnTheWayIsReported) {
  // open/link leads into shut/inner; whoever may not search shut cannot tell what link is.
  fs::create_directories(root_ / "shut" / "inner");
  std::ofstream(root_ / "shut" / "inner" / "b.fidl") << "package b\n";
  fs::create_directory(root_ / "open");
  fs::create_symlink("../shut/inner", root_ / "open" / "link");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                             fs::perms::group_read | fs::perms::others_read);
  fs::permissions(root_ / "open", fs::perms::all);
  fs::permissions(root_ / "shut", geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);

  // Permissions do not bind root, so the search runs in a child that gives up root for nobody.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    auto found = find_fidl_files((root_ / "open").string());
    const std::string text = found.ok() ? "found " + std::to_string(found->paths().size())
                                        : found.error().display_text();
    _exit(write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                             : 3);
  }
  close(pipe_ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, got);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  fs::permissions(root_ / "shut", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "Permission denied (os error 13)");
}

}  // namespace
