// Tests of client sessions over real sockets against a running queue
// manager: requests, replies, status bits, log lines and session lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/queue_manager.h"
#include "service/tests/test_support.h"

namespace service {
namespace {

using test::FastOptions;
using test::LogCapture;
using test::RampFrames;
using test::RampValue;
using test::TestClient;

// The module's pages as the sessions see them; records every access.
class RecordingPages : public PageAccess {
 public:
  bool GetPage(int32_t page, PageBytes& out) override {
    std::lock_guard<std::mutex> guard(lock_);
    reads.push_back(page);
    auto it = pages.find(page);
    if (it == pages.end()) return false;
    out = it->second;
    return true;
  }
  bool SetPage(int32_t page, const PageBytes& bytes) override {
    std::lock_guard<std::mutex> guard(lock_);
    writes.push_back(page);
    pages[page] = bytes;
    return true;
  }
  std::vector<int32_t> Reads() {
    std::lock_guard<std::mutex> guard(lock_);
    return reads;
  }
  std::vector<int32_t> Writes() {
    std::lock_guard<std::mutex> guard(lock_);
    return writes;
  }
  std::map<int32_t, PageBytes> pages;
  std::vector<int32_t> reads, writes;

 private:
  std::mutex lock_;
};

class SessionTest : public ::testing::Test {
 protected:
  void StartManager(ServerOptions options = FastOptions()) {
    options.pages = &pages_;
    manager_ = std::make_unique<QueueManager>(options);
    ASSERT_TRUE(manager_->Start()) << manager_->LastError();
  }
  void SetUp() override { StartManager(); }
  void TearDown() override { manager_.reset(); }

  // Connects and makes one round trip, so the session is running (and its
  // read position taken) before the test touches the queue.
  std::unique_ptr<TestClient> Connect() {
    auto client = std::make_unique<TestClient>(manager_->Port());
    EXPECT_TRUE(client->Connected());
    client->SendInts({protocol::kGetStatus});
    client->ReadInt32();
    return client;
  }
  void Store(int32_t first, int32_t count, uint16_t status = 0) {
    manager_->Queue().StoreBlock(RampFrames(first, count, status));
  }
  SampleQueue& Queue() { return manager_->Queue(); }

  LogCapture log_;
  RecordingPages pages_;
  std::unique_ptr<QueueManager> manager_;
};

TEST_F(SessionTest, ControlRequestsShareOneControlWord) {
  auto a = Connect();
  auto b = Connect();
  a->SendInts({protocol::kGetGain});
  EXPECT_EQ(a->ReadInt32(), 0x0220);
  a->SendInts({protocol::kGetInput});
  EXPECT_EQ(a->ReadInt32(), 0x0980);

  a->SendInts({protocol::kSetGain, 0x0660, protocol::kGetGain});
  EXPECT_EQ(a->ReadInt32(), 0x0660);
  b->SendInts({protocol::kGetGain});
  EXPECT_EQ(b->ReadInt32(), 0x0660);
  // Only the field's own bits are stored: bits outside it would reach the
  // module's command word for every client. They are logged once per session.
  b->SendInts({protocol::kSetGain, 0x10000 | 0x0001});
  b->SendInts({protocol::kSetGain, 0x8000 | 0x0020});
  b->SendInts({protocol::kSetInput, 0x0884 | 0x7003});
  b->SendInts({protocol::kGetInput});
  EXPECT_EQ(b->ReadInt32(), 0x0884);
  a->SendInts({protocol::kGetGain});
  EXPECT_EQ(a->ReadInt32(), 0x0020);
  EXPECT_EQ(manager_->Control().Get(), 0x98AC);
  EXPECT_EQ(manager_->Control().Get() & ~(protocol::kGainMask | protocol::kInputMask), 0x9008);
  auto lines = log_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("outside the gain field") != std::string::npos; }),
            1);
  EXPECT_TRUE(log_.Has("Set Gain value 10001 from client 1 has bits outside the gain field 660; they are ignored"));
  EXPECT_TRUE(log_.Has("Set Input value 7887 from client 1 has bits outside the input field 994; they are ignored"));

  EXPECT_TRUE(log_.Has("Get Gain request 3 from client 0."));
  EXPECT_TRUE(log_.Has("Get Input request 5 from client 0."));
  EXPECT_TRUE(log_.Has("Set Gain request 2 from client 0."));
  EXPECT_TRUE(log_.Has("Set Gain request 2 from client 1."));
  EXPECT_TRUE(log_.Has("Set Input request     98AC from client 1."));
}

TEST_F(SessionTest, GetStatusFollowsTheModuleConnectedFlag) {
  auto client = Connect();
  client->SendInts({protocol::kGetStatus});
  EXPECT_EQ(client->ReadInt32(), 0);
  Queue().SetModuleConnected(true);
  client->SendInts({protocol::kGetStatus});
  EXPECT_EQ(client->ReadInt32(), 1);
}

TEST_F(SessionTest, GetVersionText) {
  auto client = Connect();
  auto version = [&] {
    client->SendInts({protocol::kGetVersion});
    int32_t length = client->ReadInt32();
    EXPECT_GT(length, 0);
    EXPECT_LT(length, 64);
    std::string text(static_cast<size_t>(std::max(length, 0)), '?');
    EXPECT_TRUE(client->Read(text.data(), text.size()));
    EXPECT_EQ(text.back(), '\0');
    return text;
  };
  EXPECT_EQ(version(), std::string("No input module connected", 26));

  IdentityBytes identity{};
  std::memcpy(identity.data() + 4, "A1B2", 4);
  const int16_t versions[5] = {1, 0, 3, -1, 7};
  std::memcpy(identity.data() + 18, versions, sizeof versions);
  Queue().SetIdentity(identity);
  Queue().SetModuleConnected(true);
  EXPECT_EQ(version(), std::string("2.4:1:0:3:-1:7:A1B2", 20));

  // A serial number that fills all 14 bytes has no NUL of its own.
  std::memcpy(identity.data() + 4, "ABCDEFGHIJKLMN", 14);
  Queue().SetIdentity(identity);
  EXPECT_EQ(version(), std::string("2.4:1:0:3:-1:7:ABCDEFGHIJKLMN", 30));
  EXPECT_TRUE(log_.Has("Get Version request 7 from client 0."));
}

TEST_F(SessionTest, SampleBlockLayoutForEachChannelSelection) {
  struct Case {
    int32_t flag1, flag2;
    std::vector<int32_t> blocks;
    size_t bytes;
  };
  const Case cases[] = {
      {1, 1, {200, 100}, 8 + 4 + 800 + 4 + 400 + 2},
      {1, 0, {150}, 8 + 4 + 600 + 2},
      {0, 7, {150}, 8 + 4 + 600 + 2},
      {0, 0, {}, 10},
  };
  Queue().SetModuleConnected(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag1 << "," << c.flag2);
    auto client = Connect();
    client->SendInts({protocol::kSetChannels, c.flag1, c.flag2});
    int32_t start = Queue().WritePosition();
    Store(start, 1024, 0x2000);
    int channels = (c.flag1 != 0) + (c.flag2 != 0);
    auto reply = client->Samples(150, channels);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.flag1, c.flag1);
    EXPECT_EQ(reply.flag2, c.flag2);
    EXPECT_EQ(reply.blockSizes, c.blocks);
    EXPECT_EQ(reply.bytes, c.bytes);
    // The frames are consumed, and their status counted, with or without
    // a selected channel.
    EXPECT_EQ(reply.status, 0x2010);
    // Frames in time order, channel 1 before channel 2 of each frame.
    size_t at = 0;
    for (int32_t i = 0; i < 150 && channels > 0; ++i) {
      if (c.flag1) {
        EXPECT_EQ(reply.values[at++], RampValue(start + i));
      }
      if (c.flag2) {
        EXPECT_EQ(reply.values[at++], -RampValue(start + i));
      }
    }
  }
}

TEST_F(SessionTest, NoModuleAnswersZerosAtOnce) {
  auto client = Connect();
  Store(0, 1024);  // frames in the queue, but the module is not connected
  auto reply = client->Samples(150, 2);
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.values.size(), 300u);
  for (float v : reply.values) EXPECT_EQ(v, 0.0f);
}

TEST_F(SessionTest, TheWireExample) {
  Queue().SetModuleConnected(true);
  auto client = Connect();
  Store(0, 1024);
  const uint8_t request[8] = {0x08, 0, 0, 0, 0x02, 0, 0, 0};
  client->SendBytes(request, sizeof request);
  uint8_t reply[30];
  ASSERT_TRUE(client->Read(reply, sizeof reply));
  const uint8_t head[12] = {1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(std::memcmp(reply, head, sizeof head), 0);
  float values[4];
  std::memcpy(values, reply + 12, sizeof values);
  EXPECT_EQ(values[0], RampValue(0));
  EXPECT_EQ(values[1], -RampValue(0));
  EXPECT_EQ(values[2], RampValue(1));
  EXPECT_EQ(values[3], -RampValue(1));
  EXPECT_EQ(reply[28], 0x10);
  EXPECT_EQ(reply[29], 0x00);
  EXPECT_TRUE(client->Silent(50));
}

TEST_F(SessionTest, ChannelSelectionBelongsToTheConnection) {
  Queue().SetModuleConnected(true);
  auto both = Connect();
  auto second = Connect();
  second->SendInts({protocol::kSetChannels, 0, 1});
  Store(0, 1024);  // both sessions started before this store (Connect waits)
  auto a = both->Samples(100, 2);
  auto b = second->Samples(100, 1);
  ASSERT_TRUE(a.complete && b.complete);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(a.values[2 * i], RampValue(i));
    EXPECT_EQ(a.values[2 * i + 1], -RampValue(i));
    EXPECT_EQ(b.values[i], -RampValue(i));
  }
  EXPECT_TRUE(log_.Has("Set Channels request 6 from client 1."));
}

TEST_F(SessionTest, GainAndInputChangesReportedOncePerConnection) {
  auto a = Connect();
  auto b = Connect();
  auto status = [](TestClient& c) { return c.Samples(0, 0).status; };
  // Requests on a, then a round trip on a, so they are done before b asks.
  auto onA = [&](std::initializer_list<int32_t> request) {
    a->SendInts(request);
    a->SendInts({protocol::kGetStatus});
    a->ReadInt32();
  };
  EXPECT_EQ(status(*b), 0);
  onA({protocol::kSetGain, 0x0660});
  EXPECT_EQ(status(*b), 0x0080);
  EXPECT_EQ(status(*b), 0);
  EXPECT_EQ(status(*a), 0x0080);  // the connection that made the change learns it too
  onA({protocol::kSetInput, 0x0990});
  EXPECT_EQ(status(*b), 0x0020);
  EXPECT_EQ(status(*b), 0);
  // Changed and changed back before b asked: nothing differs from what b knows.
  onA({protocol::kSetGain, 0x0000, protocol::kSetGain, 0x0660});
  EXPECT_EQ(status(*b), 0);
  onA({protocol::kSetGain, 0x0220, protocol::kSetInput, 0x0880});
  EXPECT_EQ(status(*b), 0x00A0);
}

TEST_F(SessionTest, FallingBehindDropsOnceThenGivesTheNewestFrames) {
  Queue().SetModuleConnected(true);
  auto client = Connect();
  Store(0, 97 * 1024);  // 99328 frames behind: more than the limit
  client->SendInts({protocol::kGetSamples, 1000});
  ASSERT_TRUE(log_.WaitFor("Client dropped 99328 samples\n"));
  Store(700000, 1024);
  auto reply = client->ReadSampleReply();
  ASSERT_TRUE(client->ReadBlocks(reply, 2000));
  EXPECT_EQ(reply.status, 0x0110);
  EXPECT_EQ(reply.values[0], RampValue(700000));
  Store(800000, 1024);
  auto next = client->Samples(24, 2);
  ASSERT_TRUE(next.complete);
  EXPECT_EQ(next.status, 0x0010);
  EXPECT_EQ(next.values[0], RampValue(700000 + 1000));
}

TEST_F(SessionTest, CountAboveTheLimitIsServedAsTheLimit) {
  Queue().SetModuleConnected(true);
  auto client = Connect();
  Store(0, 96 * 1024);  // exactly 98304 frames
  auto reply = client->Samples(200000, 2);
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.values.size(), 2u * 98304);
  EXPECT_EQ(reply.status, 0x0010);
  EXPECT_EQ(reply.values[2 * 98303], RampValue(98303));
}

// A request at the limit whose client falls behind a second time while it
// waits (the writer stepped over the limit) is served at once with the
// newest frames instead of waiting again.
TEST_F(SessionTest, SecondDropInOneRequestServesTheNewestFrames) {
  Queue().SetModuleConnected(true);
  auto client = Connect();
  Store(0, 97 * 1024);
  client->SendInts({protocol::kGetSamples, protocol::kMaxSamplesPerRequest});
  ASSERT_TRUE(log_.WaitFor("Client dropped 99328 samples\n"));
  Store(1000000, 97 * 1024);  // one store of 99328 frames
  auto reply = client->ReadSampleReply();
  ASSERT_TRUE(client->ReadBlocks(reply, 2u * 98304));
  EXPECT_EQ(reply.status, 0x0110);
  EXPECT_EQ(reply.values[0], RampValue(1000000 + 1024));
  EXPECT_EQ(reply.values.back(), -RampValue(1000000 + 99327));
  auto lines = log_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Client dropped 99328 samples\n"), 2);
}

TEST_F(SessionTest, CountsAtAndBeyondTheLimits) {
  auto client = Connect();  // no module: replies come at once
  struct Case {
    int32_t count;
    size_t frames;
  };
  const Case cases[] = {{0, 0}, {-1, 0}, {INT32_MIN, 0}, {1, 1}, {98304, 98304}, {98305, 98304}, {INT32_MAX, 98304}};
  for (const Case& c : cases) {
    auto reply = client->Samples(c.count, 2);
    ASSERT_TRUE(reply.complete) << c.count;
    EXPECT_EQ(reply.values.size(), 2 * c.frames) << c.count;
    EXPECT_EQ(reply.bytes, 10 + 8 * c.frames + 4 * ((2 * c.frames + 199) / 200)) << c.count;
  }
  EXPECT_TRUE(client->Silent(50));
}

TEST_F(SessionTest, WaitingRequestHoldsBackTheRequestsBehindIt) {
  Queue().SetModuleConnected(true);
  auto client = Connect();
  client->SendInts({protocol::kGetSamples, 2048, protocol::kGetStatus});
  EXPECT_TRUE(client->Silent(200));
  Store(0, 1024);
  EXPECT_TRUE(client->Silent(100));
  Store(1024, 1024);
  auto reply = client->ReadSampleReply();
  ASSERT_TRUE(client->ReadBlocks(reply, 4096));
  EXPECT_EQ(reply.values[4095], -RampValue(2047));
  EXPECT_EQ(client->ReadInt32(), 1);
}

TEST_F(SessionTest, ReadsAcrossTheEndOfTheQueue) {
  Queue().SetModuleConnected(true);
  Store(0, 130000);
  auto client = Connect();
  Store(130000, 3000);  // the write position wraps to 1928
  auto reply = client->Samples(3000, 2);
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.status, 0x0010);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(reply.values[2 * i], RampValue(130000 + i)) << i;
}

// After a reset of the queue (the module was initialised again) every
// reader goes on with the first new frame, wherever its read position lay,
// so each one sees the re-initialised bit of that frame.
TEST_F(SessionTest, AfterAResetReadersStartAtTheFirstNewFrame) {
  Queue().SetModuleConnected(true);
  Store(0, 5000);
  auto lower = Connect();
  Store(5000, 65000);
  auto upper = Connect();
  for (auto* client : {&lower, &upper}) (*client)->SendInts({protocol::kSetChannels, 1, 0});
  Queue().ResetQueue();
  Store(5, 10, 0x0040);
  Store(15, 90);
  for (auto* client : {&lower, &upper}) {
    auto reply = (*client)->Samples(100, 1);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, 0x0050);
    EXPECT_EQ(reply.values[0], RampValue(5));
    EXPECT_EQ(reply.values[99], RampValue(104));
  }

  // A reader asking for more than is stored since the reset waits for it.
  Queue().ResetQueue();
  Store(0, 10);
  lower->SendInts({protocol::kGetSamples, 100});
  EXPECT_TRUE(lower->Silent(200));
  Store(10, 90);
  auto waited = lower->ReadSampleReply();
  ASSERT_TRUE(lower->ReadBlocks(waited, 100));
  EXPECT_EQ(waited.values[0], RampValue(0));
}

// A reply held up by a client that reads slowly while the module was
// initialised again goes on with the frames of the new generation as they
// are stored: never zeros or frames from before the reset, and the reply
// says that frames were skipped.
TEST_F(SessionTest, LongReplyHeldUpAcrossAResetServesOnlyStoredFrames) {
  ServerOptions options = FastOptions();
  options.session.sendChunkBytes = 0;
  options.session.socketSendBufferBytes = 4096;
  manager_.reset();
  StartManager(options);
  Queue().SetModuleConnected(true);
  TestClient client(manager_->Port(), 4096);
  client.SendInts({protocol::kGetStatus});
  ASSERT_EQ(client.ReadInt32(), 1);
  Store(1, 96 * 1024);
  client.SendInts({protocol::kGetSamples, protocol::kMaxSamplesPerRequest});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply stalls on the full socket
  Queue().ResetQueue();
  constexpr int32_t kNewFirst = 2000000;
  Store(kNewFirst, 1024, protocol::kStatusReinitialised);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int32_t next = kNewFirst + 1024; !done && next < kNewFirst + 120 * 1024; next += 1024) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Store(next, 1024);
    }
  });
  auto reply = client.ReadSampleReply(20000);
  const bool complete = client.ReadBlocks(reply, 2 * protocol::kMaxSamplesPerRequest, 20000);
  done = true;
  writer.join();
  ASSERT_TRUE(complete);
  EXPECT_EQ(reply.status, protocol::kStatusModuleConnected | protocol::kStatusReinitialised |
                              protocol::kStatusFramesDropped);
  // Every value is a stored frame, in order, with one jump to the first
  // frame after the reset.
  int jumps = 0;
  for (size_t i = 0; i < reply.values.size(); i += 2) {
    const auto index = static_cast<int64_t>(reply.values[i] * 1048576.0f);
    ASSERT_NE(index, 0) << i;
    ASSERT_EQ(reply.values[i + 1], -reply.values[i]) << i;
    if (i == 0) continue;
    const auto previous = static_cast<int64_t>(reply.values[i - 2] * 1048576.0f);
    if (index != previous + 1) {
      ++jumps;
      ASSERT_EQ(index, kNewFirst) << i;
    }
  }
  EXPECT_EQ(jumps, 1);
}

TEST_F(SessionTest, RequestCodeInPieces) {
  auto client = Connect();
  const uint8_t code[4] = {protocol::kGetGain, 0, 0, 0};
  client->SendBytes(code, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client->SendBytes(code + 2, 2);
  EXPECT_EQ(client->ReadInt32(), 0x0220);

  // Half a code and then silence ends the session without a request.
  log_.Clear();
  client->SendBytes(code, 2);
  EXPECT_TRUE(client->ClosedByPeer(10000));
  EXPECT_TRUE(log_.WaitFor("Client 0 shutting down"));
  EXPECT_FALSE(log_.Has("Get Gain request 3 from client 0."));
}

TEST_F(SessionTest, InvalidCodesGetNoReplyAndTheNextRequestIsServed) {
  auto client = Connect();
  for (int32_t code : {0, 14, 9, 10, 13, -1, INT32_MAX}) {
    client->SendInts({code});
    EXPECT_TRUE(client->Silent(30)) << code;
    client->SendInts({protocol::kGetInput});
    EXPECT_EQ(client->ReadInt32(), 0x0980) << code;
    EXPECT_TRUE(log_.Has("Received invalid request " + std::to_string(code) + " from client 0.")) << code;
  }
}

TEST_F(SessionTest, PagesOutsideTheUserRangeNeverReachTheModule) {
  PageBytes stored;
  for (int i = 0; i < 32; ++i) stored[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  pages_.pages[101] = stored;
  pages_.pages[100] = stored;
  pages_.pages[120] = stored;
  auto client = Connect();
  auto getPage = [&](int32_t page) {
    client->SendInts({protocol::kGetPage, page});
    PageBytes bytes;
    bytes.fill(0xEE);
    EXPECT_TRUE(client->Read(bytes.data(), bytes.size()));
    return bytes;
  };
  EXPECT_EQ(getPage(101), stored);
  EXPECT_EQ(getPage(100), PageBytes{});
  EXPECT_EQ(getPage(120), PageBytes{});
  EXPECT_EQ(getPage(-101), PageBytes{});
  EXPECT_EQ(getPage(110), PageBytes{});  // the module read fails: zeros
  EXPECT_EQ(pages_.Reads(), (std::vector<int32_t>{101, 110}));

  PageBytes written;
  written.fill(0x5A);
  for (int32_t page : {100, 120, 1, 119}) {
    client->SendInts({protocol::kSetPage, page});
    client->SendBytes(written.data(), written.size());
  }
  client->SendInts({protocol::kGetGain});  // the 36 argument bytes were consumed
  EXPECT_EQ(client->ReadInt32(), 0x0220);
  EXPECT_EQ(pages_.Writes(), (std::vector<int32_t>{119}));
  EXPECT_EQ(getPage(119), written);
  EXPECT_TRUE(log_.Has("Received Get page request 120 from client 0"));
  EXPECT_TRUE(log_.Has("Received Set page request 100 from client 0"));
}

TEST_F(SessionTest, NoModulePagesAreZero) {
  manager_.reset();
  ServerOptions options = FastOptions();
  manager_ = std::make_unique<QueueManager>(options);  // no page access given
  ASSERT_TRUE(manager_->Start());
  auto client = Connect();
  client->SendInts({protocol::kSetPage, 101});
  PageBytes written;
  written.fill(1);
  client->SendBytes(written.data(), written.size());
  client->SendInts({protocol::kGetPage, 101});
  PageBytes bytes;
  bytes.fill(0xEE);
  ASSERT_TRUE(client->Read(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, PageBytes{});
}

class IncompleteArgumentTest : public SessionTest {
 protected:
  void SetUp() override {
    ServerOptions options = FastOptions();
    options.session.socket.argumentBudget = 50;  // about 10 polls of 10 ms
    options.session.socket.codeBudget = 100000;  // the waits below never end the session
    StartManager(options);
  }
  // Long enough for an argument read to give up, even on a busy machine.
  static void WaitArgumentGiveUp() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }
};

TEST_F(IncompleteArgumentTest, NothingTheClientDidNotSendIsApplied) {
  auto client = Connect();
  const uint8_t partial[2] = {0x60, 0x06};
  // Set Gain, Set Input: the word stays as it was.
  client->SendInts({protocol::kSetGain});
  client->SendBytes(partial, 2);
  WaitArgumentGiveUp();
  client->SendInts({protocol::kSetInput});
  WaitArgumentGiveUp();
  EXPECT_EQ(manager_->Control().Get(), protocol::kControlWordAtStart);
  EXPECT_TRUE(log_.Has("Set Input request     9BA8 from client 0."));

  // Set page: a page number alone, then a page number with 20 of 32 bytes.
  client->SendInts({protocol::kSetPage, 101});
  WaitArgumentGiveUp();
  client->SendInts({protocol::kSetPage, 102});
  uint8_t some[20];
  std::memset(some, 0x33, sizeof some);
  client->SendBytes(some, sizeof some);
  WaitArgumentGiveUp();
  // Get page with half a page number answers zeros.
  client->SendInts({protocol::kGetPage});
  client->SendBytes(partial, 1);
  PageBytes bytes;
  bytes.fill(0xEE);
  ASSERT_TRUE(client->Read(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, PageBytes{});
  EXPECT_TRUE(pages_.Writes().empty());
  EXPECT_TRUE(pages_.Reads().empty());

  // Set Channels: a flag that arrived is taken, the missing one kept.
  client->SendInts({protocol::kSetChannels, 0});
  WaitArgumentGiveUp();
  auto reply = client->Samples(10, 1);
  EXPECT_EQ(reply.flag1, 0);
  EXPECT_EQ(reply.flag2, 1);
  // Get Samples with a lost count asks for nothing.
  client->SendInts({protocol::kGetSamples});
  WaitArgumentGiveUp();
  auto empty = client->ReadSampleReply();
  ASSERT_TRUE(client->ReadBlocks(empty, 0));
  EXPECT_EQ(empty.bytes, 10u);
}

TEST_F(SessionTest, ClientNumbersAndLogLinesOfASession) {
  {
    TestClient client(manager_->Port());
    ASSERT_TRUE(client.Connected());
  }
  ASSERT_TRUE(log_.WaitFor("Client 0 shutting down"));
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"Starting Client", "Client connection 0 created",
                                                    "Client 0 shutting down"}));
  log_.Clear();
  auto first = Connect();
  auto second = Connect();
  first.reset();
  ASSERT_TRUE(log_.WaitFor("Client 0 shutting down"));
  auto third = Connect();
  EXPECT_TRUE(log_.Has("Client connection 1 created"));
  auto lines = log_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Client connection 1 created"), 2);
  EXPECT_EQ(manager_->LiveSessions(), 2);
}

TEST_F(SessionTest, SilentClientLosesItsSessionAfterTheBudget) {
  manager_.reset();
  ServerOptions options = FastOptions();
  options.session.socket.codeBudget = 400;  // 80 polls of at least 15 ms: 1.2 s or more
  StartManager(options);
  auto client = Connect();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  client->SendInts({protocol::kGetGain});
  EXPECT_EQ(client->ReadInt32(), 0x0220);  // a short silence keeps the session
  EXPECT_TRUE(client->ClosedByPeer(20000));
  EXPECT_TRUE(log_.WaitFor("Client 0 shutting down"));
}

}  // namespace
}  // namespace service
