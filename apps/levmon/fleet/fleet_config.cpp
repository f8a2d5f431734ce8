// The fleet settings of a Levmon node and the password file.
#include "apps/levmon/fleet/fleet_config.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace apps::levmon::fleet {

// Each accepted interval is matched within 1e-9 rather than with ==, so a value parsed from text
// such as "0.1" still matches the literal.
bool ValidIntervalS(double seconds) {
  for (double s : {0.1, 1.0, 10.0, 60.0}) {
    if (std::fabs(seconds - s) < 1e-9) return true;
  }
  return false;
}

// Records are 100 ms each, so seconds times ten, rounded: 0.1 gives 1, 1 gives 10, 10 gives 100,
// 60 gives 600. The max keeps one record per interval for any smaller value.
int RecordsPerInterval(double seconds) { return std::max(1, static_cast<int>(std::lround(seconds * 10))); }

bool ParseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error) {
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    address.tls = false;
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    address.tls = true;
    rest = url.substr(8);
  } else {
    error = "the broker URL must begin with mqtt:// or mqtts:// (" + url + ")";
    return false;
  }
  // Only one trailing slash is removed; a second stays in the host and the check below refuses it.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest, port;
  // A bracketed host is the text inside the brackets, and only ":port" may follow it: "[::1]:1884"
  // gives host "::1" and port "1884", while "[::1]:" leaves the port empty and the default
  // applies.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "the broker URL has an unclosed [ (" + url + ")";
      return false;
    }
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        error = "the broker URL has text after the host (" + url + ")";
        return false;
      }
      port = rest.substr(close + 2);
    }
  } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  // Path, user, query, fragment or space characters in the host are refused, so "user@host" or
  // "host/x" fails here.
  if (host.empty() || host.find_first_of("/@?# ") != std::string::npos) {
    error = "the broker URL names no host (" + url + ")";
    return false;
  }
  address.host = host;
  address.port = address.tls ? 8883 : 1883;
  if (!port.empty()) {
    char* end = nullptr;
    // strtol must use up the whole port text: "18a3" stops at 'a' and is refused, as are 0 and
    // 70000.
    const long value = std::strtol(port.c_str(), &end, 10);
    if (*end != '\0' || value < 1 || value > 65535) {
      error = "the broker URL's port must be 1 to 65535 (" + url + ")";
      return false;
    }
    address.port = static_cast<int>(value);
  }
  return true;
}

namespace {

// Carriage returns are stripped too, so files with CRLF line ends read the same; an all-blank line
// gives "".
std::string Trim(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = text.find_last_not_of(" \t\r");
  return text.substr(a, b - a + 1);
}

// errno is cleared so an out-of-range number (ERANGE) is refused. Empty text is refused separately
// because strtol leaves end on its '\0'.
bool ParseInt(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0 && value >= low && value <= high;
}

}  // namespace

// A missing file makes the first getline fail, so the defaults return with no problem listed. Each
// problem starts with "path:line: ". A key given twice keeps its last valid value.
FleetConfig ReadFleetConfig(const std::string& path, std::vector<std::string>& problems) {
  FleetConfig config;
  std::ifstream in(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    // A '#' counts as a comment only as the first non-blank character; after a value it stays part
    // of that value.
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first '=', so a value may itself hold '='.
    const size_t eq = line.find('=');
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (eq == std::string::npos) {
      problems.push_back(where + "not key=value");
      continue;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    long n = 0;
    if (key == "url") {
      config.url = value;
    } else if (key == "node_id") {
      config.nodeId = value;
    } else if (key == "topic_prefix") {
      config.topicPrefix = value;
    } else if (key == "user") {
      config.user = value;
    } else if (key == "password_file") {
      config.passwordFile = value;
    } else if (key == "ca_file") {
      config.caFile = value;
    } else if (key == "cert_file") {
      config.certFile = value;
    } else if (key == "key_file") {
      config.keyFile = value;
    } else if (key == "queue_folder") {
      config.queueFolder = value;
    } else if (key == "interval_s") {
      char* end = nullptr;
      // strtod must use up the whole value: "1s" is refused. An empty value parses as 0, which is
      // not an accepted interval.
      const double s = std::strtod(value.c_str(), &end);
      if (*end == '\0' && ValidIntervalS(s)) {
        config.intervalS = s;
      } else {
        problems.push_back(where + "interval_s must be 0.1, 1, 10 or 60");
      }
    } else if (key == "queue_max_mb") {
      // Accepts 1 to 1048576 (1 << 20) megabytes.
      if (ParseInt(value, 1, 1 << 20, n)) config.queueMaxMb = static_cast<uint64_t>(n);
      else problems.push_back(where + "queue_max_mb must be 1 or more");
    } else if (key == "retry_max_s") {
      if (ParseInt(value, 1, 3600, n)) config.retryMaxS = static_cast<int>(n);
      else problems.push_back(where + "retry_max_s must be 1 to 3600");
    } else if (key == "drain_per_s") {
      if (ParseInt(value, 1, 100000, n)) config.drainPerS = static_cast<int>(n);
      else problems.push_back(where + "drain_per_s must be 1 to 100000");
    } else if (key == "password") {
      // A password belongs in its own file, readable by this user alone.
      problems.push_back(where + "a password is not kept here; name a password_file instead");
    } else {
      problems.push_back(where + "unknown key " + key);
    }
  }
  return config;
}

// Every field is written, so ReadFleetConfig reads the same settings back. The text goes to path +
// ".new" first and is then renamed over path, so a reader sees either the old file or the whole
// new one.
bool WriteFleetConfig(const std::string& path, const FleetConfig& c, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ostringstream out;
  out << "# Levmon fleet publishing (levmon --headless --help lists the keys)\n"
      << "url=" << c.url << "\nnode_id=" << c.nodeId << "\ntopic_prefix=" << c.topicPrefix
      << "\nuser=" << c.user << "\npassword_file=" << c.passwordFile << "\nca_file=" << c.caFile
      << "\ncert_file=" << c.certFile << "\nkey_file=" << c.keyFile << "\ninterval_s=" << c.intervalS
      << "\nqueue_folder=" << c.queueFolder << "\nqueue_max_mb=" << c.queueMaxMb
      << "\nretry_max_s=" << c.retryMaxS << "\ndrain_per_s=" << c.drainPerS << "\n";
  const std::string temp = path + ".new";
  {
    std::ofstream file(temp, std::ios::trunc);
    file << out.str();
    // Flushing before the state check makes a write error show here, not in the destructor, where
    // it could not be reported.
    file.flush();
    if (!file) {
      error = "cannot write " + temp + ": " + std::strerror(errno);
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Checks run in order and the first failure sets error. The URL goes first because its tls flag
// decides the last check.
bool CheckFleetConfig(const FleetConfig& c, std::string& error) {
  BrokerAddress address;
  if (!ParseBrokerUrl(c.url, address, error)) return false;
  if (!ValidIntervalS(c.intervalS)) {
    error = "the interval must be 0.1, 1, 10 or 60 s";
    return false;
  }
  // '+' and '#' are MQTT wildcards and may not appear in a published topic; '/' is allowed because
  // it separates levels.
  if (c.topicPrefix.empty() || c.topicPrefix.find_first_of("+#") != std::string::npos) {
    error = "the topic prefix must be non-empty and hold no + or #";
    return false;
  }
  // The same default as FleetNode::Open. The node id is a single topic level, so '/' is refused
  // along with the wildcards.
  const std::string node = c.nodeId.empty() ? HostName() : c.nodeId;
  if (node.find_first_of("/+#") != std::string::npos) {
    error = "the node id must hold no /, + or # (" + node + ")";
    return false;
  }
  if (!c.passwordFile.empty() && c.user.empty()) {
    error = "a password file needs a user name";
    return false;
  }
  if (c.certFile.empty() != c.keyFile.empty()) {
    error = "a client certificate needs its key file, and a key its certificate";
    return false;
  }
  // Only files that are named are checked; access() tests readability with the process's real user
  // id.
  for (const std::string* file : {&c.caFile, &c.certFile, &c.keyFile, &c.passwordFile}) {
    if (!file->empty() && ::access(file->c_str(), R_OK) != 0) {
      error = "cannot read " + *file + ": " + std::strerror(errno);
      return false;
    }
  }
  // A key without a certificate was already refused above, so testing the CA and certificate
  // covers every certificate setting.
  if (!address.tls && (!c.caFile.empty() || !c.certFile.empty())) {
    error = "certificates need an mqtts:// broker URL";
    return false;
  }
  return true;
}

// Spaces around the password are kept; only a CR left from a CRLF line end is removed.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    error = "the password file " + path + " is empty";
    return false;
  }
  return true;
}

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as a terminator even if the
  // name is cut. An error or an empty name gives "levmon".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "levmon";
  return name;
}

}  // namespace apps::levmon::fleet
