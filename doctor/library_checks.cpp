// The three platform libraries: found and loaded (the benchmark's most common
// first failure is a library the loader cannot find), then the versions that
// MPP and RGA report through their own calls.
#include <string>

#include "doctor/checks.h"
#include "platform/result_names.h"

namespace rkdoctor {
namespace {

const char* const kSdkSection = "see README \"Natively on the board, against the vendor SDK\"";

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

CheckResult LoadCheck(const LibraryLoad& load) {
  if (load.built_in) return {load.id, Status::kOk, load.title, load.description, ""};
  if (load.loaded_name.empty()) {
    return {load.id, Status::kFail, load.title,
            "none of " + Joined(load.names) + " could be loaded (" + load.error + ")",
            "install the board image's " + load.names.front() +
                ", or add its folder to /etc/ld.so.conf.d/ and run 'sudo ldconfig' (" +
                kSdkSection + ")"};
  }
  if (!load.missing_symbol.empty()) {
    return {load.id, Status::kFail, load.title,
            load.path + " lacks " + load.missing_symbol + ": not the library the benchmark needs",
            "install the board vendor's " + load.names.front() + " (" + kSdkSection + ")"};
  }
  if (load.loaded_name != load.names.front()) {
    // The benchmark is linked against the first name: the loader will not
    // take another file in its place.
    const std::string wanted = FolderOf(load.path) + "/" + load.names.front();
    return {load.id, Status::kFail, load.title,
            load.names.front() + " not found, which rk3576-bench is linked against; " +
                load.loaded_name + " is there (" + load.path + ")",
            "sudo ln -s " + load.path + " " + wanted + " && sudo ldconfig"};
  }
  return {load.id, Status::kOk, load.title, load.path, ""};
}

CheckResult Skipped(const char* id, const char* title, const char* library) {
  return {id, Status::kWarn, title, std::string("not checked: ") + library + " did not load",
          "see the library's line above"};
}

CheckResult MppVersionCheck(const PlatformCalls& calls) {
  const char* const id = "mpp_version";
  const char* const title = "Media library version";
  if (calls.mpp_create == nullptr) return Skipped(id, title, "the MPP library");
  MppCtx context = nullptr;
  MppApi* api = nullptr;
  const MPP_RET ret = calls.mpp_create(&context, &api);
  std::string version;
  if (ret == MPP_OK && api != nullptr) version = std::to_string(api->version);
  if (context != nullptr) calls.mpp_destroy(context);
  if (ret != MPP_OK || api == nullptr) {
    const std::string name = rkplatform::MppResultName(static_cast<int>(ret));
    return {id, Status::kFail, title,
            "mpp_create failed with " + (name.empty() ? std::string("code") : name) + " (" +
                std::to_string(static_cast<int>(ret)) + ")",
            "the MPP service must be loaded and open to this user: see the MPP service device "
            "node line, and 'dmesg | grep -i mpp'"};
  }
  return {id, Status::kOk, title, "MPP API version " + version, ""};
}

CheckResult RgaVersionCheck(const PlatformCalls& calls) {
  const char* const id = "rga_version";
  const char* const title = "RGA version";
  if (calls.querystring == nullptr) return Skipped(id, title, "the RGA library");
  const char* text = calls.querystring(RGA_VERSION);
  std::string version = text != nullptr ? text : "";
  version = version.substr(0, version.find('\n'));
  while (!version.empty() && (version.back() == ' ' || version.back() == '\r')) version.pop_back();
  if (version.empty()) {
    return {id, Status::kWarn, title, "querystring(RGA_VERSION) gave no text",
            "check that librga matches the kernel's RGA driver ('dmesg | grep -i rga')"};
  }
  return {id, Status::kOk, title, version, ""};
}

}  // namespace

std::vector<CheckResult> LibraryChecks(const PlatformAccess& platform) {
  std::vector<CheckResult> results;
  for (const LibraryLoad& load : platform.libraries) results.push_back(LoadCheck(load));
  results.push_back(MppVersionCheck(platform.calls));
  results.push_back(RgaVersionCheck(platform.calls));
  return results;
}

}  // namespace rkdoctor
