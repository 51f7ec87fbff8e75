// The few platform calls the doctor makes, as function pointers, and how each
// of the three libraries behind them was reached. A vendor build fills them
// from the libraries it loads at run time (vendor_platform_calls.cpp); an
// emulated build from the emulation linked into it (emulated_platform_calls.cpp).
// The checks see the same interface either way.
#pragma once

#include <string>
#include <vector>

#include "platform/mpp.h"
#include "platform/rga.h"
#include "platform/rknn.h"

namespace rkdoctor {

// Null where the library that holds a call did not load.
struct PlatformCalls {
  decltype(&::mpp_create) mpp_create = nullptr;
  decltype(&::mpp_destroy) mpp_destroy = nullptr;
  decltype(&::querystring) querystring = nullptr;
  decltype(&::rknn_init) rknn_init = nullptr;
  decltype(&::rknn_query) rknn_query = nullptr;
  decltype(&::rknn_destroy) rknn_destroy = nullptr;
};

struct LibraryLoad {
  std::string id;     // the check's id: "mpp_library"
  std::string title;  // "Media library (MPP)"
  // The names tried, in order; the first is the one rk3576-bench is linked
  // against (its NEEDED entry).
  std::vector<std::string> names;
  std::string loaded_name;     // the name that loaded; empty when none did
  std::string path;            // the file loaded
  std::string error;           // the loader's message when none loaded
  std::string missing_symbol;  // a call the loaded library lacks
  // Built into this program (the emulation): `description` says what it is.
  bool built_in = false;
  std::string description;
};

struct PlatformAccess {
  PlatformCalls calls;
  std::vector<LibraryLoad> libraries;  // MPP, RGA, NPU runtime
};

// Reaches the platform's libraries; called once.
PlatformAccess OpenPlatform();

}  // namespace rkdoctor
