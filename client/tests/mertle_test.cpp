// CMertle against fake services: the bytes of each request, sample
// reassembly, the program variants, and peers that misbehave.
#include "client/mertle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "client/testing/fake_server.h"

namespace client {
namespace {

using testing::FakePeer;
using testing::FakeServer;
using testing::FakeService;
using Clock = std::chrono::steady_clock;

// Takes the options by value, so a caller can pass OptionsFor(program) and get a copy that differs
// only in the port; with no options given, the defaults of MertleOptions are used.
MertleOptions OnPort(int port, MertleOptions options = {}) {
  options.port = port;
  return options;
}

// Uses the steady clock, so the timing checks below are not affected if the wall clock changes
// while a test runs.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Requests of one code that the fake service took, in order.
std::vector<testing::TakenRequest> Taken(FakeService& service, int32_t code) {
  // Keeps the order in which the fake service took the requests; the result is empty when no
  // request had that code.
  std::vector<testing::TakenRequest> out;
  for (auto& request : service.Requests()) {
    if (request.code == code) out.push_back(request);
  }
  return out;
}

// Each row gives one program's wait mode and its two input and sample variants; streaming the
// program number into each check shows which row failed.
TEST(MertleOptions, ProgramsDifferOnlyWhereTheirVariantsDo) {
  struct Row {
    Program program;
    WaitMode wait;
    bool fourValues;
    bool zeroOutOfRange;
  };
  const Row rows[] = {
      {Program::Spekta, WaitMode::Polling, true, false},
      {Program::Capto, WaitMode::Polling, true, false},
      {Program::Levmon, WaitMode::Polling, false, false},
      {Program::RM61, WaitMode::Polling, false, true},
      {Program::Ohmra, WaitMode::Blocking, true, false},
      {Program::Delay, WaitMode::Blocking, true, false},
  };
  for (const Row& row : rows) {
    MertleOptions options = OptionsFor(row.program);
    EXPECT_EQ(options.waitMode, row.wait) << static_cast<int>(row.program);
    EXPECT_EQ(options.fourInputValuesOnly, row.fourValues) << static_cast<int>(row.program);
    EXPECT_EQ(options.zeroOutOfRangeFirstValue, row.zeroOutOfRange) << static_cast<int>(row.program);
  }
}

TEST(MertlePort, TakesRm61PortOnlyWhenValid) {
  // Saves the variable so the process environment is left as it was found. The value is copied
  // into a string because the pointer getenv returns may not survive the later setenv calls.
  const char* saved = std::getenv("RM61_PORT");
  std::string keep = saved ? saved : "";
  // Ports 1 to 65535 are taken as given. Zero, values above 65535, trailing letters, the empty
  // string and a negative number all fall back to 3830, the same port used when the variable is
  // unset.
  const std::pair<const char*, int> rows[] = {
      {"4000", 4000}, {"65535", 65535}, {"0", 3830}, {"70000", 3830},
      {"12ab", 3830}, {"", 3830},      {"-5", 3830},
  };
  for (auto& [text, port] : rows) {
    setenv("RM61_PORT", text, 1);
    EXPECT_EQ(PortFromEnvironment(), port) << text;
  }
  unsetenv("RM61_PORT");
  EXPECT_EQ(PortFromEnvironment(), 3830);
  setenv("RM61_PORT", "4001", 1);
  // The default constructor reads the variable (4001). A port given in the options wins even while
  // the variable is set (4002).
  EXPECT_EQ(CMertle().Port(), 4001);
  EXPECT_EQ(CMertle(OnPort(4002)).Port(), 4002);
  if (saved) setenv("RM61_PORT", keep.c_str(), 1); else unsetenv("RM61_PORT");
}

TEST(MertleConnect, RefusedConnectionFailsAndRequestsFailWithoutIo) {
  // A port that was free a moment ago: nothing listens there any more.
  int port;
  {
    FakeServer server([](FakePeer&) {});
    port = server.Port();
  }
  // Nothing accepts on this port now, so Connect is refused and the client is left unconnected.
  CMertle mertle(OnPort(port));
  EXPECT_FALSE(mertle.Connect());
  EXPECT_FALSE(mertle.IsConnected());
  // Timing starts only after the failed Connect. Every request that follows must fail at once, and
  // all of them together must finish in under 0.4 s.
  const auto start = Clock::now();
  EXPECT_EQ(mertle.GetStatus(), 0);
  EXPECT_FALSE(mertle.SetGain(0, 0));
  std::string text = "x";
  EXPECT_FALSE(mertle.GetVersion(text));
  EXPECT_EQ(text, "");
  uint8_t page[32];
  EXPECT_FALSE(mertle.GetPage(101, page));
  float samples[4] = {1, 1, 1, 1};
  uint16_t status = 7;
  // A failing GetSamples still clears what the caller gave it: status goes from 7 to 0 and the
  // channel 1 buffer to zeros. Channel 2 may be null.
  EXPECT_FALSE(mertle.GetSamples(samples, nullptr, 4, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(samples[3], 0.0f);
  EXPECT_LT(SecondsSince(start), 0.4);  // no polling on a connection that is not there
}

// Levmon is used because it is not a four-value variant, so SetInput(0x0984) really goes out. The
// expected list shows codes 1 to 7, then 12 for SetPage and 11 for each GetPage, each with its
// integer arguments.
TEST(MertleRequests, EachMethodSendsItsRequest) {
  FakeService service;
  CMertle mertle(OnPort(service.Port(), OptionsFor(Program::Levmon)));
  ASSERT_TRUE(mertle.Connect());
  EXPECT_EQ(mertle.GetStatus(), 1);
  EXPECT_TRUE(mertle.SetGain(1, 0));
  EXPECT_EQ(mertle.GetGain(), 0x0260);
  EXPECT_TRUE(mertle.SetInput(0x0984));
  EXPECT_EQ(mertle.GetInput(), 0x0984);
  EXPECT_TRUE(mertle.SetChannels(1, 0));
  std::string text;
  EXPECT_TRUE(mertle.GetVersion(text));
  EXPECT_EQ(text, "2.4:1:0:3:-1:7:A1B2");
  uint8_t page[32];
  for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_TRUE(mertle.SetPage(105, page));
  uint8_t back[32];
  EXPECT_TRUE(mertle.GetPage(105, back));
  EXPECT_EQ(std::memcmp(page, back, 32), 0);
  EXPECT_TRUE(mertle.GetPage(100, back));
  EXPECT_EQ(back[0], 0);

  std::vector<std::pair<int32_t, std::vector<int32_t>>> expected = {
      {1, {}}, {2, {0x0260}}, {3, {}}, {4, {0x0984}}, {5, {}}, {6, {1, 0}},
      {7, {}}, {12, {105}},  {11, {105}}, {11, {100}},
  };
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].code, expected[i].first) << i;
    EXPECT_EQ(requests[i].arguments, expected[i].second) << i;
  }
  // All ten exchanges stayed on the first connection; no request caused a reconnect.
  EXPECT_EQ(service.Connections(), 1);
}

TEST(MertleRequests, SetGainBuildsTheControlWordSteps) {
  const struct {
    int a, b;
    int32_t value;
  } rows[] = {{0, 0, 0x0220}, {1, 0, 0x0260}, {2, 2, 0x0000}, {0, 1, 0x0620},
              {1, 1, 0x0660}, {-1, 0, 0x0200}, {7, 1, 0x0600}};
  FakeService service;
  CMertle mertle(OnPort(service.Port()));
  ASSERT_TRUE(mertle.Connect());
  for (auto& row : rows) {
    EXPECT_EQ(CMertle::GainValue(row.a, row.b), row.value);
    EXPECT_TRUE(mertle.SetGain(row.a, row.b));
  }
  ASSERT_GE(mertle.GetStatus(), 0);  // all sent before we look
  // One Set Gain was recorded per row, in row order, each carrying the value that GainValue
  // computed.
  auto gains = Taken(service, protocol::kSetGain);
  ASSERT_EQ(gains.size(), std::size(rows));
  for (size_t i = 0; i < gains.size(); ++i) EXPECT_EQ(gains[i].arguments[0], rows[i].value) << i;
}

TEST(MertleRequests, FourValueVariantDropsOtherInputs) {
  FakeService service;
  CMertle four(OnPort(service.Port(), OptionsFor(Program::Spekta)));
  CMertle any(OnPort(service.Port(), OptionsFor(Program::RM61)));
  ASSERT_TRUE(four.Connect());
  // The four-value variant returns true for every value, but only 0x0880, 0x0890, 0x0980 and
  // 0x0990 reach the service. 0x0984, 0x0004 and 0x1980 are silently dropped, so the service keeps
  // the last value sent, 0x0990.
  for (int32_t value : {0x0984, 0x0880, 0x0890, 0x0980, 0x0990, 0x0004, 0x1980}) {
    EXPECT_TRUE(four.SetInput(value)) << value;
  }
  EXPECT_EQ(four.GetInput(), 0x0990);
  four.Close();
  ASSERT_TRUE(any.Connect());
  EXPECT_TRUE(any.SetInput(0x0984));
  EXPECT_EQ(any.GetInput(), 0x0984);
  std::vector<int32_t> sent;
  // The list covers both connections in order: the four values sent by the four-value client, then
  // the 0x0984 sent by the RM61 client.
  for (auto& request : Taken(service, protocol::kSetInput)) sent.push_back(request.arguments[0]);
  EXPECT_EQ(sent, (std::vector<int32_t>{0x0880, 0x0890, 0x0980, 0x0990, 0x0984}));
}

TEST(MertleSamples, ReassemblesBlocksIntoBothBuffers) {
  FakeService service;
  CMertle mertle(OnPort(service.Port()));
  ASSERT_TRUE(mertle.Connect());
  std::vector<float> one(250, 9.0f), two(250, 9.0f);
  uint16_t status = 0;
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 250, status));
  // The fake's ramp is (i + 1) / 1000 and continues across requests. A request for 250 frames
  // arrives as blocks of 200, 200 and 50 values.
  EXPECT_EQ(service.Blocks(), (std::vector<int32_t>{200, 200, 100}));
  for (int i = 0; i < 250; ++i) {
    ASSERT_FLOAT_EQ(one[i], (i + 1) / 1000.0f) << i;
    ASSERT_FLOAT_EQ(two[i], -(i + 1) / 1000.0f) << i;
  }
  EXPECT_EQ(status, 0x0010);

  // Channel 2 only: channel 1 stays zero even though a buffer was given.
  ASSERT_TRUE(mertle.SetChannels(0, 1));
  // This request continues the ramp at 251. With only channel 2 selected, 250 values arrive as
  // blocks of 200 and 50.
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 250, status));
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(one[i], 0.0f) << i;
    ASSERT_FLOAT_EQ(two[i], -(i + 251) / 1000.0f) << i;
  }
  // Absent buffers and no channel at all.
  ASSERT_TRUE(mertle.GetSamples(nullptr, nullptr, 30, status));
  ASSERT_TRUE(mertle.SetChannels(0, 0));
  service.SetStatusWord(0xE080);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 250, status));
  // The word given to the fake, 0xE080, comes back with 0x0010 added: 0xE080 | 0x0010 = 0xE090.
  EXPECT_EQ(status, 0xE090);
  EXPECT_EQ(two[0], 0.0f);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 0, status));
  // With no channel selected, and with a count of zero, no block appears, so the list ends at the
  // 30.
  EXPECT_EQ(service.Blocks(), (std::vector<int32_t>{200, 200, 100, 200, 50, 30}));
  // One frame past the limit is refused without sending anything, so the connection survives.
  EXPECT_FALSE(mertle.GetSamples(nullptr, nullptr, protocol::kMaxSamplesPerRequest + 1, status));
  EXPECT_TRUE(mertle.IsConnected());  // refused before any I/O
}

// The RM61 variant zeroes any first value of a frame that lies outside -1 to 1, or is NaN. The
// bounds 1.0 and -1.0 themselves are kept. The second value of a frame is never touched.
TEST(MertleSamples, Rm61VariantZeroesOutOfRangeFirstValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float in[][2] = {{0.5f, 0.5f}, {1.0f, 3.0f}, {1.5f, 2.0f}, {-1.0f, -4.0f},
                         {-1.01f, 0.25f}, {nan, 0.1f}};
  constexpr int frames = 6;
  // Answers every Get Samples with the frames above, with the flags asked.
  auto reply = [&](int32_t flag1, int32_t flag2) {
    // The handler ignores the requested count and answers with one block holding all the values,
    // frame by frame, followed by status 0x0010.
    return [&, flag1, flag2](FakePeer& peer) {
      int32_t code, n;
      while (peer.ReadInt32(code) && peer.ReadInt32(n)) {
        peer.WriteInt32(flag1);
        peer.WriteInt32(flag2);
        peer.WriteInt32(frames * ((flag1 != 0) + (flag2 != 0)));
        for (auto& frame : in) {
          if (flag1) peer.WriteFloat(frame[0]);
          if (flag2) peer.WriteFloat(frame[1]);
        }
        peer.WriteUint16(0x0010);
      }
    };
  };
  {
    FakeServer server(reply(1, 1));
    CMertle rm61(OnPort(server.Port(), OptionsFor(Program::RM61)));
    ASSERT_TRUE(rm61.Connect());
    float one[frames], two[frames];
    uint16_t status;
    ASSERT_TRUE(rm61.GetSamples(one, two, frames, status));
    const float want1[] = {0.5f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f};
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(one[i], want1[i]) << i;
      EXPECT_EQ(two[i], in[i][1]) << i;  // the second value of a frame is left alone
    }
  }
  {
    FakeServer server(reply(0, 1));  // channel 2 is then the first value
    CMertle rm61(OnPort(server.Port(), OptionsFor(Program::RM61)));
    CMertle spekta(OnPort(server.Port(), OptionsFor(Program::Spekta)));
    ASSERT_TRUE(rm61.Connect());
    float two[frames];
    uint16_t status;
    ASSERT_TRUE(rm61.GetSamples(nullptr, two, frames, status));
    // With only channel 2 in the reply, its values are the first of each frame. So 3.0, 2.0 and
    // -4.0 become zero, while 0.25 and 0.1 stay.
    const float want2[] = {0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 0.1f};
    for (int i = 0; i < frames; ++i) EXPECT_EQ(two[i], want2[i]) << i;
    rm61.Close();
    ASSERT_TRUE(spekta.Connect());
    ASSERT_TRUE(spekta.GetSamples(nullptr, two, frames, status));
    EXPECT_EQ(two[1], 3.0f);  // other programs take the values as they come
  }
}

// A scripted sample reply that goes wrong somewhere.
struct BadReply {
  // Passed to SCOPED_TRACE, so a failing check names the row it belongs to.
  const char* name;
  std::function<void(FakePeer&)> send;  // after the request was read
  int framesFilled;                     // frames of channel 1 that arrive intact
};

TEST(MertleSamples, BadRepliesFailWithoutOverrunAndTheNextRequestReconnects) {
  auto block = [](FakePeer& peer, int32_t k, int first) {
    peer.WriteInt32(k);
    for (int i = 0; i < k; ++i) peer.WriteFloat(static_cast<float>(first + i + 1));
  };
  // Block counts of 100000 and 513 are both refused. In the 513 row the values 1 to 200 from the
  // good block before it stay in the buffer. The last row sends 600 values for 500 frames: the
  // first 500 are kept and nothing is written past them.
  const BadReply rows[] = {
      {"block count 100000",
       [&](FakePeer& peer) {
         peer.WriteInt32(1), peer.WriteInt32(0);
         peer.WriteInt32(100000);
         for (int i = 0; i < 600; ++i) peer.WriteFloat(5.0f);  // more than the block buffer
       },
       0},
      {"block count 513 after a good block",
       [&](FakePeer& peer) {
         peer.WriteInt32(1), peer.WriteInt32(0);
         block(peer, 200, 0);
         peer.WriteInt32(513);
       },
       200},
      {"negative block count", [&](FakePeer& peer) { peer.WriteInt32(1), peer.WriteInt32(0), peer.WriteInt32(-4); }, 0},
      {"zero block count", [&](FakePeer& peer) { peer.WriteInt32(1), peer.WriteInt32(0), peer.WriteInt32(0); }, 0},
      {"closed mid-block",
       [&](FakePeer& peer) {
         peer.WriteInt32(1), peer.WriteInt32(0);
         block(peer, 200, 0);
         peer.WriteInt32(200);
         for (int i = 0; i < 50; ++i) peer.WriteFloat(-1.0f);
       },
       200},
      {"closed before the status word",
       [&](FakePeer& peer) {
         peer.WriteInt32(1), peer.WriteInt32(0);
         block(peer, 200, 0), block(peer, 200, 200), block(peer, 100, 400);
         peer.Write("\x10", 1);
       },
       500},
      {"closed after the flags", [&](FakePeer& peer) { peer.WriteInt32(1), peer.WriteInt32(0); }, 0},
      {"more values than frames",
       [&](FakePeer& peer) {
         peer.WriteInt32(1), peer.WriteInt32(0);
         block(peer, 200, 0), block(peer, 200, 200), block(peer, 200, 400);
         peer.WriteUint16(0x0010);
       },
       500},
  };
  for (const BadReply& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<testing::TakenRequest> second;  // requests on the reconnected connection
    // Connection 0 reads Set Channels and Get Samples, sends the row's broken reply and returns,
    // which closes it. Any later connection only records what it is sent and answers Get Status
    // with 1.
    FakeServer server([&](FakePeer& peer) {
      int32_t code, n;
      if (peer.Index() == 0) {
        int32_t flag;
        if (!peer.ReadInt32(code) || !peer.ReadInt32(flag) || !peer.ReadInt32(flag)) return;  // Set Channels
        if (!peer.ReadInt32(code) || !peer.ReadInt32(n)) return;  // Get Samples
        row.send(peer);
        return;  // and close
      }
      while (peer.ReadInt32(code)) {
        testing::TakenRequest taken{peer.Index(), code, {}};
        if (code == protocol::kSetChannels) {
          int32_t a, b;
          peer.ReadInt32(a), peer.ReadInt32(b);
          taken.arguments = {a, b};
        } else if (code == protocol::kGetStatus) {
          peer.WriteInt32(1);
        }
        second.push_back(taken);
      }
    });
    CMertle mertle(OnPort(server.Port()));
    ASSERT_TRUE(mertle.Connect());
    ASSERT_TRUE(mertle.SetChannels(1, 0));
    // Guard values after the 500 frames show that nothing is written past them.
    const int frames = 500, guard = 600;
    std::vector<float> one(frames + guard, 42.0f), two(frames + guard, 42.0f);
    uint16_t status = 1;
    EXPECT_FALSE(mertle.GetSamples(one.data(), two.data(), frames, status));
    EXPECT_EQ(status, 0);
    for (int i = 0; i < frames; ++i) {
      // A block written by the helper lambda holds first + i + 1, so frame i carries i + 1
      // wherever it arrived intact, and zero from the first broken frame onwards.
      ASSERT_EQ(one[i], i < row.framesFilled ? static_cast<float>(i + 1) : 0.0f) << i;
      ASSERT_EQ(two[i], 0.0f) << i;
    }
    for (int i = frames; i < frames + guard; ++i) {
      ASSERT_EQ(one[i], 42.0f);
      ASSERT_EQ(two[i], 42.0f);
    }
    EXPECT_FALSE(mertle.IsConnected());
    // The next request gets a fresh connection with the selection restored,
    // and its own reply.
    EXPECT_EQ(mertle.GetStatus(), 1);
    EXPECT_EQ(server.Connections(), 2);
    // Closing the client ends connection 1's read loop. Stopping the server before second is read
    // keeps the test from reading the vector while the handler may still be appending to it.
    mertle.Close();
    server.Stop();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].code, protocol::kSetChannels);
    EXPECT_EQ(second[0].arguments, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(second[1].code, protocol::kGetStatus);
  }
}

TEST(MertleFailures, FirstReplyAfterAReconnectionSaysWhatMayHaveBeenMissed) {
  // Connection 0 serves one Get Samples and closes (a restart of the
  // service); later connections serve every request. The service itself
  // reports only "connected" each time.
  FakeServer server([](FakePeer& peer) {
    int32_t code, n;
    while (peer.ReadInt32(code)) {
      if (code == protocol::kGetStatus) {
        peer.WriteInt32(1);
        continue;
      }
      if (code != protocol::kGetSamples || !peer.ReadInt32(n)) return;
      peer.WriteInt32(1), peer.WriteInt32(0);
      peer.WriteInt32(n);
      for (int i = 0; i < n; ++i) peer.WriteFloat(0.5f);
      peer.WriteUint16(protocol::kStatusModuleConnected);
      if (peer.Index() == 0) return;
    }
  });
  CMertle mertle(OnPort(server.Port()));
  ASSERT_TRUE(mertle.Connect());
  float values[10];
  uint16_t status = 0;
  // The first reply is plain. Connection 0 then closes after its one Get Samples, as if the
  // service had restarted.
  ASSERT_TRUE(mertle.GetSamples(values, nullptr, 10, status));
  EXPECT_EQ(status, protocol::kStatusModuleConnected);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the close arrives
  // A request in between reconnects; the news waits for the next sample reply.
  EXPECT_EQ(mertle.GetStatus(), 1);
  EXPECT_EQ(server.Connections(), 2);
  ASSERT_TRUE(mertle.GetSamples(values, nullptr, 10, status));
  EXPECT_EQ(status, protocol::kStatusModuleConnected | protocol::kStatusFramesDropped |
                        protocol::kStatusGainChanged | protocol::kStatusInputChanged);
  EXPECT_EQ(values[9], 0.5f);
  ASSERT_TRUE(mertle.GetSamples(values, nullptr, 10, status));
  EXPECT_EQ(status, protocol::kStatusModuleConnected);
}

TEST(MertleFailures, LateReplyIsNeverTakenForTheNextOne) {
  // The first connection answers Get Status 1 only once the client has given
  // up waiting for it; the second answers at once with 0 (module absent).
  // Events order the two, so the reply is late however slowly either side
  // is scheduled.
  std::promise<void> gaveUp, lateReplySent;
  // A shared_future can be copied, so the handler lambda can hold it by value.
  std::shared_future<void> gaveUpEvent = gaveUp.get_future().share();
  std::future<void> lateReplyEvent = lateReplySent.get_future();
  FakeServer server([&lateReplySent, gaveUpEvent](FakePeer& peer) {
    int32_t code;
    if (peer.Index() == 0) {
      const bool asked = peer.ReadInt32(code);
      // The 30 s bound only keeps a failing test from hanging. Normally the 1 is written after the
      // client has given up waiting.
      if (asked && gaveUpEvent.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        peer.WriteInt32(1);
      }
      lateReplySent.set_value();
      // Holding the connection open leaves the late 1 unread in the socket instead of it being
      // lost when the connection closes.
      if (asked) peer.WaitClosed();
      return;
    }
    while (peer.ReadInt32(code)) peer.WriteInt32(0);
  });
  CMertle mertle(OnPort(server.Port()));
  ASSERT_TRUE(mertle.Connect());
  const auto start = Clock::now();
  int32_t status = 5;
  EXPECT_FALSE(mertle.GetStatus(status));
  const double seconds = SecondsSince(start);
  gaveUp.set_value();
  EXPECT_EQ(status, 0);
  EXPECT_GE(seconds, 0.45);  // five polls of 100 ms
  EXPECT_LT(seconds, 5.0);
  ASSERT_EQ(lateReplyEvent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A true result with 0 shows the stale 1 was dropped. The client reconnected, and connection 1
  // answered with 0.
  EXPECT_TRUE(mertle.GetStatus(status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(server.Connections(), 2);
}

TEST(MertleFailures, BlockingVariantWaitsForASlowReplyAndFailsOnClose) {
  FakeServer server([](FakePeer& peer) {
    int32_t code;
    if (!peer.ReadInt32(code)) return;
    if (peer.Index() == 0) {
      // 800 ms is longer than the polling variant waits (at least 0.45 s in the test above), yet
      // the blocking variant still takes this reply.
      peer.Sleep(800);
      peer.WriteInt32(1);
      if (!peer.ReadInt32(code)) return;
      peer.Write("\x01\x00", 2);  // half a reply, then close
      return;
    }
    peer.WaitClosed();  // never answers
  });
  CMertle mertle(OnPort(server.Port(), OptionsFor(Program::Ohmra)));
  ASSERT_TRUE(mertle.Connect());
  EXPECT_EQ(mertle.GetStatus(), 1);
  int32_t status = 9;
  EXPECT_FALSE(mertle.GetStatus(status));
  EXPECT_EQ(status, 1);  // the two bytes that came; the rest zero
  // A request that would wait forever ends when another thread interrupts it.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mertle.Interrupt();
  });
  // Connection 1 never answers, so only Interrupt from the other thread ends this wait.
  EXPECT_FALSE(mertle.GetStatus(status));
  stopper.join();
  EXPECT_EQ(server.Connections(), 2);
}

TEST(MertleFailures, ClosedOrUnsolicitedBytesBetweenRequestsStartAFreshConnection) {
  // Connection 0 answers one Get Status with 0 and closes; connection 1
  // answers with 0 and then sends four bytes nobody asked for; connection 2
  // answers 1 to everything.
  FakeServer server([](FakePeer& peer) {
    int32_t code;
    while (peer.ReadInt32(code)) {
      if (code == protocol::kSetChannels) {
        int32_t flag;
        peer.ReadInt32(flag), peer.ReadInt32(flag);
        continue;
      }
      // Each reconnection replays Set Channels, which the handler reads and drops without
      // answering.
      peer.WriteInt32(peer.Index() == 2 ? 1 : 0);
      if (peer.Index() == 0) return;
      // This extra int32 arrives after the reply to the second Get Status. The third request must
      // see these stray bytes and reconnect rather than take them as its own answer.
      if (peer.Index() == 1) peer.WriteInt32(1);
    }
  });
  CMertle mertle(OnPort(server.Port()));
  ASSERT_TRUE(mertle.Connect());
  ASSERT_TRUE(mertle.SetChannels(0, 1));
  int32_t status = 9;
  EXPECT_TRUE(mertle.GetStatus(status));
  EXPECT_EQ(status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the close arrives
  EXPECT_TRUE(mertle.GetStatus(status));
  EXPECT_EQ(status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stray bytes arrive
  EXPECT_TRUE(mertle.GetStatus(status));
  EXPECT_EQ(status, 1);
  // Three connections: one new connection after the close, and one after the stray bytes.
  EXPECT_EQ(server.Connections(), 3);
}

TEST(MertleFailures, VersionRepliesOfEveryLength) {
  std::atomic<int> reply{0};  // counts over connections
  FakeServer server([&reply](FakePeer& peer) {
    int32_t code;
    while (peer.ReadInt32(code)) {
      if (code == protocol::kGetStatus) {
        peer.WriteInt32(1);
        continue;
      }
      switch (reply++) {
        // c_str adds a NUL after the 299 characters, making 300 bytes.
        case 0: {  // 300 bytes: cut to 199, the rest read and dropped
          std::string text(299, 'v');
          text[10] = 'W';
          peer.WriteInt32(300);
          peer.Write(text.c_str(), 300);
          break;
        }
        case 1:  // a NUL early in the text ends it
          peer.WriteInt32(8);
          peer.Write("ab\0cdefg", 8);
          break;
        case 2:  // no NUL at all, empty
          peer.WriteInt32(0);
          break;
        case 3:
          // A negative length fails the request and drops the connection. The next GetVersion
          // reconnects and fails again on 1 << 30, which is why only two connections are counted.
          peer.WriteInt32(-1);
          break;
        case 4:
          peer.WriteInt32(1 << 30);
          break;
      }
    }
  });
  CMertle mertle(OnPort(server.Port()));
  ASSERT_TRUE(mertle.Connect());
  std::string text;
  ASSERT_TRUE(mertle.GetVersion(text));
  EXPECT_EQ(text.size(), 199u);
  EXPECT_EQ(text[10], 'W');
  EXPECT_EQ(mertle.GetStatus(), 1);  // still in step
  ASSERT_TRUE(mertle.GetVersion(text));
  EXPECT_EQ(text, "ab");
  ASSERT_TRUE(mertle.GetVersion(text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(mertle.GetVersion(text));
  EXPECT_FALSE(mertle.IsConnected());
  EXPECT_FALSE(mertle.GetVersion(text));
  EXPECT_EQ(server.Connections(), 2);
}

TEST(MertleFailures, ClosedByTheServiceFailsQuicklyInBothVariants) {
  for (WaitMode mode : {WaitMode::Polling, WaitMode::Blocking}) {
    FakeServer server([](FakePeer& peer) {
      int32_t code;
      peer.ReadInt32(code);  // then close without a reply
    });
    MertleOptions options;
    options.waitMode = mode;
    CMertle mertle(OnPort(server.Port(), options));
    ASSERT_TRUE(mertle.Connect());
    uint8_t page[32];
    // page[0] is set to 1 so the check after the failure shows the failing GetPage clears the
    // buffer.
    page[0] = 1;
    const auto start = Clock::now();
    EXPECT_FALSE(mertle.GetPage(101, page));
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(page[0], 0);
    server.Stop();
    // With the service gone altogether the reconnection is refused.
    EXPECT_EQ(mertle.GetStatus(), 0);
    EXPECT_FALSE(mertle.SetChannels(1, 1));
  }
}

// Two threads share one client. Samples must stay strictly increasing across 60 rounds of 333
// frames, with channel 2 equal to minus channel 1. Any mixed-up exchange would break either those
// checks or the page, version or status checks in the other thread.
TEST(MertleConcurrency, ThreadsInterleaveWholeExchanges) {
  FakeService service;
  CMertle mertle(OnPort(service.Port()));
  ASSERT_TRUE(mertle.Connect());
  std::atomic<bool> ok{true};
  std::thread samples([&] {
    std::vector<float> one(333), two(333);
    float last = 0.0f;
    for (int round = 0; round < 60 && ok; ++round) {
      uint16_t status;
      if (!mertle.GetSamples(one.data(), two.data(), 333, status) || status != 0x0010) ok = false;
      for (int i = 0; i < 333; ++i) {
        if (two[i] != -one[i] || one[i] <= last) ok = false;
        last = one[i];
      }
    }
  });
  std::thread pages([&] {
    uint8_t page[32], back[32];
    for (int round = 0; round < 200 && ok; ++round) {
      std::memset(page, round, sizeof page);
      std::string text;
      if (!mertle.SetPage(110, page) || !mertle.GetPage(110, back) ||
          std::memcmp(page, back, 32) != 0 || !mertle.GetVersion(text) ||
          text != "2.4:1:0:3:-1:7:A1B2" || mertle.GetStatus() != 1) {
        ok = false;
      }
    }
  });
  samples.join();
  pages.join();
  EXPECT_TRUE(ok);
  // Both threads ran on a single connection the whole time; no exchange caused a reconnect.
  EXPECT_EQ(service.Connections(), 1);
}

}  // namespace
}  // namespace client
