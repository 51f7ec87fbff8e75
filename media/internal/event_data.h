// Builder of the compact JSON objects carried by the decoder's debug events:
// {"packet_count":N,...} with no spaces.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace velkari {

class EventData {
 public:
  explicit EventData(uint64_t packet_count) { text_ << "{\"packet_count\":" << packet_count; }

  template <typename Number>
  EventData& Num(const char* key, Number value) {
    text_ << ",\"" << key << "\":" << +value;
    return *this;
  }
  EventData& Bool(const char* key, bool value) {
    text_ << ",\"" << key << "\":" << (value ? "true" : "false");
    return *this;
  }
  // Only for fixed texts of our own, which need no escaping.
  EventData& Text(const char* key, const char* value) {
    text_ << ",\"" << key << "\":\"" << value << '"';
    return *this;
  }
  std::string str() const { return text_.str() + "}"; }

 private:
  std::ostringstream text_;
};

}  // namespace velkari
