// Bad input and load against a running queue manager: random bytes, a flood
// of connections, clients that stop reading, and a stop under all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "service/queue_manager.h"
#include "service/tests/test_support.h"

namespace service {
namespace {

using test::FastOptions;
using test::LogCapture;
using test::TestClient;

// Stores a 1024-frame block every 16 ms, as the hardware thread does.
class Writer {
 public:
  explicit Writer(SampleQueue& queue) : queue_(queue) {
    queue_.SetModuleConnected(true);
    thread_ = std::thread([this] {
      std::vector<Frame> block(1024, Frame{0.25f, -0.25f, 0});
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        queue_.StoreBlock(block);
        next += std::chrono::milliseconds(16);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Writer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  SampleQueue& queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Pages that count writes: random input must not reach any page unless it
// happened to be a whole, well-formed Set page request.
class CountingPages : public PageAccess {
 public:
  bool GetPage(int32_t, PageBytes& out) override {
    out.fill(0x11);
    return true;
  }
  bool SetPage(int32_t page, const PageBytes&) override {
    if (page < protocol::kFirstUserPage || page > protocol::kLastUserPage) badWrites.fetch_add(1);
    return true;
  }
  std::atomic<int> badWrites{0};
};

// True when a fresh client is answered within a few seconds.
bool ServesAFreshClient(QueueManager& manager) {
  TestClient client(manager.Port());
  if (!client.Connected()) return false;
  client.SendInts({protocol::kGetInput});
  int32_t input = 0;
  // Other sessions may still be changing the control word: any value of
  // the input field will do.
  return client.Read(&input, 4, 5000) && (input & ~protocol::kInputMask) == 0;
}

bool WaitForNoSessions(QueueManager& manager, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (manager.LiveSessions() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// With no module every Get Samples is answered at once (up to 98304 frames
// of zeros), so random counts cannot keep a session waiting.
TEST(LoadTest, RandomBytesNeitherCrashNorBlockOthers) {
  LogCapture log;  // keeps the flood of log lines off the test output
  CountingPages pages;
  ServerOptions options = FastOptions();
  options.pages = &pages;
  QueueManager manager(options);
  ASSERT_TRUE(manager.Start());

  constexpr int kClients = 6;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(1234u + static_cast<unsigned>(c));
      TestClient client(manager.Port());
      std::atomic<bool> done{false};
      // Drain replies so the session is never held up by a full socket.
      std::thread reader([&] {
        std::vector<uint8_t> sink(65536);
        while (!done.load()) client.Read(sink.data(), 1, 50);
      });
      std::vector<uint8_t> bytes(256);
      for (int chunk = 0; chunk < 64; ++chunk) {
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        // Small request codes are the interesting ones: every fourth word
        // becomes a code from 0 to 12, followed by random arguments.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 16) {
          bytes[i] %= 13;
          bytes[i + 1] = bytes[i + 2] = bytes[i + 3] = 0;
        }
        client.SendBytes(bytes.data(), bytes.size());
      }
      done.store(true);
      reader.join();
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_TRUE(ServesAFreshClient(manager));
  EXPECT_EQ(pages.badWrites.load(), 0);
  EXPECT_TRUE(WaitForNoSessions(manager, 30000));
}

TEST(LoadTest, HundredsOfConnectionsAreAllServed) {
  LogCapture log;
  ServerOptions options = FastOptions();
  options.session.socket.codeBudget = 1000000;  // the first clients wait for the last to connect
  // The service's own pace (ten new clients a second behind a queue of 5)
  // would take half a minute for this many; the sessions are the same.
  options.listenBacklog = 512;
  options.maxSessions = 512;
  QueueManager manager(options);
  ASSERT_TRUE(manager.Start());
  Writer writer(manager.Queue());
  constexpr int kClients = 300;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TestClient>(manager.Port()));
    ASSERT_TRUE(clients.back()->Connected()) << i;
  }
  for (auto& c : clients) c->SendInts({protocol::kGetGain, protocol::kGetSamples, 1000});
  int answered = 0;
  for (auto& c : clients) {
    int32_t gain = 0;
    if (!c->Read(&gain, 4, 20000) || gain != 0x0220) continue;
    auto reply = c->ReadSampleReply(20000);
    if (c->ReadBlocks(reply, 2000, 20000) && reply.values[0] == 0.25f) ++answered;
  }
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(manager.LiveSessions(), kClients);
  clients.clear();
  EXPECT_TRUE(WaitForNoSessions(manager, 30000));
  EXPECT_TRUE(ServesAFreshClient(manager));
}

TEST(LoadTest, ClientThatStopsReadingLosesItsSessionAfterTheSendStall) {
  LogCapture log;
  ServerOptions options = FastOptions();
  options.session.socket.sendStallMs = 1000;
  options.session.socket.codeBudget = 100000;  // the other client may idle meanwhile
  auto manager = std::make_unique<QueueManager>(options);
  ASSERT_TRUE(manager->Start());
  // No module: each request is answered at once with 98304 frames of zeros
  // (about 770 KiB), far more than the socket buffers hold.
  TestClient stuck(manager->Port());
  for (int i = 0; i < 40; ++i) stuck.SendInts({protocol::kGetSamples, protocol::kMaxSamplesPerRequest});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Meanwhile the other clients are served as usual.
  TestClient other(manager->Port());
  for (int i = 0; i < 20; ++i) {
    auto reply = other.Samples(3200, 2, 5000);
    ASSERT_TRUE(reply.complete) << i;
  }
  EXPECT_TRUE(ServesAFreshClient(*manager));

  // The stuck session ends once its send has made no progress for the
  // stall time, and frees its thread; the other client keeps its session.
  EXPECT_TRUE(log.WaitFor("Client 0 took no reply bytes for 1000 ms: its session ends", 20000));
  EXPECT_TRUE(log.WaitFor("Client 0 shutting down", 5000));
  EXPECT_EQ(manager->LiveSessions(), 1);
  auto reply = other.Samples(3200, 2, 5000);
  EXPECT_TRUE(reply.complete);
  manager->Stop();
  EXPECT_EQ(manager->LiveSessions(), 0);
}

TEST(LoadTest, ConnectionsBeyondTheSessionCapAreRefused) {
  LogCapture log;
  ServerOptions options = FastOptions();
  options.maxSessions = 3;
  options.session.socket.codeBudget = 1000000;  // idle clients keep their sessions
  QueueManager manager(options);
  ASSERT_TRUE(manager.Start());
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TestClient>(manager.Port()));
    clients.back()->SendInts({protocol::kGetStatus});
    EXPECT_EQ(clients.back()->ReadInt32(), 0);
  }
  TestClient refused(manager.Port());
  EXPECT_TRUE(refused.ClosedByPeer(5000));
  EXPECT_TRUE(log.WaitFor("Client refused: 3 sessions are open, the most the service serves"));
  EXPECT_EQ(manager.LiveSessions(), 3);
  // A session that ends makes room for the next client.
  clients.pop_back();
  ASSERT_TRUE(log.WaitFor("Client 2 shutting down"));
  EXPECT_TRUE(ServesAFreshClient(manager));
}

TEST(LoadTest, StopEndsWaitingAndIdleSessions) {
  LogCapture log;
  ServerOptions options = FastOptions();
  options.session.socket.codeBudget = 1000000;  // idle clients would otherwise stay for hours
  QueueManager manager(options);
  ASSERT_TRUE(manager.Start());
  manager.Queue().SetModuleConnected(true);  // connected, but nothing is ever stored
  TestClient waiting(manager.Port());
  waiting.SendInts({protocol::kGetSamples, 1000});
  TestClient idle(manager.Port());
  idle.SendInts({protocol::kGetStatus});
  EXPECT_EQ(idle.ReadInt32(), 1);
  EXPECT_TRUE(waiting.Silent(100));
  manager.Stop();
  EXPECT_FALSE(manager.ServerRunning());
  EXPECT_EQ(manager.LiveSessions(), 0);
  // The waiting request was cut short: the two flags, no frames, the status.
  auto reply = waiting.ReadSampleReply(2000);
  ASSERT_TRUE(waiting.ReadBlocks(reply, 0, 2000));
  EXPECT_EQ(reply.status, 0x0010);
  EXPECT_TRUE(idle.ClosedByPeer(2000));
}

TEST(LoadTest, BusyPortIsReported) {
  QueueManager first(FastOptions());
  ASSERT_TRUE(first.Start());
  ServerOptions options = FastOptions();
  options.port = first.Port();
  QueueManager second(options);
  EXPECT_FALSE(second.Start());
  EXPECT_NE(second.LastError().find("Cannot listen on 127.0.0.1 port " + std::to_string(first.Port())),
            std::string::npos);
  EXPECT_FALSE(second.ServerRunning());
  second.Stop();
}

}  // namespace
}  // namespace service
