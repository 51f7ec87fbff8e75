// Versions as dotted numbers, however a library or driver words them:
// "RKNPU driver: v0.9.6" and "2.3.0 (c949ad889d@2024-11-07)" both hold one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rkdoctor {

using DottedVersion = std::vector<long>;

// The first run of decimal numbers joined by dots in `text` ("0.9.6" of
// "RKNPU driver: v0.9.6"); a lone number counts ("7"). Nothing when `text`
// holds no digit.
std::optional<DottedVersion> ParseDottedVersion(const std::string& text);

// Negative, zero or positive as `a` is below, equal to or above `b`; missing
// trailing parts count as 0, so "1.2" equals "1.2.0".
int CompareVersions(const DottedVersion& a, const DottedVersion& b);

std::string VersionText(const DottedVersion& version);

}  // namespace rkdoctor
