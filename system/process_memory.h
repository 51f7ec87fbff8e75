// The memory this process holds, from its own /proc entry: always the real
// one, never under a fixture root, since a fixture tree holds no process.
#pragma once

#include <cstdint>
#include <optional>

namespace boardstate {

// Resident set size (VmRSS of /proc/self/status) in KiB; nothing when it
// cannot be read.
std::optional<std::int64_t> OwnResidentKb();

}  // namespace boardstate
