/* Test fixture: the surface formats (RK_FORMAT_*) beside im2d.h, forwarded to
 * our own declarations. */
#pragma once
#include "platform/emulated/rga/rga_formats.h"
