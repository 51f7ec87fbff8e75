#include "common/interrupt.h"

#include <signal.h>

#include <atomic>

namespace osmerel {
namespace {

// Lock-free, so reading and writing it in a signal handler is safe.
std::atomic<bool> interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void SetDisposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted system calls keep code that does not expect EINTR working;
  // the flag is looked at between frames anyway.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterruptSignal(int) {
  interrupt_requested.store(true, std::memory_order_relaxed);
  // sigaction is async-signal-safe: any of them now ends the process.
  for (const int signal_number : kStopSignals) SetDisposition(signal_number, SIG_DFL);
}

}  // namespace

void InstallInterruptHandlers() {
  for (const int signal_number : kStopSignals) SetDisposition(signal_number, OnInterruptSignal);
  // Writes to a closed pipe then fail with EPIPE, which every writer of the
  // terminal already treats as lost output, never as a failed run.
  SetDisposition(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() { return interrupt_requested.load(std::memory_order_relaxed); }

void RequestInterrupt() { interrupt_requested.store(true, std::memory_order_relaxed); }

void ClearInterrupt() { interrupt_requested.store(false, std::memory_order_relaxed); }

}  // namespace osmerel
