// Encoder and decoder configuration objects.
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/config_store.h"
#include "platform/emulated/mpp/mpp_config_api.h"

namespace rkemu::mpp {
namespace {

// Keeps encoder and decoder settings in stores that are filled from fixed key tables, so the
// tables decide which keys exist, their types and their starting values. The C functions turn a
// handle into a store by checking its magic word, then go through shared helpers that map failures
// to return codes. Values are held as 64-bit integers whatever their declared type. The sessions
// are handed these same stores through the control commands.
constexpr ConfigType S = ConfigType::kS32;
constexpr ConfigType U = ConfigType::kU32;

// Each row gives the key, its type and its starting value. A key's type is part of its contract:
// changing S to U here makes existing signed calls fail.
const ConfigKey kEncoderKeys[] = {
    {"prep:width", S, 0},        {"prep:height", S, 0},     {"prep:hor_stride", S, 0},
    {"prep:ver_stride", S, 0},   {"prep:format", S, 0},     {"codec:type", S, 0},
    {"rc:mode", S, 1},           {"rc:fps_in_flex", S, 0},  {"rc:fps_in_num", S, 30},
    {"rc:fps_in_denorm", S, 1},  {"rc:fps_out_flex", S, 0}, {"rc:fps_out_num", S, 30},
    {"rc:fps_out_denorm", S, 1}, {"rc:gop", S, 60},         {"rc:bps_target", S, 0},
    {"rc:bps_max", S, 0},        {"rc:bps_min", S, 0},      {"rc:drop_mode", U, 0},
    {"rc:qp_init", S, -1},       {"rc:qp_max", S, 51},      {"rc:qp_min", S, 10},
    {"rc:qp_max_i", S, 51},      {"rc:qp_min_i", S, 10},    {"rc:qp_ip", S, 2},
    {"jpeg:q_factor", S, 80},    {"jpeg:qf_max", S, 99},    {"jpeg:qf_min", S, 1},
    {"h264:profile", S, 100},    {"h264:level", S, 0},      {"h264:cabac_en", S, 1},
    {"h264:cabac_idc", S, 0},    {"h264:trans8x8", S, 1},   {"h265:level", S, 0},
};

const ConfigKey kDecoderKeys[] = {
    {"base:split_parse", U, 0},
};

}  // namespace

// Every slot starts with its table value and marked as not set, so a default can be told from a
// caller's choice. If a name appeared twice, the later row would win.
ConfigStore::ConfigStore(Magic magic_word, const ConfigKey* keys, size_t count)
    : magic(magic_word) {
  for (size_t i = 0; i < count; ++i)
    slots_[keys[i].name] = Slot{keys[i].type, keys[i].initial, false};
}

// The type must match exactly: "rc:drop_mode" is unsigned, so setting it as signed fails and
// leaves the slot unchanged. Ranges are not checked here.
bool ConfigStore::Set(const char* name, ConfigType type, int64_t value) {
  if (name == nullptr) return false;
  auto it = slots_.find(name);
  if (it == slots_.end() || it->second.type != type) return false;
  it->second.value = value;
  it->second.set = true;
  return true;
}

// Leaves the output untouched on failure, so callers must look at the result before using the
// value.
bool ConfigStore::Get(const char* name, ConfigType type, int64_t* value) const {
  if (name == nullptr || value == nullptr) return false;
  auto it = slots_.find(name);
  if (it == slots_.end() || it->second.type != type) return false;
  *value = it->second.value;
  return true;
}

// Returns 0 for an unknown key, just as for a stored 0, and does not compare types. The name must
// not be null.
int64_t ConfigStore::Value(const char* name) const {
  auto it = slots_.find(name);
  return it != slots_.end() ? it->second.value : 0;
}

// Stays true once a value was set, even one equal to the default: setting "rc:gop" to 60 counts as
// set.
bool ConfigStore::WasSet(const char* name) const {
  auto it = slots_.find(name);
  return it != slots_.end() && it->second.set;
}

// Encoder and decoder stores share one class, so the magic word is what keeps a decoder handle out
// of the encoder functions.
ConfigStore* AsEncCfg(void* handle) {
  auto* store = static_cast<ConfigStore*>(handle);
  return store != nullptr && store->magic == Magic::kEncCfg ? store : nullptr;
}

ConfigStore* AsDecCfg(void* handle) {
  auto* store = static_cast<ConfigStore*>(handle);
  return store != nullptr && store->magic == Magic::kDecCfg ? store : nullptr;
}

ConfigStore* NewEncCfg() {
  return new ConfigStore(Magic::kEncCfg, kEncoderKeys,
                         sizeof(kEncoderKeys) / sizeof(kEncoderKeys[0]));
}

ConfigStore* NewDecCfg() {
  return new ConfigStore(Magic::kDecCfg, kDecoderKeys,
                         sizeof(kDecoderKeys) / sizeof(kDecoderKeys[0]));
}

}  // namespace rkemu::mpp

using namespace rkemu::mpp;

namespace {

// A handle of the wrong kind arrives here as null and gives the null pointer error; an unknown key
// or wrong type gives MPP_NOK.
MPP_RET SetValue(ConfigStore* store, const char* name, ConfigType type, int64_t value) {
  if (store == nullptr || name == nullptr) return MPP_ERR_NULL_PTR;
  return store->Set(name, type, value) ? MPP_OK : MPP_NOK;
}

// The 64-bit slot holds both -1 and 4294967295 exactly, and since the type has to match, the cast
// back to 32 bits loses nothing.
template <typename T>
MPP_RET GetValue(ConfigStore* store, const char* name, ConfigType type, T* value) {
  if (store == nullptr || name == nullptr || value == nullptr) return MPP_ERR_NULL_PTR;
  int64_t stored = 0;
  if (!store->Get(name, type, &stored)) return MPP_NOK;
  *value = static_cast<T>(stored);
  return MPP_OK;
}

// "mpp.cfg.init" fails either kind of configuration.
MPP_RET InitConfig(void** cfg, ConfigStore* (*make)()) {
  if (cfg == nullptr) return MPP_ERR_NULL_PTR;
  *cfg = nullptr;
  // The handle is already null at this point, so a failed init leaves nothing to free.
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppCfgInit)) return MPP_ERR_MALLOC;
  *cfg = make();
  return MPP_OK;
}

// The handle is passed by value, so the caller's copy is not cleared and must not be used again.
MPP_RET DeinitConfig(ConfigStore* store) {
  if (store == nullptr) return MPP_ERR_NULL_PTR;
  delete store;
  return MPP_OK;
}

}  // namespace

extern "C" {

MPP_RET mpp_enc_cfg_init(MppEncCfg* cfg) { return InitConfig(cfg, NewEncCfg); }
MPP_RET mpp_enc_cfg_deinit(MppEncCfg cfg) { return DeinitConfig(AsEncCfg(cfg)); }

MPP_RET mpp_enc_cfg_set_s32(MppEncCfg cfg, const char* name, RK_S32 val) {
  return SetValue(AsEncCfg(cfg), name, ConfigType::kS32, val);
}
MPP_RET mpp_enc_cfg_set_u32(MppEncCfg cfg, const char* name, RK_U32 val) {
  return SetValue(AsEncCfg(cfg), name, ConfigType::kU32, val);
}
MPP_RET mpp_enc_cfg_get_s32(MppEncCfg cfg, const char* name, RK_S32* val) {
  return GetValue(AsEncCfg(cfg), name, ConfigType::kS32, val);
}
MPP_RET mpp_enc_cfg_get_u32(MppEncCfg cfg, const char* name, RK_U32* val) {
  return GetValue(AsEncCfg(cfg), name, ConfigType::kU32, val);
}

MPP_RET mpp_dec_cfg_init(MppDecCfg* cfg) { return InitConfig(cfg, NewDecCfg); }
MPP_RET mpp_dec_cfg_deinit(MppDecCfg cfg) { return DeinitConfig(AsDecCfg(cfg)); }

// Decoder settings have only unsigned accessors, which fits a table whose single key is unsigned.
MPP_RET mpp_dec_cfg_set_u32(MppDecCfg cfg, const char* name, RK_U32 val) {
  return SetValue(AsDecCfg(cfg), name, ConfigType::kU32, val);
}
MPP_RET mpp_dec_cfg_get_u32(MppDecCfg cfg, const char* name, RK_U32* val) {
  return GetValue(AsDecCfg(cfg), name, ConfigType::kU32, val);
}

}  // extern "C"
