// Known combinations of NPU runtime and driver versions that do not work, or
// lack what a program of this project needs. The rows are data, in
// known_incompatibilities.cpp, each with where it is known from; the matcher
// below is the only logic.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "doctor/check_result.h"
#include "doctor/versions.h"

namespace rkdoctor {

// Versions from `at_least` (inclusive) up to `below` (exclusive); an empty
// side is open. A range with neither side applies to any version, even an
// unknown one; a range with a side applies only to a known version inside it.
struct VersionRange {
  const char* at_least = "";
  const char* below = "";
};

struct Incompatibility {
  const char* id;
  VersionRange runtime;  // NPU runtime (librknnrt)
  VersionRange driver;   // NPU kernel driver (rknpu)
  Status status;         // kWarn or kFail
  const char* problem;
  const char* advice;
  const char* source;  // a URL or a document's name
};

const std::vector<Incompatibility>& KnownIncompatibilities();

bool InRange(const std::optional<DottedVersion>& version, const VersionRange& range);

// The rows of `table` that apply to these versions, in table order.
std::vector<const Incompatibility*> MatchIncompatibilities(
    const std::vector<Incompatibility>& table, const std::optional<DottedVersion>& runtime,
    const std::optional<DottedVersion>& driver);

}  // namespace rkdoctor
