// The rule for failures that repeat with every telegram, on a fake clock.
#include "base/repeated_failure_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltora {
namespace {

class ManualClock : public IMonotonicClock {
 public:
  std::uint64_t NowMs() override { return now; }
  std::uint64_t now = 1000;
};

class RepeatedFailureLogTest : public ::testing::Test {
 protected:
  // One attempt a second for the given number of seconds.
  void FailEverySecond(const std::string& line, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      log.Failed(line);
      clock.now += 1000;
    }
  }
  ManualClock clock;
  std::vector<std::string> lines;
  RepeatedFailureLog log{clock, [this](const std::string& l) { lines.push_back(l); },
                         "request accepted again"};
};

TEST_F(RepeatedFailureLogTest, OneAttemptASecondLogsTheFirstInFullThenOnceAMinuteWithACount) {
  FailEverySecond("refused: AccessDenied", 150);
  // t=0 in full; t=60 s and t=120 s with the count of the attempts in between.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "refused: AccessDenied");
  EXPECT_EQ(lines[1], "refused: AccessDenied (repeated 60 times since the last report, 61 failures in all)");
  EXPECT_EQ(lines[2], "refused: AccessDenied (repeated 60 times since the last report, 121 failures in all)");

  log.Succeeded();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "request accepted again after 150 failed attempts");
  // Further successes say nothing; a new failure is logged in full again.
  log.Succeeded();
  log.Failed("refused: AccessDenied");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "refused: AccessDenied");
}

TEST_F(RepeatedFailureLogTest, ADifferentFailureIsLoggedAtOnce) {
  log.Failed("no logind: ServiceUnknown");
  clock.now += 1000;
  log.Failed("no logind: ServiceUnknown");
  clock.now += 1000;
  log.Failed("refused: AccessDenied");
  EXPECT_EQ(lines, (std::vector<std::string>{"no logind: ServiceUnknown", "refused: AccessDenied"}));
}

TEST_F(RepeatedFailureLogTest, SuccessWithoutFailureAndASingleFailureRecovery) {
  log.Succeeded();
  EXPECT_TRUE(lines.empty());
  log.Failed("timed out");
  EXPECT_TRUE(log.Failing());
  log.Succeeded();
  EXPECT_FALSE(log.Failing());
  EXPECT_EQ(lines, (std::vector<std::string>{"timed out", "request accepted again after 1 failed attempt"}));
}

TEST_F(RepeatedFailureLogTest, TheRecoveryGoesToItsOwnSinkWhenGiven) {
  std::vector<std::string> recoveries;
  RepeatedFailureLog apart{clock, [this](const std::string& l) { lines.push_back(l); },
                           "port opened",
                           [&](const std::string& l) { recoveries.push_back(l); }};
  apart.Failed("busy");
  apart.Failed("busy");
  apart.Succeeded();
  EXPECT_EQ(lines, std::vector<std::string>{"busy"});
  EXPECT_EQ(recoveries, std::vector<std::string>{"port opened after 2 failed attempts"});
}

TEST_F(RepeatedFailureLogTest, SlowRepeatsAreEachLoggedWithTheirCount) {
  // Five minutes apart: each repeat is past the interval and logged at once.
  for (int i = 0; i < 3; ++i) {
    log.Failed("refused");
    clock.now += 5 * 60 * 1000;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "refused", "refused (repeated 1 time since the last report, 2 failures in all)",
                       "refused (repeated 1 time since the last report, 3 failures in all)"}));
}

}  // namespace
}  // namespace veltora
