// Fleet settings: broker URLs, fleet.conf, and the password file.
#include "apps/levmon/fleet/fleet_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace apps::levmon::fleet {
namespace {

// Each URL must either parse to the expected TLS flag, host and port, or be refused; without a
// port, mqtt gives 1883 and mqtts 8883, and an IPv6 host loses its brackets.
TEST(FleetConfig, BrokerUrls) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"mqtt://broker", true, false, "broker", 1883},
      {"mqtts://broker.example:8884/", true, true, "broker.example", 8884},
      {"mqtts://10.0.0.2", true, true, "10.0.0.2", 8883},
      {"mqtt://[::1]:1884", true, false, "::1", 1884},
      {"http://broker", false},
      {"mqtt://", false},
      {"mqtt://broker:0", false},
      {"mqtt://broker:65536", false},
      {"mqtt://broker:12x", false},
      {"mqtt://user@broker", false},
      {"mqtt://[::1", false},
  };
  for (const Case& c : cases) {
    BrokerAddress address;
    std::string error;
    EXPECT_EQ(ParseBrokerUrl(c.url, address, error), c.ok) << c.url;
    // For a refused URL only the error is checked, and it must quote the URL as given.
    if (!c.ok) {
      EXPECT_NE(error.find(c.url), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(address.tls, c.tls) << c.url;
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
  }
}

TEST(FleetConfig, FileRoundTripRefusesPasswordsAndChecksFiles) {
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  const std::string dir = (std::filesystem::temp_directory_path() / ("fleet-config-" + std::to_string(::getpid())));
  std::filesystem::create_directories(dir);
  FleetConfig config;
  config.url = "mqtts://127.0.0.1:8883";
  config.nodeId = "site-a-01";
  config.user = "fleet";
  config.passwordFile = dir + "/pw";
  config.intervalS = 10;
  config.queueMaxMb = 8;
  std::string error;
  ASSERT_TRUE(WriteFleetConfig(dir + "/fleet.conf", config, error)) << error;
  std::vector<std::string> problems;
  // Written and read back, the config compares equal field by field, with no problems reported.
  EXPECT_EQ(ReadFleetConfig(dir + "/fleet.conf", problems), config);
  EXPECT_TRUE(problems.empty());

  // Of the five lines only url= is taken; the other four each give one problem, and interval_s=5
  // leaves intervalS at 1.0.
  std::ofstream(dir + "/bad.conf") << "password=hunter2\ninterval_s=5\ncolour=blue\nnot a line\nurl=mqtt://b\n";
  const FleetConfig bad = ReadFleetConfig(dir + "/bad.conf", problems);
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_NE(problems[0].find("password_file"), std::string::npos);
  // The problem about password= points to password_file and never repeats the secret.
  EXPECT_EQ(problems[0].find("hunter2"), std::string::npos);
  EXPECT_EQ(bad.intervalS, 1.0);
  EXPECT_EQ(bad.url, "mqtt://b");

  // The password file does not exist yet: the check says which file.
  EXPECT_FALSE(CheckFleetConfig(config, error));
  EXPECT_NE(error.find(dir + "/pw"), std::string::npos);
  // Only the first line counts, with its carriage return removed, so the password read is
  // "s3cret".
  std::ofstream(dir + "/pw") << "s3cret\r\nsecond line\n";
  EXPECT_TRUE(CheckFleetConfig(config, error)) << error;
  std::string password;
  ASSERT_TRUE(ReadPasswordFile(dir + "/pw", password, error));
  EXPECT_EQ(password, "s3cret");
  std::ofstream(dir + "/empty");
  EXPECT_FALSE(ReadPasswordFile(dir + "/empty", password, error));

  FleetConfig wrong = config;
  wrong.url = "mqtt://127.0.0.1";
  wrong.caFile = dir + "/pw";
  EXPECT_FALSE(CheckFleetConfig(wrong, error));  // certificates need mqtts
  wrong = config;
  // A slash in the node id is refused, since the id forms one level of the node's topics.
  wrong.nodeId = "a/b";
  EXPECT_FALSE(CheckFleetConfig(wrong, error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace apps::levmon::fleet
