#include "tests/support/json_check.h"

#include <cctype>

namespace testsupport {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool Document(JsonValue* value) {
    SkipSpace();
    if (!Value(value)) return false;
    SkipSpace();
    return at_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool Consume(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Literal(const char* word, JsonValue::Kind kind, JsonValue* value) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    value->kind = kind;
    value->text = w;
    return true;
  }
  bool Value(JsonValue* value) {
    SkipSpace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return Object(value);
    if (c == '[') return Array(value);
    if (c == '"') {
      value->kind = JsonValue::kString;
      return String(&value->text);
    }
    if (c == 't') return Literal("true", JsonValue::kBool, value);
    if (c == 'f') return Literal("false", JsonValue::kBool, value);
    if (c == 'n') return Literal("null", JsonValue::kNull, value);
    return Number(value);
  }
  bool Number(JsonValue* value) {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_]))) return false;
    if (text_[at_] == '0' && at_ + 1 < text_.size() &&
        std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))
      return false;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_])))
        return false;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    value->kind = JsonValue::kNumber;
    value->text = text_.substr(start, at_ - start);
    return true;
  }
  bool String(std::string* out) {
    ++at_;  // opening quote
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                         ? h - '0'
                                                         : (std::tolower(h) - 'a' + 10));
          }
          if (code >= 0x80) return false;  // tests only need ASCII escapes
          *out += static_cast<char>(code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool Array(JsonValue* value) {
    ++at_;
    value->kind = JsonValue::kArray;
    if (Consume(']')) return true;
    do {
      JsonValue item;
      if (!Value(&item)) return false;
      value->items.push_back(std::move(item));
    } while (Consume(','));
    return Consume(']');
  }
  bool Object(JsonValue* value) {
    ++at_;
    value->kind = JsonValue::kObject;
    if (Consume('}')) return true;
    do {
      SkipSpace();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!String(&key) || !Consume(':')) return false;
      JsonValue member;
      if (!Value(&member)) return false;
      value->members.emplace_back(std::move(key), std::move(member));
    } while (Consume(','));
    return Consume('}');
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue* value) {
  *value = JsonValue();
  return Reader(text).Document(value);
}

}  // namespace testsupport
