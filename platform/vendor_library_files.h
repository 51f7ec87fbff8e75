// The vendor SDK's three libraries by the files the loader knows them by. A
// vendor build finds the ones its process loaded by the prefix; the doctor,
// which links none of them, loads them by name at run time.
#pragma once

#include <string>
#include <vector>

namespace rkplatform {

struct VendorLibraryFiles {
  const char* name;         // as PlatformLibraries() names it: "mpp"
  const char* file_prefix;  // how each of its files' names starts: "librockchip_mpp.so"
  // The names to load it by, in order; the first is the one the programs are
  // linked against (their NEEDED entry).
  std::vector<std::string> file_names;
};

inline const VendorLibraryFiles& MppLibraryFiles() {
  static const VendorLibraryFiles files = {
      "mpp",
      "librockchip_mpp.so",
      {"librockchip_mpp.so.1", "librockchip_mpp.so", "librockchip_mpp.so.0"}};
  return files;
}

inline const VendorLibraryFiles& RgaLibraryFiles() {
  static const VendorLibraryFiles files = {"rga", "librga.so", {"librga.so.2", "librga.so"}};
  return files;
}

inline const VendorLibraryFiles& RknnLibraryFiles() {
  static const VendorLibraryFiles files = {"rknn", "librknnrt.so", {"librknnrt.so"}};
  return files;
}

}  // namespace rkplatform
