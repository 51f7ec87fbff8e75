# Debian packages with CPack (`cpack -G DEB` in a build folder, or
# scripts/package.sh): rk3576-bench_<version>_<arch>.deb, amd64 from the
# emulated build and arm64 from the board build against the vendor's SDK.

# The architecture of the programs, not of the machine that packs them: a
# cross-build for the board is packed on an x86-64 host.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(RKBENCH_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(RKBENCH_DEB_ARCH amd64)
else()
  set(RKBENCH_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rk3576-bench)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME rk3576-bench_${PROJECT_VERSION}_${RKBENCH_DEB_ARCH})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT
  "rk3576-bench maintainers <maintainers@users.noreply.c-seed-af553e25.example>")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RKBENCH_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs are built with debug information (RelWithDebInfo, which the
# tests' builds share through ccache); the package carries them stripped.
set(CPACK_STRIP_FILES ON)
# Debian's own mechanism for the run-time libraries: dpkg-shlibdeps reads
# the programs' NEEDED entries and the symbol versions they use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(_rkbench_summary "Benchmark of the RK3576's video codecs, NPU and RGA")
if(RKBENCH_PLATFORM_RESOLVED STREQUAL "vendor")
  # The vendor's libraries are no Debian packages on board images, so
  # dpkg-shlibdeps finds them in the SDK's folders, knows no package for them
  # and leaves them out; what remains is the C and C++ runtime.
  set(_rkbench_sdk_dirs "")
  foreach(lib RKBENCH_VENDOR_MPP_LIB RKBENCH_VENDOR_RKNN_LIB RKBENCH_VENDOR_RGA_LIB)
    get_filename_component(_dir "${${lib}}" DIRECTORY)
    list(APPEND _rkbench_sdk_dirs "${_dir}")
  endforeach()
  list(REMOVE_DUPLICATES _rkbench_sdk_dirs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_rkbench_sdk_dirs})
  set(_rkbench_platform_text
    "Built against the Rockchip SDK. The three vendor libraries it links,\n"
    "MPP (librockchip_mpp), the RKNN runtime (librknnrt) and RGA (librga),\n"
    "come with the board's image and are not dependencies of this package;\n"
    "the compiled YOLOv8 models (.rknn) are the user's.")
else()
  set(_rkbench_platform_text
    "Built against its own software emulation of the three Rockchip\n"
    "libraries (libjpeg-turbo, x264, x265, libavcodec, libyuv), with emulated\n"
    "YOLOv8 models: the figures describe the host's CPU, not RK3576 hardware.")
endif()
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "rk3576-bench measures the hardware video encoder (MJPEG, H.264, H.265\n"
  "from 720p to 8k), the MJPEG decoder and YOLOv8 on the NPU with its\n"
  "preprocessing, and writes Markdown, CSV and JSON reports;\n"
  "rk3576-bench-capacity finds how many streams a board sustains.\n"
  "rk3576-bench-report makes charts and comparisons from result folders.\n"
  ${_rkbench_platform_text})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_rkbench_summary}")

# The report tool is a Python program; the benchmark programs do not need it,
# and a board is often packed as small as it goes, so Python and matplotlib
# are recommended (apt installs them unless told not to). The fleet playbook
# runs on a controller, not here.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-matplotlib, python3-scipy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ansible")

include(CPack)
