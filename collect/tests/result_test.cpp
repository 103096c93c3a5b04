// Reading the alternative a result does not hold ends the process as an internal fault, never as a
// read of whatever the other alternative left in its place.
#include "quellmoor/collect/result.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quellmoor::collect {
namespace {

using Text = Expected<std::string, int>;

TEST(ResultDeathTest, TheMissingAlternativeIsAnInternalFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Text value(std::string("a value long enough to live on the heap"));
  const Text error(Unexpected{7});
  EXPECT_EQ(value.value(), "a value long enough to live on the heap");
  EXPECT_EQ(error.error(), 7);
  EXPECT_DEATH((void)error.value(), "internal fault: value of an error result");
  EXPECT_DEATH((void)error->size(), "internal fault: value of an error result");
  EXPECT_DEATH((void)Text(Unexpected{7}).value(), "internal fault: value of an error result");
  EXPECT_DEATH((void)value.error(), "internal fault: error of a successful result");
  EXPECT_DEATH((void)Text(std::string("x")).error(),
               "internal fault: error of a successful result");

  const Expected<void, int> done;
  const Expected<void, int> failed(3);
  EXPECT_EQ(failed.error(), 3);
  EXPECT_DEATH((void)done.error(), "internal fault: error of a successful result");
  using Done = Expected<void, int>;
  EXPECT_DEATH((void)Done().error(), "internal fault: error of a successful result");
}

}  // namespace
}  // namespace quellmoor::collect
