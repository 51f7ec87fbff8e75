// The 2D accelerator (im2d) API behind the seam: the board's library on a
// vendor build, the emulated one otherwise. The system includes only this file.
#pragma once

#if defined(RKBENCH_PLATFORM_VENDOR)
// The SDK installs its headers either flat or under an rga/ folder.
#if __has_include(<im2d.h>)
#include <im2d.h>
#else
#include <rga/im2d.h>
#endif
// The RK_FORMAT_* surface formats live in the SDK's rga.h.
#if __has_include(<rga.h>)
#include <rga.h>
#elif __has_include(<rga/rga.h>)
#include <rga/rga.h>
#endif
#else
#include "platform/emulated/rga/im2d.h"
#endif
