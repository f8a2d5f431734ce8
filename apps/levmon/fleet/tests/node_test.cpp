// The fleet node in this process against a real broker: records in on the
// tick's thread, messages out through the publisher's thread, acknowledged
// and removed from the queue; health and status; the node's own lines.
// (The sanitizer builds run this one: it holds both threads.)
#include "apps/levmon/fleet/fleet_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "apps/levmon/fleet/tests/broker_fixture.h"
#include "client/testing/qmgr_process.h"

namespace apps::levmon::fleet {
namespace {

using nlohmann::json;

TEST(FleetNode, PublishesThroughARealBrokerAndRemovesWhatWasAcknowledged) {
  std::string pattern = (std::filesystem::temp_directory_path() / "fleet-node-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  testing::TestPki pki;
  ASSERT_TRUE(pki.Make(dir));
  const int port = client::testing::FreePort();
  testing::Broker broker(dir, port, pki);
  ASSERT_TRUE(broker.Start());
  testing::Collector collector(port, pki.ca, "fleet-test/#");
  ASSERT_TRUE(collector.WaitSubscribed(10000));
  std::ofstream(dir + "/fleet.pw") << "fleet-secret-1\n";

  FleetConfig config;
  config.url = "mqtts://127.0.0.1:" + std::to_string(port);
  config.nodeId = "n";
  config.topicPrefix = "fleet-test";
  config.user = "fleet";
  config.passwordFile = dir + "/fleet.pw";
  config.caFile = pki.ca;
  config.intervalS = 0.1;  // one message per record
  config.retryMaxS = 1;
  int64_t now = 1797149700000;
  NodeOptions options;
  options.nowUtcMs = [&now] { return now; };
  FleetNode node(options);
  std::string error;
  ASSERT_TRUE(node.Open(config, dir + "/queue", error)) << error;
  node.Start();
  LevelRecord record;
  record.Level(kWeightA, kLevelLeqShort) = 70.0f;
  NodeFacts facts{true, true, "RM61M", 42.8};
  constexpr int kRecords = 200;
  for (int i = 0; i < kRecords; i += 2) {
    node.Poll(facts);
    node.TakeRecords({record, record}, 1);
    now += 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(collector.WaitFor(
      [](const std::vector<testing::Message>& m) {
        size_t n = 0;
        for (const auto& x : m) n += x.topic == "fleet-test/n/interval";
        return n >= kRecords;
      },
      20000));
  node.Finish(5000);
  // The clean goodbye reaches the subscriber a moment after the node ends.
  EXPECT_TRUE(collector.WaitFor(
      [](const std::vector<testing::Message>& m) {
        return !m.empty() && m.back().topic == "fleet-test/n/status" && m.back().payload == "offline";
      },
      10000));
  EXPECT_EQ(node.Queue().Depth(), 0u);
  EXPECT_EQ(node.Queued(), uint64_t(kRecords));
  uint64_t expected = 1;
  bool health = false;
  std::string status;
  for (const auto& m : collector.Messages()) {
    if (m.topic == "fleet-test/n/interval") {
      const json j = json::parse(m.payload);
      EXPECT_EQ(j["seq"].get<uint64_t>(), expected++);  // in order, none twice here
      EXPECT_EQ(j["start"], FormatUtc(1797149700000 - 200 + 100 * (j["seq"].get<int64_t>() - 1)));
    }
    health = health || m.topic == "fleet-test/n/health";
    if (m.topic == "fleet-test/n/status") status = m.payload;
  }
  EXPECT_EQ(expected, uint64_t(kRecords + 1));
  EXPECT_TRUE(health);
  EXPECT_EQ(status, "offline");
  const auto events = node.TakeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.front().find("connected to " + config.url), std::string::npos) << events.front();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace apps::levmon::fleet
