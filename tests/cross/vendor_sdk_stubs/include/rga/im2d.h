/* Test fixture: stands where a board SDK keeps its im2d header (in an rga/
 * folder, as some SDK copies have it) and forwards to our own declarations. */
#pragma once
#include "platform/emulated/rga/im2d.h"
