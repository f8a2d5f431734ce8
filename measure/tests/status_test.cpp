// Status and Result: success carries no message, a failure always carries a
// code other than 0, and a Result is a value or the failure that stands in
// for it.
#include <gtest/gtest.h>

#include <string>

#include "measure/status.h"

namespace measure {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Status::Failure(std::to_string(n) + " is odd", Status::kBadInput);
  return n / 2;
}

TEST(Status, SuccessAndFailureWithContext) {
  const Status ok;
  EXPECT_TRUE(ok.Ok());
  EXPECT_EQ(ok.Code(), Status::kOk);
  EXPECT_EQ(ok.Message(), "");
  EXPECT_TRUE(ok.Prefixed("room.wav: ").Ok());
  const Status bad = Status::Failure("cannot open", Status::kNotFound).Prefixed("room.wav: ");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.Code(), Status::kNotFound);
  EXPECT_EQ(bad.Message(), "room.wav: cannot open");
  // A failure made with code 0 is still a failure.
  EXPECT_EQ(Status::Failure("x", Status::kOk).Code(), Status::kFailed);
}

TEST(Status, ResultIsAValueOrItsFailure) {
  const Result<int> four = Half(8);
  ASSERT_TRUE(four);
  EXPECT_EQ(four.Value(), 4);
  EXPECT_TRUE(four.Failure().Ok());
  const Result<int> odd = Half(7);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.Message(), "7 is odd");
  EXPECT_EQ(odd.Failure().Code(), Status::kBadInput);
  // A success handed where a failure belongs is no value either.
  const Result<std::string> none = Status();
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "no value");
}

}  // namespace
}  // namespace measure
