#include "common/call_failure.h"

namespace osmerel {

std::string CallFailure::Describe() const {
  if (empty()) return "";
  std::string text = call + " returned " + std::to_string(code);
  if (!code_name.empty()) text += " (" + code_name + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace osmerel
