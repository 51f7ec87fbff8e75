// The decoder's optional debug event channel. Private to the decoder's
// sources; declared here so that tests can reach it.
#pragma once

#include <string>

namespace velkari {

// Collector used when the settings file names none.
inline constexpr const char* kDefaultDebugServerUrl = "http://127.0.0.1:7777/event";
// Relative to the working directory, read afresh for every lookup.
inline constexpr const char* kDebugSettingsFile = ".dbg/mpp-decode-hang.env";
// The longest a stalled collector may hold up the decode loop, per event.
inline constexpr int kDebugEventMaxSeconds = 2;

// Posts one JSON event when RK3576_MPP_DEBUG_REPORT is switched on; does
// nothing otherwise. `data` must already be a JSON value. Never fails.
void ReportDebugEvent(const char* hypothesis_id, const char* location, const std::string& msg,
                      const std::string& data);

// True when RK3576_MPP_DEBUG_REPORT holds 1, true, yes or on in any letter case.
bool DebugReportEnabled();

// The value of the first "key=" line of the settings file, or `default_value`.
std::string LoadDebugEnvValue(const char* key, const char* default_value);

std::string EscapeForJson(const std::string& text);
std::string EscapeForShellSingleQuotes(const std::string& text);

}  // namespace velkari
