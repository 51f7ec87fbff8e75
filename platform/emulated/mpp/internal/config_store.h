// Typed key/value store behind the encoder and decoder configuration objects.
// The key table is fixed per kind; a key outside it, or a setter of the wrong
// width, is refused as the vendor library does.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/emulated/mpp/internal/objects.h"

namespace rkemu::mpp {

enum class ConfigType { kS32, kU32 };

struct ConfigKey {
  const char* name;
  ConfigType type;
  int64_t initial;
};

class ConfigStore {
 public:
  const Magic magic;  // first, so a handle of another kind is told apart

  ConfigStore(Magic magic, const ConfigKey* keys, size_t count);

  bool Set(const char* name, ConfigType type, int64_t value);
  bool Get(const char* name, ConfigType type, int64_t* value) const;
  // The value of a known key (its initial value when never set).
  int64_t Value(const char* name) const;
  bool WasSet(const char* name) const;

 private:
  struct Slot {
    ConfigType type;
    int64_t value;
    bool set;
  };
  std::map<std::string, Slot, std::less<>> slots_;
};

ConfigStore* AsEncCfg(void* handle);
ConfigStore* AsDecCfg(void* handle);
ConfigStore* NewEncCfg();
ConfigStore* NewDecCfg();

}  // namespace rkemu::mpp
