// Ctrl-C for a long run: the first SIGINT, SIGTERM or SIGHUP asks the run to
// stop at its next frame boundary, so that what was measured is still
// reported; a second one ends the process at once. A dropped SSH session
// (SIGHUP) loses no more than Ctrl-C does.
#pragma once

namespace osmerel {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP. The handler only
// raises the flag and gives the three signals back their default action,
// which is what makes the second signal fatal. SIGPIPE is ignored: the reports
// are the run's product, and a reader that went away early (`| head`, a closed
// terminal) only loses the lines it would have read, as a failed write.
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
