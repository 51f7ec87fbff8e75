// The decoder's optional debug event channel. Private to the decoder's
// sources; declared here so that tests can reach it.
//
// The decoder only queues its events; one poster thread of the process sends
// them to the collector in order, one at a time. A decode thread never waits
// on the collector: a stalled one costs queued events, not decode time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velkari {

// Collector used when the settings file names none.
inline constexpr const char* kDefaultDebugServerUrl = "http://127.0.0.1:7777/event";
// Relative to the working directory, read afresh for every event.
inline constexpr const char* kDebugSettingsFile = ".dbg/mpp-decode-hang.env";
// The longest one post may wait on a stalled collector, and the longest the
// program waits at exit for the events still queued.
inline constexpr int kDebugEventMaxSeconds = 2;
// Events waiting for the poster at most; one more pushes out the oldest.
inline constexpr size_t kDebugEventQueueCapacity = 256;
// The poster and its curl processes run at the lowest priority, so that they
// yield to every measured loop. On a board whose cores are all busy they get
// about 1% of a core, and a post can spend its whole bound starting curl.
inline constexpr int kDebugPosterNice = 19;

// The niceness the poster takes when it starts; a poster already running
// keeps its own. Tests of what is delivered set 0, so that a busy machine
// slows their posts without starving them.
void SetDebugPosterNice(int nice);

// Queues one JSON event when RK3576_MPP_DEBUG_REPORT is switched on; does
// nothing otherwise. `data` must already be a JSON value. The settings file
// is read here, so each event goes where the file said when it was raised.
// Never waits on the collector and never fails. Safe from any thread.
void ReportDebugEvent(const char* hypothesis_id, const char* location, const std::string& msg,
                      const std::string& data);

// What became of the events raised so far in this process. Each raised event
// ends up in exactly one of the other three once it has left the queue.
struct DebugEventCounts {
  uint64_t raised = 0;      // queued while the switch was on
  uint64_t answered = 0;    // posted, and the collector answered
  uint64_t unanswered = 0;  // posted, but no answer within the bound (or curl failed)
  uint64_t dropped = 0;     // never posted: pushed out of a full queue, or left at a drain's end
};
DebugEventCounts GetDebugEventCounts();

// Waits until every queued event has been posted or `limit` has passed. Posts
// started meanwhile get at most what is left of it; the events still queued
// at its end are dropped. True when all were posted and none is still being
// posted. The program does this with kDebugEventMaxSeconds at exit, and says
// what was lost.
bool DrainDebugEvents(std::chrono::milliseconds limit);

// True when RK3576_MPP_DEBUG_REPORT holds 1, true, yes or on in any letter case.
bool DebugReportEnabled();

// The value of the first "key=" line of the settings file, or `default_value`.
std::string LoadDebugEnvValue(const char* key, const char* default_value);

std::string EscapeForJson(const std::string& text);
std::string EscapeForShellSingleQuotes(const std::string& text);

}  // namespace velkari
