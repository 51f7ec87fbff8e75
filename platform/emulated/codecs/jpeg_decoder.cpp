/*
 * Turns a JPEG stream into NV12 planes through libjpeg, either from raw 4:2:0 rows or from
 * full-resolution scanlines. Decode resets the results and passes control to DecodeGuarded, which
 * sets the longjmp landing point, reads the header and checks colour space and plane sizes before
 * DecodeRaw420 or DecodeScanlines may write. The libjpeg object, its error manager and the scratch
 * rows live in State and serve the next picture too, so the early exits abort the decompressor.
 * ProbeJpeg works on a decompressor of its own and stops after the header.
 */
#include "platform/emulated/codecs/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <libyuv/planar_functions.h>

#include "platform/emulated/codecs/jpeg_error.h"

namespace rkemu::codecs {
namespace {

// Luma rows in one 4:2:0 MCU row: blocks of 8 rows times a vertical factor of 2. Each chroma
// component supplies half as many.
constexpr int kMcuRows = 16;

// DecodeRaw420 counts on exactly these factors for its 16 luma and 8 chroma rows per call; 4:2:2
// (2x1,1x1,1x1), for one, gives false and takes the scanline path.
bool IsYuv420(const jpeg_decompress_struct& cinfo) {
  if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3) return false;
  const jpeg_component_info* c = cinfo.comp_info;
  return c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 &&
         c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

void FillInfo(const jpeg_decompress_struct& cinfo, JpegInfo* info) {
  info->width = static_cast<int>(cinfo.image_width);
  info->height = static_cast<int>(cinfo.image_height);
  info->components = cinfo.num_components;
  info->is_420 = IsYuv420(cinfo);
}

// Rounds up to whole 8-sample blocks: 17 gives 24, 16 stays 16.
int Align8(int value) { return (value + 7) & ~7; }

}  // namespace

// cinfo.err points into `errors` of the same object, so a State must not be copied or moved once
// set up.
struct JpegDecoder::State {
  jpeg_decompress_struct cinfo;
  internal::JpegErrorManager errors;
  std::vector<uint8_t> luma_rows;  // rows that cannot be written in place
  std::vector<uint8_t>
      chroma_rows;  // 420: 8 U rows then 8 V rows; other: 2 rows of Y,Cb,Cr triples
};

JpegDecoder::JpegDecoder() : state_(new State()) {
  state_->cinfo.err = internal::InstallJpegErrorManager(&state_->errors);
  jpeg_create_decompress(&state_->cinfo);
}

JpegDecoder::~JpegDecoder() { jpeg_destroy_decompress(&state_->cinfo); }

Status ProbeJpeg(const uint8_t* data, size_t size, JpegInfo* info) {
  if (data == nullptr || size == 0 || info == nullptr) return Status::kInvalidArgument;
  jpeg_decompress_struct cinfo;
  internal::JpegErrorManager errors;
  cinfo.err = internal::InstallJpegErrorManager(&errors);
  jpeg_create_decompress(&cinfo);
  // A libjpeg error in the calls below comes back here with 1, so this path has to free the
  // decompressor itself; `info` is then left as it was.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return Status::kCorruptData;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  FillInfo(cinfo, info);
  jpeg_destroy_decompress(&cinfo);
  return Status::kOk;
}

namespace {

// 4:2:0 straight into the planes: luma rows go in place when a whole number
// of blocks fits inside the target row, chroma is interleaved from U and V rows.
void DecodeRaw420(j_decompress_ptr cinfo, const Nv12Target& target, std::vector<uint8_t>* luma_rows,
                  std::vector<uint8_t>* chroma_rows) {
  const int width = static_cast<int>(cinfo->image_width);
  const int height = static_cast<int>(cinfo->image_height);
  // Raw output comes in whole blocks, so rows are wider than the picture: width 100 needs 104 luma
  // bytes, and its chroma width 50 needs 56.
  const int luma_padded = Align8(width);
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const int chroma_padded = Align8(chroma_width);
  luma_rows->resize(static_cast<size_t>(kMcuRows) * luma_padded);
  chroma_rows->resize(static_cast<size_t>(kMcuRows) * chroma_padded);
  // Has to be set before the start call, which then leaves out upsampling and colour conversion.
  cinfo->raw_data_out = TRUE;
  jpeg_start_decompress(cinfo);

  JSAMPROW y_rows[kMcuRows];
  JSAMPROW u_rows[kMcuRows / 2];
  JSAMPROW v_rows[kMcuRows / 2];
  JSAMPARRAY planes[3] = {y_rows, u_rows, v_rows};
  for (int i = 0; i < kMcuRows / 2; ++i) {
    u_rows[i] = chroma_rows->data() + static_cast<size_t>(i) * chroma_padded;
    v_rows[i] = chroma_rows->data() + static_cast<size_t>(i + kMcuRows / 2) * chroma_padded;
  }
  // libjpeg wants pointers for a full MCU row even at the bottom: with height 40, the pass at top
  // = 32 sends rows 40 to 47 to scratch, and they are not copied.
  for (int top = 0; top < height; top += kMcuRows) {
    bool copy_luma = false;
    for (int i = 0; i < kMcuRows; ++i) {
      const size_t offset = static_cast<size_t>(top + i) * target.y_stride;
      // In place only if the padded row stays inside both stride and capacity. Width 100 with
      // stride 100 sends every row through scratch; with stride 104 and a capacity that ends at
      // the last pixel, only the last row goes there.
      const bool fits = top + i < height && target.y_stride >= luma_padded &&
                        offset + static_cast<size_t>(luma_padded) <= target.y_capacity;
      y_rows[i] =
          fits ? target.y + offset : luma_rows->data() + static_cast<size_t>(i) * luma_padded;
      copy_luma = copy_luma || (!fits && top + i < height);
    }
    jpeg_read_raw_data(cinfo, planes, kMcuRows);
    if (copy_luma) {
      for (int i = 0; i < kMcuRows && top + i < height; ++i) {
        uint8_t* row = target.y + static_cast<size_t>(top + i) * target.y_stride;
        if (y_rows[i] != row) std::memcpy(row, y_rows[i], static_cast<size_t>(width));
      }
    }
    // Stops at the rounded-up chroma height: height 21 has 11 chroma rows, so the pass at top = 16
    // merges rows 8, 9 and 10.
    for (int i = 0; i < kMcuRows / 2 && top / 2 + i < chroma_height; ++i) {
      uint8_t* uv = target.uv + static_cast<size_t>(top / 2 + i) * target.uv_stride;
      libyuv::MergeUVPlane(u_rows[i], 0, v_rows[i], 0, uv, 0, chroma_width, 1);
    }
  }
}

// Any other sampling (or grey): full-resolution Y,Cb,Cr scanlines, two at a
// time, with chroma averaged over each 2x2 block.
void DecodeScanlines(j_decompress_ptr cinfo, const Nv12Target& target, std::vector<uint8_t>* rows) {
  const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  // Without this, libjpeg would convert YCbCr to RGB by default.
  cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
  jpeg_start_decompress(cinfo);
  const int width = static_cast<int>(cinfo->output_width);
  const int height = static_cast<int>(cinfo->output_height);
  const int channels = cinfo->output_components;
  const size_t row_bytes = static_cast<size_t>(width) * channels;
  rows->resize(2 * row_bytes);
  for (int y = 0; y < height; y += 2) {
    JSAMPROW pair[2] = {rows->data(), rows->data() + row_bytes};
    // jpeg_read_scanlines may return fewer rows than asked for, so each row is requested on its
    // own.
    jpeg_read_scanlines(cinfo, &pair[0], 1);
    if (y + 1 < height) {
      jpeg_read_scanlines(cinfo, &pair[1], 1);
    } else {
      // An odd last row is paired with itself, so the average below still has four samples.
      std::memcpy(pair[1], pair[0], row_bytes);
    }
    for (int r = 0; r < 2 && y + r < height; ++r) {
      uint8_t* luma = target.y + static_cast<size_t>(y + r) * target.y_stride;
      for (int x = 0; x < width; ++x) luma[x] = pair[r][static_cast<size_t>(x) * channels];
    }
    uint8_t* uv = target.uv + static_cast<size_t>(y / 2) * target.uv_stride;
    for (int x = 0; x < width; x += 2) {
      // An odd last column is its own neighbour: at width 5, x = 4 gives x1 = 4.
      const int x1 = std::min(x + 1, width - 1);
      for (int c = 1; c < 3; ++c) {
        if (grey) {
          uv[x + c - 1] = 128;
          continue;
        }
        // Adding 2 rounds to nearest: 100, 101, 101, 101 sum to 403, and 405 / 4 gives 101 where
        // 403 / 4 would give 100.
        const int sum =
            pair[0][x * 3 + c] + pair[0][x1 * 3 + c] + pair[1][x * 3 + c] + pair[1][x1 * 3 + c];
        uv[x + c - 1] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
}

}  // namespace

namespace {

// Everything libjpeg may unwind out of lives here, away from the caller's
// locals: after the longjmp only `s`, `found` and `error` are read, and none
// of them changes after setjmp.
Status DecodeGuarded(JpegDecoder::State& s, const uint8_t* data, size_t size,
                     const Nv12Target& target, JpegInfo* found, std::string* error) {
  j_decompress_ptr cinfo = &s.cinfo;
  if (setjmp(s.errors.jump) != 0) {
    // Abort drops this picture's state but keeps the decompressor usable for the next Decode.
    jpeg_abort_decompress(&s.cinfo);
    *error = s.errors.message;
    return Status::kCorruptData;
  }
  cinfo->err->num_warnings = 0;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  // Also puts the decompression parameters back to their defaults, so raw_data_out from an earlier
  // 4:2:0 picture does not reach the scanline path.
  jpeg_read_header(cinfo, TRUE);
  FillInfo(*cinfo, found);
  const bool convertible =
      cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_GRAYSCALE;
  if (!convertible) {
    jpeg_abort_decompress(cinfo);
    *error = "colour space cannot be given as NV12";
    return Status::kUnsupported;
  }
  // Both decode paths depend on this check: DecodeRaw420 tests capacity only to place padded luma
  // rows, and the chroma writes test nothing.
  if (!Nv12Fits(target, found->width, found->height)) {
    jpeg_abort_decompress(cinfo);
    *error = "target planes too small for the picture";
    return Status::kOutputTooSmall;
  }
  if (found->is_420) {
    DecodeRaw420(cinfo, target, &s.luma_rows, &s.chroma_rows);
  } else {
    DecodeScanlines(cinfo, target, &s.chroma_rows);
  }
  // Reads on to the end of the image, so it must precede the warning count test.
  jpeg_finish_decompress(cinfo);
  if (cinfo->err->num_warnings != 0) {
    // libjpeg conceals damage (e.g. a truncated stream is padded with grey)
    // and only warns; the picture is not what was sent.
    *error = s.errors.message;
    return Status::kCorruptData;
  }
  return Status::kOk;
}

}  // namespace

Status JpegDecoder::Decode(const uint8_t* data, size_t size, const Nv12Target& target,
                           JpegInfo* info) {
  last_error_.clear();
  if (data == nullptr || size == 0) {
    last_error_ = "no JPEG bytes";
    return Status::kInvalidArgument;
  }
  // From here on `info` is reset, so a failure in the header leaves zero sizes, not those of an
  // earlier picture.
  JpegInfo local_info;
  JpegInfo* const found = info != nullptr ? info : &local_info;
  *found = JpegInfo();
  return DecodeGuarded(*state_, data, size, target, found, &last_error_);
}

}  // namespace rkemu::codecs
