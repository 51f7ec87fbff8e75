// How long a test waits for what the code under test does in the background:
// a post reaching a collector, a child process printing a line.
#pragma once

namespace testsupport {

// Only a failing test waits this long: a passing one goes on the moment it
// sees what it waits for. So the bound sits far above what an idle machine
// needs (milliseconds) and holds where every core is busy, under a sanitizer
// or under qemu, and still ends a hung test well inside ctest's 600 s.
inline constexpr int kBackgroundWaitMs = 120000;

}  // namespace testsupport
