// A strict little JSON reader for tests: enough to prove that a text is valid
// JSON and to read the keys of its objects in order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;  // string contents (unescaped), or the number/bool as written
  std::vector<std::pair<std::string, JsonValue>> members;  // objects, in order
  std::vector<JsonValue> items;                            // arrays

  const JsonValue* Find(const std::string& key) const {
    for (const auto& member : members) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& member : members) keys.push_back(member.first);
    return keys;
  }
};

// Parses the whole text; false on any syntax error or trailing bytes.
bool ParseJson(const std::string& text, JsonValue* value);

}  // namespace testsupport
