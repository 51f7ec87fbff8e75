#include "system/internal/warning_text.h"

namespace boardstate {
namespace internal {

std::string Printable(const std::string& text) {
  std::string printable = text;
  for (char& c : printable) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return printable;
}

std::string FormatCelsius(std::int64_t millidegrees) {
  // Unsigned, so that the magnitude of INT64_MIN is representable.
  const std::uint64_t magnitude = millidegrees < 0 ? 0 - static_cast<std::uint64_t>(millidegrees)
                                                   : static_cast<std::uint64_t>(millidegrees);
  const std::uint64_t tenths = magnitude / 100;
  const std::string sign = millidegrees < 0 && tenths > 0 ? "-" : "";
  return sign + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string Joined(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? separator : "") + pieces[i];
  return text;
}

}  // namespace internal
}  // namespace boardstate
