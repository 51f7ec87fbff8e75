# Sourced by run.sh and test.sh: what RKBENCH_TARGET (host by default, or
# aarch64) means for the build folder, CMake and starting a built program.
case "${RKBENCH_TARGET:-host}" in
  host)
    target_build_dir=build
    target_cmake_args=()
    target_launcher=()
    ;;
  aarch64)
    # Cross-built with Debian's cross compiler; its programs run under
    # qemu-user with the host's arm64 multiarch libraries as their root.
    target_build_dir=build-aarch64
    # The toolchain counts only when a build folder is first configured;
    # later runs would warn that it went unused.
    target_cmake_args=(--no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
    target_launcher=(qemu-aarch64 -L /)
    ;;
  *)
    echo "RKBENCH_TARGET must be host or aarch64 (got '$RKBENCH_TARGET')" >&2
    exit 1
    ;;
esac
