// Tests of Send all and Receive exactly on a connected socket pair.
#include "service/socket_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace service {
namespace {

class SocketIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL, 0) | O_NONBLOCK);
    timings_.pollWaitMs = 10;
  }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int fds_[2];
  SocketTimings timings_;
  std::atomic<bool> stop_{false};
};

TEST_F(SocketIoTest, MissingBytesLeaveTheBufferAsItWas) {
  uint8_t buffer[8];
  std::memset(buffer, 0xAB, sizeof buffer);
  const uint8_t sent[3] = {1, 2, 3};
  ASSERT_EQ(::write(fds_[1], sent, sizeof sent), 3);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveExactly(fds_[0], buffer, sizeof buffer, 50, timings_, stop_), 3u);
  // 10 polls of at least 10 ms plus a 5 ms pause after each but the last.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(buffer[3], 0xAB);
  EXPECT_EQ(buffer[7], 0xAB);
}

TEST_F(SocketIoTest, BytesInPiecesArriveWithinTheBudget) {
  std::thread writer([&] {
    for (uint8_t b = 1; b <= 4; ++b) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_EQ(::write(fds_[1], &b, 1), 1);
    }
  });
  uint8_t buffer[4] = {};
  EXPECT_EQ(ReceiveExactly(fds_[0], buffer, sizeof buffer, 1000, timings_, stop_), 4u);
  writer.join();
  EXPECT_EQ(buffer[3], 4);
}

TEST_F(SocketIoTest, ClosedPeerEndsTheReceiveAtOnce) {
  ::close(fds_[1]);
  fds_[1] = -1;
  uint8_t buffer[4];
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveExactly(fds_[0], buffer, sizeof buffer, 1000000, timings_, stop_), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(SendAll(fds_[0], buffer, sizeof buffer, timings_, stop_), SendResult::kFailed);
}

TEST_F(SocketIoTest, StopEndsBothWhileThePeerIsSilent) {
  std::vector<uint8_t> big(8 << 20);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop_.store(true);
  });
  EXPECT_EQ(SendAll(fds_[0], big.data(), big.size(), timings_, stop_), SendResult::kFailed);  // nobody reads
  stopper.join();
  uint8_t buffer[4];
  EXPECT_EQ(ReceiveExactly(fds_[0], buffer, sizeof buffer, 1000000, timings_, stop_), 0u);
}

TEST_F(SocketIoTest, SendGivesUpOnAPeerThatTakesNothing) {
  std::vector<uint8_t> big(8 << 20);
  timings_.sendStallMs = 300;
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(SendAll(fds_[0], big.data(), big.size(), timings_, stop_), SendResult::kStalled);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(10));

  // A peer that reads slowly but steadily is never cut off, however long
  // the whole send takes.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    uint8_t sink[4096];
    while (reading) {
      if (::read(fds_[1], sink, sizeof sink) <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<uint8_t> slow(1 << 20);
  EXPECT_EQ(SendAll(fds_[0], slow.data(), slow.size(), timings_, stop_), SendResult::kSent);
  reading = false;
  ::shutdown(fds_[0], SHUT_RDWR);
  reader.join();
}

}  // namespace
}  // namespace service
