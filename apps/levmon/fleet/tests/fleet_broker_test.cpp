// Levmon as a fleet node against a real broker: Debian's mosquitto with TLS
// from a CA made here and a password file, levmon --headless on the virtual
// module with its clock ten times as fast, and a subscriber that collects
// everything. Intervals arrive once each by sequence number, none missing,
// through a broker restart and a SIGKILL; their energy sums give the job
// file's LAeq; refusals are reported and measuring goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "apps/levmon/fleet/disk_queue.h"
#include "apps/levmon/fleet/interval.h"
#include "apps/levmon/fleet/tests/broker_fixture.h"
#include "apps/levmon/fleet/tests/schema_check.h"
#include "apps/levmon/leq_file.h"
#include "client/testing/qmgr_process.h"

namespace apps::levmon::fleet {
namespace {

using nlohmann::json;
using testing::Broker;
using testing::Child;
using testing::Collector;
using testing::Message;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last record's LAEQ and the number of records of a job file.
bool JobLeq(const std::string& path, double& laeq, int& records) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ui::platform::ReadFileBytes(path, bytes, error)) return false;
  const LeqParse parse = ParseLeq(bytes.data(), bytes.size());
  records = 0;
  for (const LeqItem& item : parse.items) {
    if (item.kind != LeqItem::Kind::Record) continue;
    ++records;
    laeq = item.record.Level(kWeightA, kLevelLeq);
  }
  return parse.error.empty() && records > 0;
}

class FleetBrokerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fleet-broker-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    ASSERT_TRUE(pki_.Make(dir_));
    std::ofstream(dir_ + "/pink.scene") << "mic both: pink 80 dB\nline both: sine 1000 Hz 1 V\n";
    qmgr_ = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE,
                                                            dir_ + "/pink.scene", client::testing::FreePort(),
                                                            std::vector<std::string>{"--sim-speed=10"});
    ASSERT_TRUE(qmgr_->WaitForModule());
    std::ofstream(dir_ + "/fleet.pw") << "fleet-secret-1\n";
    std::ofstream(dir_ + "/wrong.pw") << "not-the-password\n";
  }
  static void TearDownTestSuite() {
    qmgr_.reset();
    std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    home_ = dir_ + "/" + name;
    std::filesystem::create_directories(home_ + "/Vorn Technologies");
    // Connection attempts every second at most: the broker's restarts are
    // short here.
    std::ofstream(home_ + "/Vorn Technologies/fleet.conf") << "retry_max_s=1\n";
  }

  // levmon --headless with the fleet options; more args appended.
  std::vector<std::string> Levmon(int brokerPort, std::vector<std::string> more,
                                  const std::string& ca = "", const std::string& password = "") const {
    std::vector<std::string> args = {"/usr/bin/env", "XDG_DATA_HOME=" + home_, LEVMON_PATH, "--headless",
                                     "--port", std::to_string(qmgr_->Port()),
                                     "--mqtt", "mqtts://127.0.0.1:" + std::to_string(brokerPort),
                                     "--node-id", "node-1", "--mqtt-user", "fleet",
                                     "--mqtt-password-file", password.empty() ? dir_ + "/fleet.pw" : password,
                                     "--mqtt-ca", ca.empty() ? pki_.ca : ca};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The intervals collected, by sequence number; duplicates (a resend
  // after a lost acknowledgement) must be the same bytes.
  static std::map<uint64_t, json> BySeq(const std::vector<Message>& messages, int& duplicates) {
    std::map<uint64_t, json> out;
    std::map<uint64_t, std::string> raw;
    duplicates = 0;
    for (const Message& m : messages) {
      if (m.topic != "rm61/levmon/node-1/interval") continue;
      const json j = json::parse(m.payload);
      const uint64_t seq = j["seq"];
      if (raw.count(seq) != 0) {
        ++duplicates;
        EXPECT_EQ(raw[seq], m.payload) << "seq " << seq << " came twice with different content";
        continue;
      }
      raw[seq] = m.payload;
      out[seq] = j;
    }
    return out;
  }

  // Every sequence number from 1 to the last the node's queue gave out,
  // each once; the queue empty; each message of the documented form.
  void ExpectAllOnce(const std::map<uint64_t, json>& bySeq) {
    DiskQueue queue;
    std::string error;
    QueueOptions options;
    options.folder = home_ + "/Vorn Technologies/Levmon/fleet-queue";
    ASSERT_TRUE(queue.Open(options, error)) << error;
    EXPECT_EQ(queue.Depth(), 0u);
    const uint64_t last = queue.NextSeq() - 1;
    ASSERT_GT(last, 0u);
    ASSERT_EQ(bySeq.size(), last);
    EXPECT_EQ(bySeq.begin()->first, 1u);
    EXPECT_EQ(bySeq.rbegin()->first, last);
    const json example = testing::DocExample(FLEET_DOC, "interval-example");
    for (const auto& [seq, j] : bySeq) {
      ASSERT_EQ(testing::SchemaDifferences(example, j), std::vector<std::string>{}) << "seq " << seq;
    }
  }

  static std::string dir_;
  static testing::TestPki pki_;
  static std::unique_ptr<client::testing::QmgrProcess> qmgr_;
  std::string home_;
};

std::string FleetBrokerTest::dir_;
testing::TestPki FleetBrokerTest::pki_;
std::unique_ptr<client::testing::QmgrProcess> FleetBrokerTest::qmgr_;

auto Intervals(size_t n) {
  return [n](const std::vector<Message>& messages) {
    size_t count = 0;
    for (const auto& m : messages) count += m.topic.size() > 9 && m.topic.ends_with("/interval");
    return count >= n;
  };
}

TEST_F(FleetBrokerTest, BrokerRestartLosesNothingAndEnergiesGiveTheJobLeq) {
  const int port = client::testing::FreePort();
  Broker broker(home_, port, pki_);
  ASSERT_TRUE(broker.Start());
  Collector collector(port, pki_.ca, "rm61/levmon/#");
  ASSERT_TRUE(collector.WaitSubscribed(10000));

  const std::string job = home_ + "/run.leq";
  Child levmon(Levmon(port, {"--seconds", "80", "--job", job}), home_ + "/levmon.log");
  ASSERT_TRUE(collector.WaitFor(Intervals(5), 20000)) << Slurp(home_ + "/levmon.log");
  broker.Stop();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // 30 s of signal
  ASSERT_TRUE(broker.Start());
  ASSERT_EQ(levmon.Wait(60000), 0) << Slurp(home_ + "/levmon.log");
  const std::string log = Slurp(home_ + "/levmon.log");
  EXPECT_NE(log.find("connection to mqtts://127.0.0.1:" + std::to_string(port) + " was lost"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("fleet-secret-1"), std::string::npos);

  double jobLaeq = 0;
  int records = 0;
  ASSERT_TRUE(JobLeq(job, jobLaeq, records));
  int duplicates = 0;
  std::map<uint64_t, json> bySeq;
  collector.WaitFor([&](const std::vector<Message>& m) { return BySeq(m, duplicates).size() * 10 >= size_t(records); },
                    20000);
  bySeq = BySeq(collector.Messages(), duplicates);
  ExpectAllOnce(bySeq);

  // Re-aggregated from the energy sums, the whole run's LAeq is the job
  // file's own.
  double energy = 0, seconds = 0;
  for (const auto& [seq, j] : bySeq) {
    energy += j["energy"]["a"].get<double>();
    seconds += j["duration_s"].get<double>();
  }
  EXPECT_NEAR(seconds, records * 0.1, 1e-6);
  const double reaggregated = EnergyLevelDb(energy, seconds);
  std::printf("%d records, %zu intervals (%d delivered twice): LAeq %.4f dB from the energies, %.4f dB in the job "
              "file\n", records, bySeq.size(), duplicates, reaggregated, jobLaeq);
  EXPECT_NEAR(reaggregated, jobLaeq, 0.01);
  EXPECT_TRUE(bySeq.begin()->second["flags"]["gap"].get<bool>());

  // The retained status says offline after the clean end (it reaches the
  // subscriber a moment after levmon has ended); health came.
  collector.WaitFor(
      [](const std::vector<Message>& m) {
        return !m.empty() && m.back().topic == "rm61/levmon/node-1/status" && m.back().payload == "offline";
      },
      10000);
  bool health = false;
  std::string status;
  for (const Message& m : collector.Messages()) {
    if (m.topic == "rm61/levmon/node-1/status") status = m.payload;
    health = health || m.topic == "rm61/levmon/node-1/health";
  }
  EXPECT_EQ(status, "offline");
  EXPECT_TRUE(health);
}

TEST_F(FleetBrokerTest, KilledNodesLoseNoQueuedInterval) {
  const int port = client::testing::FreePort();
  Broker broker(home_, port, pki_);
  ASSERT_TRUE(broker.Start());
  Collector collector(port, pki_.ca, "rm61/levmon/#");
  ASSERT_TRUE(collector.WaitSubscribed(10000));

  // 1. Connected, then killed: the broker publishes the last will.
  {
    Child levmon(Levmon(port, {}), home_ + "/levmon-1.log");
    ASSERT_TRUE(collector.WaitFor(Intervals(3), 20000)) << Slurp(home_ + "/levmon-1.log");
    levmon.Kill(SIGKILL);
    EXPECT_TRUE(collector.WaitFor(
        [](const std::vector<Message>& messages) {
          return !messages.empty() && messages.back().topic == "rm61/levmon/node-1/status" &&
                 messages.back().payload == "offline";
        },
        10000));
  }
  // 2. The broker is down: the intervals go to the queue only, and the
  // node is killed with them on disk.
  broker.Stop();
  {
    Child levmon(Levmon(port, {}), home_ + "/levmon-2.log");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    levmon.Kill(SIGKILL);
  }
  DiskQueue queue;
  std::string error;
  QueueOptions options;
  options.folder = home_ + "/Vorn Technologies/Levmon/fleet-queue";
  ASSERT_TRUE(queue.Open(options, error)) << error;
  const size_t waiting = queue.Depth();
  queue.Close();
  EXPECT_GE(waiting, 10u) << Slurp(home_ + "/levmon-2.log");

  // 3. The broker is back; the next start sends them first.
  ASSERT_TRUE(broker.Start());
  Child levmon(Levmon(port, {"--seconds", "20"}), home_ + "/levmon-3.log");
  ASSERT_EQ(levmon.Wait(60000), 0) << Slurp(home_ + "/levmon-3.log");
  int duplicates = 0;
  collector.WaitFor([&](const std::vector<Message>& m) { return BySeq(m, duplicates).size() >= waiting + 20; }, 20000);
  const auto bySeq = BySeq(collector.Messages(), duplicates);
  std::printf("%zu intervals over three runs, %zu of them queued by the killed node, %d delivered twice\n",
              bySeq.size(), waiting, duplicates);
  ExpectAllOnce(bySeq);
}

// Each refusal is one clear line; the run is measured and logged all the
// same, and its intervals wait in the queue.
TEST_F(FleetBrokerTest, RefusalsAreReportedAndMeasuringGoesOn) {
  const int port = client::testing::FreePort();
  Broker broker(home_, port, pki_);
  ASSERT_TRUE(broker.Start());
  const int downPort = client::testing::FreePort();
  struct Case {
    const char* name;
    int port;
    std::string ca, password, expected;
  } cases[] = {
      {"wrong password", port, "", dir_ + "/wrong.pw", "refused the user name or password of user \"fleet\""},
      {"wrong CA", port, pki_.wrongCa, "",
       "certificate verify failed (checked against " + pki_.wrongCa + ")"},
      {"broker down", downPort, "", "", "is not reachable (Connection refused)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_ = dir_ + "/refusal-" + std::to_string(++n);
    SetUp();
    const std::string job = home_ + "/run.leq";
    Child levmon(Levmon(c.port, {"--seconds", "30", "--job", job}, c.ca, c.password), home_ + "/levmon.log");
    ASSERT_EQ(levmon.Wait(60000), 0);
    const std::string log = Slurp(home_ + "/levmon.log");
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    EXPECT_NE(log.find("Levmon goes on measuring and logging"), std::string::npos) << log;
    EXPECT_EQ(log.find("not-the-password"), std::string::npos);
    EXPECT_EQ(log.find("fleet-secret-1"), std::string::npos);
    EXPECT_NE(log.find("intervals wait in the fleet queue"), std::string::npos) << log;
    double laeq = 0;
    int records = 0;
    ASSERT_TRUE(JobLeq(job, laeq, records));
    EXPECT_GE(records, 300);
    EXPECT_TRUE(std::isfinite(laeq));
  }
}

}  // namespace
}  // namespace apps::levmon::fleet
