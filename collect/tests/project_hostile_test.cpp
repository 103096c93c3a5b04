// Directory searches given paths and trees built to mislead or exhaust them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "quellmoor/collect/fidl_project.h"

namespace {

namespace fs = std::filesystem;
using quellmoor::collect::find_fidl_files;

class ProjectHostile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-hostile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::ofstream(root_ / "a.fidl") << "package a\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(ProjectHostile, PathHoldingNulIsNoDirectory) {
  // Cut at the NUL, these would name the directory that holds a.fidl.
  for (const std::string& suffix : {std::string("\0", 1), std::string("\0/x", 3)}) {
    const std::string dir = root_.string() + suffix;
    auto found = find_fidl_files(dir);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->empty()) << found->size() << " found below a path with a NUL";
  }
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
  const auto open_fds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open_fds();
  auto found = find_fidl_files(root_.string());
  const auto after = open_fds();
  setrlimit(RLIMIT_NOFILE, &saved);

  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().display_text(), "Too many open files (os error 24)");
  EXPECT_EQ(after, before);
}

}  // namespace
