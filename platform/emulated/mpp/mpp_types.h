// Scalar types, handles, result codes and enumerations of the emulated media
// process platform. Names and values are those the vendor library exposes, so
// code written against platform/mpp.h builds unchanged on either side.
#pragma once

#include <stddef.h>

typedef unsigned char RK_U8;
typedef int RK_S32;
typedef unsigned int RK_U32;
typedef long long RK_S64;
typedef unsigned long long RK_U64;

// Every object crosses the API as an opaque pointer.
typedef void* MppCtx;
typedef void* MppParam;
typedef void* MppFrame;
typedef void* MppPacket;
typedef void* MppBuffer;
typedef void* MppBufferGroup;
typedef void* MppMeta;
typedef void* MppEncCfg;
typedef void* MppDecCfg;

typedef enum {
  MPP_OK = 0,
  MPP_NOK = -1,
  MPP_ERR_UNKNOW = -2,
  MPP_ERR_NULL_PTR = -3,
  MPP_ERR_MALLOC = -4,
  MPP_ERR_VALUE = -6,
  MPP_ERR_TIMEOUT = -8,
  MPP_ERR_INIT = -1002,
  MPP_ERR_STREAM = -1004,
  MPP_ERR_BUFFER_FULL = -1012,
} MPP_RET;

typedef enum {
  MPP_CTX_DEC = 0,
  MPP_CTX_ENC = 1,
} MppCtxType;

typedef enum {
  MPP_VIDEO_CodingUnused = 0,
  MPP_VIDEO_CodingAVC = 7,
  MPP_VIDEO_CodingMJPEG = 8,
  MPP_VIDEO_CodingHEVC = 0x1000004,
} MppCodingType;

typedef enum {
  MPP_BUFFER_TYPE_NORMAL = 0,
  MPP_BUFFER_TYPE_DRM = 3,
} MppBufferType;

typedef enum {
  MPP_BUFFER_INTERNAL = 0,
  MPP_BUFFER_EXTERNAL = 1,
} MppBufferMode;

// The low 20 bits give the layout; higher bits are flags.
#define MPP_FRAME_FMT_MASK 0x000fffff
typedef enum {
  MPP_FMT_YUV420SP = 0,  // NV12
} MppFrameFormat;

typedef enum {
  MPP_POLL_BLOCK = -1,
  MPP_POLL_NON_BLOCK = 0,
} MppPollType;

typedef enum {
  MPP_SET_OUTPUT_TIMEOUT = 0x200007,         // RK_S32*: -1 block, 0 return at once, N ms
  MPP_DEC_SET_EXT_BUF_GROUP = 0x310002,      // MppBufferGroup for decoded pictures
  MPP_DEC_SET_INFO_CHANGE_READY = 0x310003,  // no argument
  MPP_DEC_SET_CFG = 0x310201,                // MppDecCfg
  MPP_DEC_GET_CFG = 0x310202,                // MppDecCfg
  MPP_ENC_SET_CFG = 0x320001,                // MppEncCfg
  MPP_ENC_GET_HDR_SYNC = 0x32000d,           // MppPacket to fill with parameter sets
  MPP_ENC_SET_HEADER_MODE = 0x328001,        // RK_S32*: MppEncHeaderMode
} MpiCmd;

typedef enum {
  MPP_ENC_HEADER_MODE_DEFAULT = 0,   // parameter sets only on request
  MPP_ENC_HEADER_MODE_EACH_IDR = 1,  // parameter sets in front of every IDR frame
} MppEncHeaderMode;

#define MPP_META_FOURCC(a, b, c, d) \
  ((RK_S32)(((RK_U32)(a) << 24) | ((RK_U32)(b) << 16) | ((RK_U32)(c) << 8) | (RK_U32)(d)))

typedef enum {
  KEY_INPUT_PACKET = MPP_META_FOURCC('i', 'p', 'k', 't'),
  KEY_OUTPUT_FRAME = MPP_META_FOURCC('o', 'f', 'r', 'm'),
  KEY_OUTPUT_PACKET = MPP_META_FOURCC('o', 'p', 'k', 't'),
  KEY_MOTION_INFO = MPP_META_FOURCC('m', 'v', 'i', 'f'),
} MppMetaKey;
