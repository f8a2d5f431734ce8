// Test helper: the JSON examples of docs/fleet.md, and a check that a
// message has the example's keys and kinds of value, no more and no less.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace apps::levmon::fleet::testing {

// The ```json block after "<!-- NAME -->" in the document.
inline nlohmann::json DocExample(const std::string& docPath, const std::string& name) {
  std::ifstream in(docPath);
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const size_t marker = doc.find("<!-- " + name + " -->");
  if (marker == std::string::npos) return nullptr;
  const size_t open = doc.find("```json\n", marker);
  const size_t close = doc.find("```", open + 8);
  if (open == std::string::npos || close == std::string::npos) return nullptr;
  return nlohmann::json::parse(doc.substr(open + 8, close - open - 8), nullptr, false);
}

// Where message departs from the example: a key missing or extra, or a
// value of another kind (a number may be null: a level of no number).
inline std::vector<std::string> SchemaDifferences(const nlohmann::json& example, const nlohmann::json& message,
                                                  const std::string& path = "") {
  std::vector<std::string> out;
  auto kind = [](const nlohmann::json& v) {
    if (v.is_number()) return std::string("number");
    return std::string(v.type_name());
  };
  if (example.is_object()) {
    if (!message.is_object()) return {path + ": not an object"};
    for (auto it = example.begin(); it != example.end(); ++it) {
      if (!message.contains(it.key())) {
        out.push_back(path + "/" + it.key() + ": missing");
        continue;
      }
      auto inner = SchemaDifferences(it.value(), message[it.key()], path + "/" + it.key());
      out.insert(out.end(), inner.begin(), inner.end());
    }
    for (auto it = message.begin(); it != message.end(); ++it) {
      if (!example.contains(it.key())) out.push_back(path + "/" + it.key() + ": not in the example");
    }
    return out;
  }
  const bool nullable = example.is_number() || (path.size() > 7 && path.substr(path.size() - 7) == "/set_at");
  if (kind(example) != kind(message) && !(nullable && message.is_null())) {
    out.push_back(path + ": " + kind(message) + " where the example has " + kind(example));
  }
  return out;
}

}  // namespace apps::levmon::fleet::testing
