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

void OnInterruptSignal(int) {
  interrupt_requested.store(true, std::memory_order_relaxed);
  // sigaction is async-signal-safe: either signal now ends the process.
  SetDisposition(SIGINT, SIG_DFL);
  SetDisposition(SIGTERM, SIG_DFL);
}

}  // namespace

void InstallInterruptHandlers() {
  SetDisposition(SIGINT, OnInterruptSignal);
  SetDisposition(SIGTERM, OnInterruptSignal);
}

bool InterruptRequested() { return interrupt_requested.load(std::memory_order_relaxed); }

void RequestInterrupt() { interrupt_requested.store(true, std::memory_order_relaxed); }

void ClearInterrupt() { interrupt_requested.store(false, std::memory_order_relaxed); }

}  // namespace osmerel
