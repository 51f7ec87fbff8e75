#include "platform/emulated/codecs/jpeg_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jerror.h>

#include <libyuv/planar_functions.h>

#include "platform/emulated/codecs/jpeg_error.h"

namespace rkemu::codecs {
namespace {

constexpr size_t kVectorChunk = 256 * 1024;
constexpr int kMcuRows = 16;  // luma rows per 4:2:0 MCU row

struct SinkDestination {
  jpeg_destination_mgr pub;
  ByteSink* sink;
  size_t granted;  // bytes handed to libjpeg by the last Reserve
  // libjpeg asks for more room as soon as a buffer is full, even when that
  // byte was its last one. A full fixed sink gets this spare instead; only a
  // byte actually written into it means the frame did not fit.
  bool in_spare;
  JOCTET spare[16];
};

[[noreturn]] void FailOutputFull(j_compress_ptr cinfo) {
  reinterpret_cast<internal::JpegErrorManager*>(cinfo->err)->output_full = true;
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
  std::abort();  // ERREXIT does not return
}

bool GrantSpace(SinkDestination* dest) {
  const size_t room = dest->sink->room();
  const size_t want = dest->sink->is_fixed() ? room : kVectorChunk;
  uint8_t* where = want == 0 ? nullptr : dest->sink->Reserve(want);
  if (where == nullptr) return false;
  dest->pub.next_output_byte = where;
  dest->pub.free_in_buffer = want;
  dest->granted = want;
  return true;
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
  dest->granted = 0;
  dest->pub.next_output_byte = nullptr;
  dest->pub.free_in_buffer = 0;
  dest->in_spare = false;
  if (!GrantSpace(dest)) FailOutputFull(cinfo);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
  if (dest->in_spare) FailOutputFull(cinfo);
  // libjpeg only asks when the whole grant is used.
  dest->sink->Commit(dest->granted);
  dest->granted = 0;
  if (GrantSpace(dest)) return TRUE;
  if (!dest->sink->is_fixed()) FailOutputFull(cinfo);
  dest->in_spare = true;
  dest->pub.next_output_byte = dest->spare;
  dest->pub.free_in_buffer = sizeof dest->spare;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
  if (dest->in_spare) {
    if (dest->pub.free_in_buffer != sizeof dest->spare) FailOutputFull(cinfo);
    return;
  }
  dest->sink->Commit(dest->granted - dest->pub.free_in_buffer);
  dest->granted = 0;
}

}  // namespace

struct JpegEncoder::State {
  jpeg_compress_struct cinfo;
  internal::JpegErrorManager errors;
  SinkDestination dest;
  std::vector<uint8_t> luma_rows;    // kMcuRows padded rows, used when rows cannot be read in place
  std::vector<uint8_t> chroma_rows;  // 8 U rows then 8 V rows
};

JpegEncoder::JpegEncoder() : state_(new State()) {
  State& s = *state_;
  s.cinfo.err = internal::InstallJpegErrorManager(&s.errors);
  jpeg_create_compress(&s.cinfo);
  s.dest.pub.init_destination = InitDestination;
  s.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  s.dest.pub.term_destination = TermDestination;
  s.cinfo.dest = &s.dest.pub;
}

JpegEncoder::~JpegEncoder() { jpeg_destroy_compress(&state_->cinfo); }

namespace {

int Align8(int value) { return (value + 7) & ~7; }

// Copies one luma row into a padded row, repeating the last pixel so that the
// edge blocks hold no foreign samples.
void PadRow(const uint8_t* source, int width, int padded, uint8_t* row) {
  std::memcpy(row, source, static_cast<size_t>(width));
  std::memset(row + width, source[width - 1], static_cast<size_t>(padded - width));
}

void SplitChromaRow(const uint8_t* uv, int chroma_width, int padded, uint8_t* u, uint8_t* v) {
  libyuv::SplitUVPlane(uv, 0, u, 0, v, 0, chroma_width, 1);
  std::memset(u + chroma_width, u[chroma_width - 1], static_cast<size_t>(padded - chroma_width));
  std::memset(v + chroma_width, v[chroma_width - 1], static_cast<size_t>(padded - chroma_width));
}

void ConfigureCompressor(j_compress_ptr cinfo, const Nv12Source& picture, int quality) {
  cinfo->image_width = static_cast<JDIMENSION>(picture.width);
  cinfo->image_height = static_cast<JDIMENSION>(picture.height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_YCbCr;
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, JCS_YCbCr);
  cinfo->comp_info[0].h_samp_factor = 2;
  cinfo->comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_set_quality(cinfo, std::clamp(quality, 1, 100), TRUE);
  cinfo->raw_data_in = TRUE;
  cinfo->dct_method = JDCT_ISLOW;
}

}  // namespace

Status JpegEncoder::Encode(const Nv12Source& picture, int quality, ByteSink* out) {
  last_error_.clear();
  if (out == nullptr || picture.y == nullptr || picture.uv == nullptr || picture.width <= 0 ||
      picture.height <= 0 || picture.width > JPEG_MAX_DIMENSION ||
      picture.height > JPEG_MAX_DIMENSION || picture.y_stride < picture.width ||
      picture.uv_stride < ((picture.width + 1) / 2) * 2) {
    last_error_ = "bad NV12 picture";
    return Status::kInvalidArgument;
  }
  State& s = *state_;
  out->Clear();
  const int width = picture.width;
  const int height = picture.height;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const int luma_padded = Align8(width);
  const int chroma_padded = Align8(chroma_width);
  // Rows whose width is a multiple of 8 are read in place: libjpeg reads
  // exactly whole blocks.
  const bool luma_in_place = luma_padded == width;
  s.luma_rows.resize(luma_in_place ? 0 : static_cast<size_t>(kMcuRows) * luma_padded);
  s.chroma_rows.resize(static_cast<size_t>(kMcuRows) * chroma_padded);
  s.dest.sink = out;
  s.errors.output_full = false;

  if (setjmp(s.errors.jump) != 0) {
    jpeg_abort_compress(&s.cinfo);
    last_error_ = s.errors.message;
    out->Clear();
    return s.errors.output_full ? Status::kOutputTooSmall : Status::kCodecError;
  }
  ConfigureCompressor(&s.cinfo, picture, quality);
  jpeg_start_compress(&s.cinfo, TRUE);

  JSAMPROW y_rows[kMcuRows];
  JSAMPROW u_rows[kMcuRows / 2];
  JSAMPROW v_rows[kMcuRows / 2];
  JSAMPARRAY planes[3] = {y_rows, u_rows, v_rows};
  for (int top = 0; top < height; top += kMcuRows) {
    // Rows below the picture repeat its last row.
    for (int i = 0; i < kMcuRows; ++i) {
      const int y = std::min(top + i, height - 1);
      const uint8_t* source = picture.y + static_cast<size_t>(y) * picture.y_stride;
      if (luma_in_place) {
        y_rows[i] = const_cast<JSAMPROW>(source);
      } else {
        y_rows[i] = s.luma_rows.data() + static_cast<size_t>(i) * luma_padded;
        PadRow(source, width, luma_padded, y_rows[i]);
      }
    }
    for (int i = 0; i < kMcuRows / 2; ++i) {
      const int y = top / 2 + i;
      u_rows[i] = s.chroma_rows.data() + static_cast<size_t>(i) * chroma_padded;
      v_rows[i] = s.chroma_rows.data() + static_cast<size_t>(i + kMcuRows / 2) * chroma_padded;
      if (y < chroma_height) {
        SplitChromaRow(picture.uv + static_cast<size_t>(y) * picture.uv_stride, chroma_width,
                       chroma_padded, u_rows[i], v_rows[i]);
      } else {
        u_rows[i] = u_rows[i - 1];  // i > 0: the first chroma row of an MCU row always exists
        v_rows[i] = v_rows[i - 1];
      }
    }
    jpeg_write_raw_data(&s.cinfo, planes, kMcuRows);
  }
  jpeg_finish_compress(&s.cinfo);
  return Status::kOk;
}

}  // namespace rkemu::codecs
