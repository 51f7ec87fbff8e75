# One lookup of libyuv for everything that uses it: the emulated codecs and
# RGA, and the baseline of bench/detector_bench. Debian's libyuv-dev ships no
# pkg-config file, so the header and the library are found directly.
#
# rkbench_find_libyuv(<REQUIRED|OPTIONAL>) defines the target rkbench::libyuv
# once, when libyuv is found; REQUIRED stops the configure when it is not.
function(rkbench_find_libyuv need)
  if(TARGET rkbench::libyuv)
    return()
  endif()
  find_path(RKBENCH_LIBYUV_INCLUDE_DIR libyuv.h)
  find_library(RKBENCH_LIBYUV_LIBRARY yuv)
  if(RKBENCH_LIBYUV_INCLUDE_DIR AND RKBENCH_LIBYUV_LIBRARY)
    add_library(rkbench::libyuv INTERFACE IMPORTED GLOBAL)
    target_include_directories(rkbench::libyuv INTERFACE ${RKBENCH_LIBYUV_INCLUDE_DIR})
    target_link_libraries(rkbench::libyuv INTERFACE ${RKBENCH_LIBYUV_LIBRARY})
  elseif(need STREQUAL "REQUIRED")
    message(FATAL_ERROR "libyuv not found (Debian package libyuv-dev, see scripts/deps.sh)")
  endif()
endfunction()
