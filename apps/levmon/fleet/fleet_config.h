// The fleet settings of a Levmon node: broker, TLS, user, topic, node id,
// interval and queue, kept as "key=value" lines in fleet.conf beside the
// logger's settings.dat. The password is never stored here: only the name
// of a file that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apps::levmon::fleet {

struct FleetConfig {
  std::string url;           // mqtt://host[:port] or mqtts://host[:port]; empty: no publishing
  std::string nodeId;        // empty: the host name
  std::string topicPrefix = "rm61/levmon";
  std::string user;          // empty: no user name
  std::string passwordFile;  // first line of this file is the password
  std::string caFile;        // mqtts: the CA that signed the broker's certificate (empty: the system's)
  std::string certFile;      // mqtts: client certificate and key (optional)
  std::string keyFile;
  double intervalS = 1.0;    // 0.1 (every record), 1, 10 or 60
  std::string queueFolder;   // empty: the default beside the working file
  uint64_t queueMaxMb = 64;  // payload kept while the broker cannot be reached
  int retryMaxS = 30;        // longest wait between connection attempts
  int drainPerS = 100;       // backlog messages sent per second at most

  bool Enabled() const { return !url.empty(); }
  bool operator==(const FleetConfig&) const = default;
};

// Accepted intervals, seconds.
bool ValidIntervalS(double seconds);
// Records (100 ms) per interval.
int RecordsPerInterval(double seconds);

struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 0;  // 1883, or 8883 for mqtts, when the URL names none
};
// Parses mqtt://host[:port] and mqtts://host[:port] (a trailing "/" is
// allowed; IPv6 hosts in brackets). False with a message for a person.
bool ParseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error);

// Reads fleet.conf; a missing file gives the defaults. Unknown keys and bad
// values are listed in problems (the default stays).
FleetConfig ReadFleetConfig(const std::string& path, std::vector<std::string>& problems);
bool WriteFleetConfig(const std::string& path, const FleetConfig& config, std::string& error);
// Checks a configuration before use: URL, interval, files that must exist.
bool CheckFleetConfig(const FleetConfig& config, std::string& error);

// The first line of the file (without its line end). False with a message
// that names the file but never its content.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// The machine's host name, the default node id.
std::string HostName();

}  // namespace apps::levmon::fleet
