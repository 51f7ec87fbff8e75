#include "capacity/harness/harness.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "runcore/statistics.h"

namespace tarnwick::capacity {
namespace {

constexpr Clock::duration kPollSlice = std::chrono::milliseconds(50);
// How long stopped instances get to leave after an interrupt before they are
// abandoned like hung ones.
constexpr Clock::duration kInterruptGrace = std::chrono::seconds(2);
// Margin between the go signal and frame 0, so every thread is waiting when
// the first frame falls due.
constexpr Clock::duration kStartMargin = std::chrono::milliseconds(20);

std::atomic<int> abandoned_instances{0};

struct InstanceSlot {
  bool opened = false;
  bool exited = false;
  LoopResult result;
};

// Everything the instance threads touch. Each thread holds a reference, so an
// abandoned thread that comes back late finds it alive.
struct SharedRun {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InstanceSlot> slots;
  int opened = 0;
  int exited = 0;
  bool go = false;
  Clock::time_point start{};
  std::atomic<bool> stop{false};
  // The watch belongs to the caller: an abandoned instance that comes back
  // after the configuration ended must not reach it.
  std::mutex watch_mutex;
  bool watch_open = true;
};

void RunInstance(const std::shared_ptr<SharedRun>& run, int index,
                 std::unique_ptr<Workload> workload, const LoopPlan& plan, FrameHook hook) {
  std::string error;
  const bool opened = workload->Open(&error);
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    InstanceSlot& slot = run->slots[static_cast<size_t>(index)];
    slot.opened = opened;
    ++run->opened;
    if (!opened) {
      slot.result.error = error;
      slot.result.error_detail = workload->FailureCause();
      run->stop = true;
    }
    run->changed.notify_all();
    run->changed.wait(lock, [&] { return run->go || run->stop; });
  }
  LoopResult result;
  if (opened && !run->stop) {
    result = RunInstanceLoop(plan, run->start, run->stop, *workload, hook);
    if (!result.completed) run->stop = true;
  }
  // Closed before the exit is reported, so a hang while closing is caught by
  // the limit as well.
  workload.reset();
  std::lock_guard<std::mutex> lock(run->mutex);
  InstanceSlot& slot = run->slots[static_cast<size_t>(index)];
  if (opened) slot.result = std::move(result);
  slot.exited = true;
  ++run->exited;
  run->changed.notify_all();
}

// Waits until `done` holds, the deadline passes or (when heeded) the process
// is interrupted; true when `done` holds.
template <typename Done>
bool WaitFor(SharedRun& run, std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
             Done done, bool heed_interrupt = true) {
  while (!done()) {
    if (Clock::now() >= deadline || (heed_interrupt && osmerel::InterruptRequested())) {
      return false;
    }
    run.changed.wait_until(lock, std::min(deadline, Clock::now() + kPollSlice));
  }
  return true;
}

// Like WaitFor, and calls the watch's tick at every period from the start
// (with the lock released, so that instances can report meanwhile). False
// with `error` set when a tick ends the configuration.
template <typename Done>
bool WaitWatching(SharedRun& run, std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                  const HarnessWatch& watch, Done done, std::string* error) {
  Clock::time_point next_tick = run.start + watch.period;
  while (!WaitFor(run, lock, std::min(deadline, next_tick), done)) {
    if (Clock::now() >= deadline || osmerel::InterruptRequested()) return false;
    const Clock::time_point now = Clock::now();
    lock.unlock();
    *error = watch.tick(now);
    lock.lock();
    if (!error->empty()) return false;
    while (next_tick <= now) next_tick += watch.period;
  }
  return true;
}

FrameHook HookOf(const std::shared_ptr<SharedRun>& run, const HarnessWatch* watch, int index) {
  if (watch == nullptr || !watch->frame_done) return nullptr;
  return [run, watch, index](const FrameTimes& times, bool late) {
    std::lock_guard<std::mutex> lock(run->watch_mutex);
    if (run->watch_open) watch->frame_done(index, times, late);
  };
}

void CloseWatch(SharedRun& run) {
  std::lock_guard<std::mutex> lock(run.watch_mutex);
  run.watch_open = false;
}

// The error of the row: the first failed instance's own (with its cause in
// `detail`), else why it ended.
std::string RowError(const std::vector<InstanceSlot>& slots, bool timed_out, bool interrupted,
                     const std::string& limit_text, const std::string& watch_error,
                     std::string* detail) {
  if (interrupted) return osmerel::kInterruptedError;
  for (size_t i = 0; i < slots.size(); ++i) {
    const std::string& error = slots[i].result.error;
    if (slots[i].exited && !error.empty() && error != "Stopped") {
      *detail = slots[i].result.error_detail;
      return "Instance " + std::to_string(i + 1) + ": " + error;
    }
  }
  if (!watch_error.empty()) return watch_error;
  if (timed_out) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!slots[i].exited) {
        return "Timed out after " + limit_text + ": instance " + std::to_string(i + 1) +
               " did not return";
      }
    }
    return "Timed out after " + limit_text;
  }
  return "";
}

void Summarise(const std::vector<InstanceSlot>& slots, Run* row) {
  StreamCounters& streams = row->streams();
  bool first = true;
  streams.sustained = row->success;
  for (const InstanceSlot& slot : slots) {
    const InstanceFigures& figures = slot.result.figures;
    row->rate += figures.fps;
    streams.slowest_fps = first ? figures.fps : std::min(streams.slowest_fps, figures.fps);
    first = false;
    streams.frames += figures.frames;
    streams.missed += figures.missed;
    row->samples_us.insert(row->samples_us.end(), figures.latencies_us.begin(),
                           figures.latencies_us.end());
    streams.sustained = streams.sustained && slot.result.sustained;
  }
  row->iterations = streams.frames - streams.missed;
  row->mean_ms = MeanLatencyMs(row->samples_us);
  row->p95_ms = PercentileMs(row->samples_us, 0.95);
}

std::string SecondsText(Clock::duration duration) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

Clock::duration TimeLimitFor(const LoopPlan& plan) {
  const Clock::duration run =
      plan.interval * (plan.warmup_frames + MeasuredFrames(plan)) + plan.measuring_time;
  // Loose: a slow or loaded machine (or a sanitizer build) must not turn a
  // slow configuration into a timed-out one.
  return 4 * run + std::chrono::seconds(15);
}

int AbandonedInstances() { return abandoned_instances.load(); }

Run ConfigurationNotRun() {
  Run row = EmptyRun(RunKind::kStreams, "");
  row.threads = 0;
  return row;
}

Run RunConfiguration(int instances, const WorkloadFactory& make, const HarnessSettings& settings) {
  Run row = ConfigurationNotRun();
  row.threads = instances;
  const Clock::time_point deadline = Clock::now() + settings.time_limit;
  auto run = std::make_shared<SharedRun>();
  run->slots.resize(static_cast<size_t>(std::max(instances, 0)));
  std::vector<std::thread> threads;
  for (int i = 0; i < instances; ++i) {
    threads.emplace_back(RunInstance, run, i, make(i), settings.plan,
                         HookOf(run, settings.watch, i));
  }

  std::vector<InstanceSlot> slots;
  bool timed_out = false;
  std::string watch_error;
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    const bool all_opened = WaitFor(*run, lock, deadline, [&] { return run->opened == instances; });
    run->start = Clock::now() + kStartMargin;
    if (settings.watch != nullptr && settings.watch->started) settings.watch->started(run->start);
    run->go = true;
    if (!all_opened) run->stop = true;
    run->changed.notify_all();
    const auto all_out = [&] { return run->exited == instances; };
    bool all_exited =
        settings.watch != nullptr && all_opened
            ? WaitWatching(*run, lock, deadline, *settings.watch, all_out, &watch_error)
            : WaitFor(*run, lock, deadline, all_out);
    if (!all_exited) {
      run->stop = true;
      timed_out = Clock::now() >= deadline;
      // An interrupt leaves the instances a moment to see the stop.
      if (!timed_out) {
        all_exited = WaitFor(*run, lock, Clock::now() + kInterruptGrace, all_out, false);
      }
    }
    slots = run->slots;
  }
  for (size_t i = 0; i < threads.size(); ++i) {
    // Exited threads only have their return left; the others are abandoned.
    if (slots[i].exited) {
      threads[i].join();
    } else {
      threads[i].detach();
      abandoned_instances.fetch_add(1);
    }
  }
  CloseWatch(*run);
  const bool interrupted = osmerel::InterruptRequested();
  row.error = RowError(slots, timed_out, interrupted, SecondsText(settings.time_limit), watch_error,
                       &row.failure.detail);
  row.success = row.error.empty();
  Summarise(slots, &row);
  return row;
}

}  // namespace tarnwick::capacity
