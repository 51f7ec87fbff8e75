// Switches the process to a locale whose decimal point is a comma and whose
// numbers are grouped, and restores the previous global locale afterwards.
#pragma once

#include <locale>
#include <stdexcept>

namespace tarnwick {
namespace test_reports {

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    try {
      previous_ = std::locale::global(std::locale("de_DE.UTF-8"));
      active_ = true;
    } catch (const std::runtime_error&) {
      active_ = false;
    }
  }
  ~DecimalCommaLocale() {
    if (active_) std::locale::global(previous_);
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::locale previous_;
  bool active_ = false;
};

}  // namespace test_reports
}  // namespace tarnwick
