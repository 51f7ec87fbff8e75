// Ctrl-C for a long run: the first SIGINT or SIGTERM asks the run to stop at
// its next frame boundary, so that what was measured is still reported; a
// second one ends the process at once.
#pragma once

namespace osmerel {

// Installs the handlers for SIGINT and SIGTERM. The handler only raises the
// flag and gives both signals back their default action, which is what makes
// the second signal fatal.
void InstallInterruptHandlers();

// True once a stop was asked for. Cheap enough to call for every frame.
bool InterruptRequested();

// What the first signal does, for callers and tests that stop a run
// themselves; ClearInterrupt lowers the flag again.
void RequestInterrupt();
void ClearInterrupt();

// The error text of a measurement that an interrupt cut short or kept from
// starting.
inline constexpr const char* kInterruptedError = "Interrupted";

}  // namespace osmerel
