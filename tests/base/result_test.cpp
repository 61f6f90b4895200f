/*
 * Checks that a result carries either a value or an error text, and that a default `Status` means
 * success.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quelt {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return make_error(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit: x");
}

TEST(Result, MoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(3);
  ASSERT_TRUE(r);
  // A `unique_ptr` can't be copied, so `value()` is called on the moved result to hand the pointer
  // over.
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 3);
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = make_error("broken");
  EXPECT_EQ(f.error(), "broken");
}

}  // namespace
}  // namespace quelt
