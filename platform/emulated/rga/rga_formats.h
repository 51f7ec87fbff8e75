// Surface formats of the emulated 2D accelerator. The values are the board's:
// a format code shifted left by 8 bits.
#pragma once

enum _Rga_SURF_FORMAT {
  RK_FORMAT_RGB_888 = 0x2 << 8,
  RK_FORMAT_YCbCr_422_SP = 0x8 << 8,
  RK_FORMAT_YCbCr_420_SP = 0xa << 8,
  RK_FORMAT_YCrCb_422_SP = 0xc << 8,
  RK_FORMAT_YCrCb_420_SP = 0xe << 8,
};
