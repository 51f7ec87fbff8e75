// The software codec engines behind the emulated MPP: round trips through
// real streams, rate and GOP control, and damaged or oversized data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/emulated/codecs/jpeg_decoder.h"
#include "platform/emulated/codecs/jpeg_encoder.h"
#include "platform/emulated/codecs/stream_decoder.h"
#include "platform/emulated/codecs/video_encoder.h"

namespace rkemu::codecs {
namespace {

// An NV12 picture with strides rounded up to 16 and its planes in one buffer,
// as the emulated MPP lays out its frames.
struct Picture {
  int width = 0;
  int height = 0;
  // For a 102x58 picture the stride becomes 112 and the rows 64, so the buffer holds 112 * 64 * 3
  // / 2 = 10752 bytes, 7168 of them luma.
  int stride = 0;
  int rows = 0;  // luma rows in the buffer (height rounded up to 16)
  std::vector<uint8_t> bytes;

  // Adding 15 and clearing the low four bits rounds up to a multiple of 16 and leaves exact
  // multiples alone: 176 stays 176, 120 becomes 128. The zero fill also means that a decoder which
  // reports success without writing anything gets a very low PSNR.
  Picture(int w, int h) : width(w), height(h), stride((w + 15) & ~15), rows((h + 15) & ~15) {
    bytes.assign(static_cast<size_t>(stride) * rows * 3 / 2, 0);
  }
  uint8_t* y() { return bytes.data(); }
  // The chroma plane starts after the padded rows, not after `height` rows. Code that computes its
  // own chroma address from `height` would land in the luma padding whenever the two differ.
  uint8_t* uv() { return bytes.data() + static_cast<size_t>(stride) * rows; }
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* uv() const { return bytes.data() + static_cast<size_t>(stride) * rows; }
  // The source carries the visible size next to the strides, so that an encoder can skip the
  // padding. It points into `bytes`, so the picture must outlive it.
  Nv12Source source() const { return Nv12Source{y(), uv(), stride, stride, width, height}; }
  // A target names no picture size, just strides and the bytes available in each plane. The
  // decoder has to compare these with the dimensions it finds in the stream.
  Nv12Target target() {
    const size_t luma = static_cast<size_t>(stride) * rows;
    return Nv12Target{y(), uv(), stride, stride, luma, bytes.size() - luma};
  }
};

// A fixed integer mix instead of a random generator: the same input gives the same value in each
// run, so a failure can be repeated and a picture can be built again for comparison. The
// multiplications rely on unsigned wraparound.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}

// Ramps and a moving bar; `texture` adds fine detail that scrolls with the
// frame, so that a rate controller has something to spend bits on.
Picture MakePattern(int width, int height, int frame = 0, int texture = 0) {
  Picture p(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // At 176x120 the ramp runs from 16 in the top left corner to 16 + 198 + 39 = 253 in the
      // bottom right one.
      int value = 16 + (x * 200) / width + ((y * 40) / height);
      // Columns are grouped in bands of 24 pixels and one band in five becomes a bar. In frame 0
      // the bars cover x = 0..23, 120..143 and so on; each further frame shifts them 3 pixels to
      // the left. This gives motion prediction something to follow.
      if (((x + frame * 3) / 24) % 5 == 0) value = 220 - (y * 100) / height;
      // Halving the coordinates gives 2x2 pixel blocks one common offset, and adding frame * 2
      // moves the detail by one block per frame. With texture 40 the offset lies in -20..19. The
      // remainder is cast to int before the subtraction, since unsigned arithmetic could not go
      // below zero.
      if (texture != 0)
        value += static_cast<int>(Hash((x + frame * 2) / 2 * 7919u + (y / 2) * 104729u) % texture) -
                 texture / 2;
      // Texture can push the ramp out of range: 253 + 19 = 272 would wrap to 16 in a byte and put
      // dark specks in the bright corner.
      p.y()[static_cast<size_t>(y) * p.stride + x] =
          static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
  }
  // Halves are rounded up, so an odd width or height still gets a chroma sample for its last
  // column or row.
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      // Chroma rows are as long in bytes as luma rows, because U and V alternate at half the
      // horizontal resolution. The row step is therefore the full stride and the column step 2.
      uint8_t* uv = p.uv() + static_cast<size_t>(y) * p.stride + 2 * x;
      uv[0] = static_cast<uint8_t>(64 + (x * 128) / ((width + 1) / 2));
      uv[1] = static_cast<uint8_t>(192 - (y * 128) / ((height + 1) / 2));
    }
  }
  return p;
}

// Compares the visible area alone, so padding a codec fills differently does not count. Both
// pictures need at least the dimensions of `a`; each is read with its own stride. As a scale for
// the thresholds below, 35 dB is a mean squared error of about 20.6 and 30 dB one of about 65.
double LumaPsnr(const Picture& a, const Picture& b) {
  double squared = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const int d = a.y()[static_cast<size_t>(y) * a.stride + x] -
                    b.y()[static_cast<size_t>(y) * b.stride + x];
      squared += d * d;
    }
  }
  const double mse = squared / (static_cast<double>(a.width) * a.height);
  // Identical pictures would divide by zero, so they get a fixed value above the thresholds used
  // here.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double ChromaPsnr(const Picture& a, const Picture& b) {
  double squared = 0;
  // Counts bytes, not sample pairs: a width of 102 gives 51 pairs and 102 bytes. U and V errors
  // are thus averaged together.
  const int chroma_bytes = ((a.width + 1) / 2) * 2;
  for (int y = 0; y < (a.height + 1) / 2; ++y) {
    for (int x = 0; x < chroma_bytes; ++x) {
      const int d = a.uv()[static_cast<size_t>(y) * a.stride + x] -
                    b.uv()[static_cast<size_t>(y) * b.stride + x];
      squared += d * d;
    }
  }
  const double mse = squared / (static_cast<double>(chroma_bytes) * ((a.height + 1) / 2));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Uses a new encoder for each call, so the bytes do not depend on earlier pictures. A fatal
// assertion is not possible in a function that returns a value; after a failed encode the test
// goes on with whatever is in `out`.
std::vector<uint8_t> EncodeJpeg(const Picture& picture, int quality) {
  JpegEncoder encoder;
  std::vector<uint8_t> out;
  ByteSink sink(&out);
  EXPECT_EQ(encoder.Encode(picture.source(), quality, &sink), Status::kOk) << encoder.last_error();
  return out;
}

// ---- JPEG ----

TEST(JpegEngines, RoundTripKeepsThePictureAtQuality80) {
  // None of the heights is a multiple of 16, 102 is no such width either, and 16x2 is far lower
  // than one 16x16 block of a 4:2:0 JPEG. The encoder must therefore complete partial blocks and
  // the decoder must drop the excess again.
  const struct { int width, height; } sizes[] = {{176, 120}, {320, 180}, {102, 58}, {16, 2}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const Picture source = MakePattern(size.width, size.height);
    const std::vector<uint8_t> jpeg = EncodeJpeg(source, 80);
    ASSERT_GT(jpeg.size(), 100u);

    JpegInfo probed;
    ASSERT_EQ(ProbeJpeg(jpeg.data(), jpeg.size(), &probed), Status::kOk);
    EXPECT_EQ(probed.width, size.width);
    EXPECT_EQ(probed.height, size.height);
    EXPECT_TRUE(probed.is_420);

    Picture decoded(size.width, size.height);
    JpegDecoder decoder;
    ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), decoded.target(), nullptr), Status::kOk)
        << decoder.last_error();
    EXPECT_GE(LumaPsnr(source, decoded), 35.0);
    EXPECT_GE(ChromaPsnr(source, decoded), 35.0);
  }
}

TEST(JpegEngines, QualityTradesSizeForFidelity) {
  // The texture matters here: fine detail is what coarse quantization discards, so it widens the
  // gap in size between quality 30 and 95.
  const Picture source = MakePattern(176, 120, 0, 40);
  EXPECT_LT(EncodeJpeg(source, 30).size(), EncodeJpeg(source, 95).size());
}

TEST(JpegEngines, EncoderIntoCallerMemoryNeverWritesPastItsCapacity) {
  const Picture source = MakePattern(176, 120, 0, 40);
  const std::vector<uint8_t> reference = EncodeJpeg(source, 80);
  // One encoder serves all the failing attempts and the final good one, so state left behind by an
  // aborted picture would show up in the last comparison.
  JpegEncoder encoder;
  constexpr uint8_t kGuard = 0xA5;
  // The capacities cover no room at all, running out at the very start, running out in the middle,
  // and missing the end by a single byte.
  for (size_t capacity : {size_t{0}, size_t{10}, reference.size() / 2, reference.size() - 1}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> memory(capacity + 64, kGuard);
    // The sink is told `capacity`, while the vector really has 64 more bytes. An overrun of up to
    // that length hits guard bytes instead of foreign memory and can be detected.
    ByteSink sink(memory.data(), capacity);
    EXPECT_EQ(encoder.Encode(source.source(), 80, &sink), Status::kOutputTooSmall);
    EXPECT_EQ(sink.size(), 0u);
    // The check begins at `capacity`; bytes before it may hold part of the abandoned picture. What
    // tells the caller not to use them is the sink size of 0.
    EXPECT_TRUE(std::all_of(memory.begin() + static_cast<long>(capacity), memory.end(),
                            [](uint8_t b) { return b == kGuard; }));
  }
  // Exactly enough room works, and the failures left the encoder usable.
  std::vector<uint8_t> memory(reference.size());
  ByteSink sink(memory.data(), memory.size());
  ASSERT_EQ(encoder.Encode(source.source(), 80, &sink), Status::kOk);
  // Comparing whole vectors works because the memory has exactly the reference size. It also
  // requires equal input to give equal bytes, whether or not the encoder has failed before.
  EXPECT_EQ(memory, reference);
}

TEST(JpegEngines, EncoderRejectsBadPictures) {
  // Each bad source changes a single member of a valid one, so a refusal can be traced to that
  // member. At a width of 32, a stride of 16 would make neighbouring rows overlap.
  const Picture good = MakePattern(32, 32);
  Nv12Source no_chroma = good.source();
  no_chroma.uv = nullptr;
  Nv12Source narrow_stride = good.source();
  narrow_stride.y_stride = 16;
  Nv12Source empty = good.source();
  empty.height = 0;
  JpegEncoder encoder;
  std::vector<uint8_t> out;
  ByteSink sink(&out);
  for (const Nv12Source& bad : {no_chroma, narrow_stride, empty}) {
    EXPECT_EQ(encoder.Encode(bad, 80, &sink), Status::kInvalidArgument);
  }
}

// Writes a JPEG with the given sampling (or grey) straight through libjpeg,
// to reach the decoder's converting path.
std::vector<uint8_t> EncodeWithSampling(const Picture& source, int h_samp, int v_samp, bool grey) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  // The error manager must be in place before the compressor is created, since creation can
  // already report errors. The standard handler ends the process on a fatal error, which would
  // stop the whole test program.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // Starting from a null buffer and size 0 makes libjpeg allocate the output itself and enlarge it
  // as needed. The memory then belongs to this function.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(source.width);
  cinfo.image_height = static_cast<JDIMENSION>(source.height);
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
  // The defaults are derived from in_color_space, so that has to be set first. They also overwrite
  // the sampling factors, so those have to be set afterwards.
  jpeg_set_defaults(&cinfo);
  if (!grey) {
    cinfo.comp_info[0].h_samp_factor = h_samp;
    cinfo.comp_info[0].v_samp_factor = v_samp;
  }
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Three bytes per pixel are enough for both layouts; a grey row uses just the first third.
  std::vector<uint8_t> row(static_cast<size_t>(source.width) * 3);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      // Repeats each chroma pair over its 2x2 pixels, as the input rows need full chroma
      // resolution. Columns 4 and 5 both read the pair at byte offset 4.
      const uint8_t* uv = source.uv() + static_cast<size_t>(y / 2) * source.stride + (x / 2) * 2;
      const uint8_t luma = source.y()[static_cast<size_t>(y) * source.stride + x];
      if (grey) {
        row[x] = luma;
      } else {
        row[3 * x] = luma;
        row[3 * x + 1] = uv[0];
        row[3 * x + 2] = uv[1];
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The copy has to wait for jpeg_finish_compress, which flushes the last bytes and stores the
  // final buffer address and size.
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  // Destroying the compressor does not release a buffer made by jpeg_mem_dest, so it is freed
  // here, after its bytes have been copied.
  free(buffer);
  return out;
}

TEST(JpegEngines, DecoderConvertsOtherSamplingsToNv12) {
  // 98x70 is no multiple of 16 in either direction and leads to 49x35 chroma samples, so
  // conversion also has to get partial blocks and an odd number of chroma rows right.
  const Picture source = MakePattern(98, 70);
  const struct {
    const char* name;
    int h_samp, v_samp;
    bool grey;
  } cases[] = {{"4:4:4", 1, 1, false}, {"4:2:2", 2, 1, false}, {"grey", 1, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> jpeg = EncodeWithSampling(source, c.h_samp, c.v_samp, c.grey);
    Picture decoded(source.width, source.height);
    JpegDecoder decoder;
    JpegInfo info;
    ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), decoded.target(), &info), Status::kOk)
        << decoder.last_error();
    // Confirms that the stream really is not 4:2:0; otherwise the case would pass without any
    // conversion.
    EXPECT_FALSE(info.is_420);
    EXPECT_GE(LumaPsnr(source, decoded), 35.0);
    // A grey JPEG has no chroma to compare, so the decoder must fill the plane with the neutral
    // value 128. The two checks look at the first and last visible byte of the first chroma row,
    // offsets 0 and 97.
    if (c.grey) {
      EXPECT_EQ(decoded.uv()[0], 128);
      EXPECT_EQ(decoded.uv()[(source.width / 2) * 2 - 1], 128);
    } else {
      // The limit is lower than for 4:2:0 because the chroma has been spread to more samples by
      // the helper and reduced again by the decoder, on top of the JPEG loss.
      EXPECT_GE(ChromaPsnr(source, decoded), 30.0);
    }
  }
}

TEST(JpegEngines, DecoderRefusesATargetTooSmallBeforeWriting) {
  const Picture source = MakePattern(176, 120);
  const std::vector<uint8_t> jpeg = EncodeJpeg(source, 80);
  // The stride fits the 176 pixel width, but 112 rows give 176 * 112 = 19712 luma bytes where 120
  // rows need 21120.
  Picture small(176, 112);
  // A fill value other than zero shows up any write, including one of zeros. It is checked once at
  // the end and so covers all three cases.
  std::fill(small.bytes.begin(), small.bytes.end(), uint8_t{7});
  // The second and third case state plane sizes larger than needed, except for the missing chroma
  // plane. The refusal must then come from the stride of 160 or from the null pointer, not from
  // the luma size.
  const struct {
    const char* name;
    Nv12Target target;
  } cases[] = {
      {"too few rows", small.target()},
      {"narrow luma stride",
       Nv12Target{small.y(), small.uv(), 160, 176, small.bytes.size(), small.bytes.size()}},
      {"no chroma plane", Nv12Target{small.y(), nullptr, 176, 176, small.bytes.size(), 0}},
  };
  JpegDecoder decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the dimensions checked below come from this very call and
    // not from the case before.
    JpegInfo info;
    EXPECT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), c.target, &info), Status::kOutputTooSmall);
    EXPECT_EQ(info.width, 176);  // so that the caller can reallocate
    EXPECT_EQ(info.height, 120);
  }
  EXPECT_TRUE(
      std::all_of(small.bytes.begin(), small.bytes.end(), [](uint8_t b) { return b == 7; }));
}

TEST(JpegEngines, DecoderReportsDamagedStreamsAndStaysUsable) {
  const Picture source = MakePattern(176, 120, 0, 30);
  const std::vector<uint8_t> jpeg = EncodeJpeg(source, 80);
  std::vector<uint8_t> garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i)));
  std::vector<uint8_t> bad_marker = jpeg;
  // A JPEG starts with FF D8, and byte 2 is the FF that introduces the next marker. Clearing it
  // leaves the rest of the file intact but unreachable by a regular marker scan.
  bad_marker[2] = 0x00;  // the first marker after SOI no longer is one
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"truncated in the scan", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"truncated in the header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40)},
      {"only SOI", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 2)},
      {"garbage", garbage},
      {"bad marker", bad_marker},
  };
  // The same decoder goes through all the damaged inputs and then has to decode the intact file,
  // so an error must not leave it in a half-finished state.
  JpegDecoder decoder;
  Picture decoded(176, 120);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoder.Decode(c.bytes.data(), c.bytes.size(), decoded.target(), nullptr),
              Status::kCorruptData);
    JpegInfo info;
    // Probing is expected to fail just for the 40-byte and 2-byte inputs. A file cut in the middle
    // of its scan still has a complete header, so a probe of it may well succeed.
    if (c.bytes.size() < 100) {
      EXPECT_EQ(ProbeJpeg(c.bytes.data(), c.bytes.size(), &info), Status::kCorruptData);
    }
  }
  ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), decoded.target(), nullptr), Status::kOk);
  EXPECT_GE(LumaPsnr(source, decoded), 35.0);
}

// ---- H.264 / H.265 ----

VideoEncoderSettings SmallStream(int width, int height) {
  VideoEncoderSettings s;
  s.width = width;
  s.height = height;
  s.fps_num = 30;
  s.gop = 60;
  s.bps_target = 1500000;
  s.bps_max = s.bps_target * 17 / 16;
  s.bps_min = s.bps_target * 15 / 16;
  s.qp_min = 10;
  s.qp_max = 51;
  s.qp_min_i = 10;
  s.qp_max_i = 51;
  s.level = 0;
  return s;
}

// The vectors run in parallel: infos[i] describes frames[i]. Both are empty if the encoder could
// not be created.
struct EncodedStream {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<EncodedFrameInfo> infos;
};

EncodedStream EncodeFrames(VideoCodec codec, const VideoEncoderSettings& settings, int count,
                           int texture = 0) {
  EncodedStream stream;
  std::string error;
  auto encoder = CreateVideoEncoder(codec, settings, &error);
  EXPECT_NE(encoder, nullptr) << error;
  // The failed expectation above does not end a function that returns a value, so this return
  // keeps the loop from using a null encoder.
  if (encoder == nullptr) return stream;
  for (int i = 0; i < count; ++i) {
    // The loop index is the frame argument of the pattern, so a caller can rebuild the source of
    // frame i from i and the same texture.
    const Picture picture = MakePattern(settings.width, settings.height, i, texture);
    std::vector<uint8_t> bytes;
    ByteSink sink(&bytes);
    EncodedFrameInfo info;
    // Timestamps advance by 33, about one frame in milliseconds at 30 frames per second. The
    // `false` means that no IDR is forced, so the GOP setting alone decides on keyframes.
    EXPECT_EQ(encoder->Encode(picture.source(), i * 33, false, &sink, &info), Status::kOk)
        << encoder->last_error();
    EXPECT_FALSE(bytes.empty());
    stream.frames.push_back(std::move(bytes));
    stream.infos.push_back(info);
  }
  return stream;
}

// NAL unit types in an Annex B byte string, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& bytes, VideoCodec codec) {
  std::vector<int> types;
  // Writing the bound as i + 3 < size guarantees that the header byte after a start code exists,
  // and avoids the unsigned underflow that size - 3 would have on a very short string.
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    // Looks for the three-byte start code. The four-byte form 00 00 00 01 matches from its second
    // zero, so it is counted once as well.
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      const uint8_t header = bytes[i + 3];
      // H.264 keeps the type in the low five bits: 0x67 gives 7, an SPS. H.265 keeps it in the six
      // bits above the lowest one: 0x42 gives 33, also an SPS.
      types.push_back(codec == VideoCodec::kH264 ? (header & 0x1f) : ((header >> 1) & 0x3f));
      i += 2;
    }
  }
  return types;
}

bool Contains(const std::vector<int>& values, int value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

const char* Name(VideoCodec codec) { return codec == VideoCodec::kH264 ? "H.264" : "H.265"; }

class VideoEngines : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(VideoEngines, RoundTripThroughTheStreamDecoder) {
  const VideoCodec codec = GetParam();
  // Neither height is a multiple of 16. H.264 codes whole 16x16 macroblocks, so 120 rows travel as
  // 128, and the decoder has to apply the cropping from the headers to report 120.
  for (const auto& size : {std::pair<int, int>{176, 120}, std::pair<int, int>{320, 180}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    const VideoEncoderSettings settings = SmallStream(size.first, size.second);
    const EncodedStream stream = EncodeFrames(codec, settings, 8);
    std::vector<uint8_t> all;
    for (const auto& frame : stream.frames) all.insert(all.end(), frame.begin(), frame.end());

    // Chunks that cut access units anywhere: the parser must find them.
    std::string error;
    auto decoder = CreateStreamDecoder({codec, true, 1}, &error);
    ASSERT_NE(decoder, nullptr) << error;
    // The last chunk is cut to what remains: 2000 bytes would go in as 777, 777 and 446.
    for (size_t offset = 0; offset < all.size(); offset += 777) {
      ASSERT_EQ(decoder->Put(all.data() + offset, std::min<size_t>(777, all.size() - offset), 0),
                Status::kOk);
    }
    // A parser recognises the end of an access unit by the start of the next one. Without this
    // call the last frame could stay inside it.
    ASSERT_EQ(decoder->PutEndOfStream(), Status::kOk);
    int decoded_count = 0;
    // Ends at end of stream; any status besides that and kOk fails the assertion and leaves the
    // test, so the loop cannot spin on a request for more input.
    for (;;) {
      DecodedPictureInfo info;
      const Status status = decoder->Receive(&info);
      if (status == Status::kEndOfStream) break;
      ASSERT_EQ(status, Status::kOk) << decoder->last_error();
      EXPECT_EQ(info.width, settings.width);
      EXPECT_EQ(info.height, settings.height);
      EXPECT_FALSE(info.corrupt);
      Picture picture(info.width, info.height);
      ASSERT_EQ(decoder->CopyTo(picture.target()), Status::kOk);
      // The n-th picture out is compared with the n-th picture in, so the test also requires that
      // pictures come out in input order.
      const Picture source = MakePattern(settings.width, settings.height, decoded_count);
      EXPECT_GE(LumaPsnr(source, picture), 30.0) << "frame " << decoded_count;
      ++decoded_count;
    }
    // Needed because the loop above would also end without complaint if pictures were missing.
    EXPECT_EQ(decoded_count, 8);
  }
}

TEST_P(VideoEngines, WholeAccessUnitsComeOutOneForOne) {
  const VideoCodec codec = GetParam();
  const VideoEncoderSettings settings = SmallStream(176, 120);
  const EncodedStream stream = EncodeFrames(codec, settings, 4);
  std::string error;
  // With splitting off, each Put must carry one complete access unit. The picture is then due at
  // once, without the next unit or end of stream to push it out.
  auto decoder = CreateStreamDecoder({codec, false, 1}, &error);
  ASSERT_NE(decoder, nullptr) << error;
  for (size_t i = 0; i < stream.frames.size(); ++i) {
    ASSERT_EQ(decoder->Put(stream.frames[i].data(), stream.frames[i].size(),
                           static_cast<int64_t>(i) * 33),
              Status::kOk);
    DecodedPictureInfo info;
    ASSERT_EQ(decoder->Receive(&info), Status::kOk)
        << "frame " << i << ": " << decoder->last_error();
    EXPECT_EQ(info.pts, static_cast<int64_t>(i) * 33);
    // A second Receive must find nothing, which rules out a duplicate picture and shows that the
    // decoder is not holding any back.
    EXPECT_EQ(decoder->Receive(&info), Status::kNeedMoreInput);
  }
}

TEST_P(VideoEngines, GopAndRepeatedHeaders) {
  const VideoCodec codec = GetParam();
  const int parameter_set = codec == VideoCodec::kH264 ? 7 : 33;  // SPS
  for (bool repeat : {true, false}) {
    SCOPED_TRACE(repeat ? "headers with every IDR" : "headers once");
    VideoEncoderSettings settings = SmallStream(176, 120);
    // Over 12 frames a GOP of 5 puts IDRs at frames 0, 5 and 10, so the pattern is seen to repeat.
    settings.gop = 5;
    settings.repeat_headers = repeat;
    const EncodedStream stream = EncodeFrames(codec, settings, 12);
    for (size_t i = 0; i < stream.frames.size(); ++i) {
      const bool idr = i % 5 == 0;
      EXPECT_EQ(stream.infos[i].keyframe, idr) << "frame " << i;
      const bool has_sps = Contains(NalTypes(stream.frames[i], codec), parameter_set);
      // Without repetition not even the first frame carries an SPS. The caller must then fetch the
      // headers through Headers() and put them in front of the stream, as the next test does.
      EXPECT_EQ(has_sps, repeat && idr) << "frame " << i;
      EXPECT_EQ(stream.infos[i].has_headers, has_sps) << "frame " << i;
    }
  }
}

TEST_P(VideoEngines, HeadersOnRequestStartADecodableStream) {
  const VideoCodec codec = GetParam();
  VideoEncoderSettings settings = SmallStream(176, 120);
  settings.repeat_headers = false;
  std::string error;
  auto encoder = CreateVideoEncoder(codec, settings, &error);
  ASSERT_NE(encoder, nullptr) << error;
  std::vector<uint8_t> headers;
  ByteSink header_sink(&headers);
  // Asked for before any frame is encoded, as a muxer would that has to write its header first.
  ASSERT_EQ(encoder->Headers(&header_sink), Status::kOk);
  const std::vector<int> types = NalTypes(headers, codec);
  // SPS and PPS for H.264; VPS, SPS and PPS for H.265. Comparing the whole list also rules out
  // extra units and a different order.
  const std::vector<int> expected =
      codec == VideoCodec::kH264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
  EXPECT_EQ(types, expected);

  const Picture source = MakePattern(176, 120);
  std::vector<uint8_t> frame;
  ByteSink frame_sink(&frame);
  ASSERT_EQ(encoder->Encode(source.source(), 0, false, &frame_sink, nullptr), Status::kOk);
  // The headers precede the frame in the same Put, because a decoder without splitting expects
  // both as one access unit.
  headers.insert(headers.end(), frame.begin(), frame.end());
  auto decoder = CreateStreamDecoder({codec, false, 1}, &error);
  ASSERT_NE(decoder, nullptr) << error;
  ASSERT_EQ(decoder->Put(headers.data(), headers.size(), 0), Status::kOk);
  DecodedPictureInfo info;
  ASSERT_EQ(decoder->Receive(&info), Status::kOk) << decoder->last_error();
  Picture decoded(176, 120);
  ASSERT_EQ(decoder->CopyTo(decoded.target()), Status::kOk);
  EXPECT_GE(LumaPsnr(source, decoded), 30.0);
}

TEST_P(VideoEngines, ForcedIdrAndOutputTooSmall) {
  const VideoCodec codec = GetParam();
  std::string error;
  auto encoder = CreateVideoEncoder(codec, SmallStream(176, 120), &error);
  ASSERT_NE(encoder, nullptr) << error;
  const Picture source = MakePattern(176, 120, 0, 40);
  std::vector<uint8_t> bytes;
  ByteSink sink(&bytes);
  EncodedFrameInfo info;
  ASSERT_EQ(encoder->Encode(source.source(), 0, false, &sink, &info), Status::kOk);
  ASSERT_EQ(encoder->Encode(source.source(), 1, false, &sink, &info), Status::kOk);
  EXPECT_FALSE(info.keyframe);

  // The IDR does not fit: it is lost, nothing past the memory is written.
  std::vector<uint8_t> memory(64 + 32, 0xA5);
  ByteSink small(memory.data(), 64);
  EXPECT_EQ(encoder->Encode(source.source(), 2, true, &small, &info), Status::kOutputTooSmall);
  EXPECT_TRUE(std::all_of(memory.begin() + 64, memory.end(), [](uint8_t b) { return b == 0xA5; }));
  EXPECT_EQ(small.size(), 0u);

  // The caller never got the lost IDR, so it asks for another one to have a clean starting point.
  // The pts check below makes sure that `info` describes this frame and not the failed one with
  // pts 2.
  ASSERT_EQ(encoder->Encode(source.source(), 3, true, &sink, &info), Status::kOk);
  EXPECT_TRUE(info.keyframe);
  EXPECT_EQ(info.pts, 3);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoEngines,
                         ::testing::Values(VideoCodec::kH264, VideoCodec::kH265),
                         [](const auto& param_info) {
                           // Test name suffixes may hold letters, digits and underscores but no
                           // dot, so Name() with its "H.264" cannot be used here.
                           return std::string(param_info.param == VideoCodec::kH264 ? "H264"
                                                                                    : "H265");
                         });

TEST(VideoEngineSettings, BadSettingsAreRefusedWithAReason) {
  // Each entry spoils otherwise valid settings in one respect. The lambdas capture nothing and so
  // convert to plain function pointers.
  const struct {
    const char* name;
    void (*spoil)(VideoEncoderSettings*);
  } cases[] = {
      {"odd width", [](VideoEncoderSettings* s) { s->width = 175; }},
      {"zero height", [](VideoEncoderSettings* s) { s->height = 0; }},
      {"no bitrate", [](VideoEncoderSettings* s) { s->bps_target = 0; }},
      {"zero fps", [](VideoEncoderSettings* s) { s->fps_num = 0; }},
      {"qp min above max", [](VideoEncoderSettings* s) { s->qp_min = 40, s->qp_max = 30; }},
      {"fixed qp without qp",
       [](VideoEncoderSettings* s) {
         // Fixed QP mode needs a QP from the caller; -1 leaves it unset, so there is nothing to
         // encode with.
         s->rate_control = RateControl::kFixedQp;
         s->qp_init = -1;
       }},
  };
  for (VideoCodec codec : {VideoCodec::kH264, VideoCodec::kH265}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Name(codec)) + ": " + c.name);
      VideoEncoderSettings settings = SmallStream(176, 120);
      c.spoil(&settings);
      std::string error;
      EXPECT_EQ(CreateVideoEncoder(codec, settings, &error), nullptr);
      EXPECT_FALSE(error.empty());
    }
  }
  VideoEncoderSettings h264_profile = SmallStream(176, 120);
  // Profiles are numbered per codec, so this case is tried with H.264 alone, outside the loop.
  h264_profile.profile = 88;
  std::string error;
  EXPECT_EQ(CreateVideoEncoder(VideoCodec::kH264, h264_profile, &error), nullptr);
}

TEST(VideoEngineSettings, ProfilesAndLevelsReachTheStream) {
  // The first case asks for CABAC together with profile 66, Baseline, which does not have it. The
  // encoder must still open and must not raise the profile in the stream to make CABAC possible.
  const struct {
    int profile, level;
    bool cabac;
  } cases[] = {{66, 30, true}, {77, 31, true}, {100, 41, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    VideoEncoderSettings settings = SmallStream(176, 120);
    settings.profile = c.profile;
    settings.level = c.level;
    settings.cabac = c.cabac;
    std::string error;
    auto encoder = CreateVideoEncoder(VideoCodec::kH264, settings, &error);
    ASSERT_NE(encoder, nullptr) << error;
    std::vector<uint8_t> headers;
    ByteSink sink(&headers);
    ASSERT_EQ(encoder->Headers(&sink), Status::kOk);
    ASSERT_GE(headers.size(), 8u);
    EXPECT_EQ(headers[5], c.profile);  // 00 00 00 01, NAL header, profile_idc
    EXPECT_EQ(headers[7], c.level);    // constraint flags, then level_idc
  }
  // H.265 takes the level as 30 x level: 93 is level 3.1, general_level_idc 93.
  VideoEncoderSettings settings = SmallStream(176, 120);
  settings.level = 93;
  std::string error;
  auto encoder = CreateVideoEncoder(VideoCodec::kH265, settings, &error);
  ASSERT_NE(encoder, nullptr) << error;
  std::vector<uint8_t> headers;
  ByteSink sink(&headers);
  ASSERT_EQ(encoder->Headers(&sink), Status::kOk);
  // VPS after its start code, without emulation prevention bytes: 2-byte NAL
  // header, 4 bytes of ids and flags, then the profile_tier_level: 1 + 4 + 6
  // bytes before general_level_idc.
  std::vector<uint8_t> vps;
  // Starts at 4 to skip the start code. The loop runs on into the SPS and PPS, which does no harm
  // since just the first 18 bytes are looked at.
  for (size_t i = 4; i < headers.size(); ++i) {
    const size_t n = vps.size();
    // Inside a NAL unit a 03 is inserted after two zero bytes so that no start code can appear by
    // chance. The constraint flags before the level are often zero, and without dropping the
    // inserted bytes the fixed offset below would miss the level.
    if (headers[i] == 3 && n >= 2 && vps[n - 1] == 0 && vps[n - 2] == 0) continue;
    vps.push_back(headers[i]);
  }
  ASSERT_GE(vps.size(), 18u);
  EXPECT_EQ(vps[2 + 4 + 11], 93);
}

TEST(VideoEngineRate, H264HoldsItsTargetOver60FramesAt1080p) {
  VideoEncoderSettings settings = SmallStream(1920, 1080);
  // 4 Mbit/s at 30 frames per second is about 133333 bits per frame. The 60 frames last two
  // seconds, so the ideal total is 1000000 bytes and the 15 percent tolerance accepts 850000 to
  // 1150000.
  settings.bps_target = 4000000;
  settings.bps_max = settings.bps_target * 17 / 16;
  settings.bps_min = settings.bps_target * 15 / 16;
  settings.level = 41;
  std::string error;
  auto encoder = CreateVideoEncoder(VideoCodec::kH264, settings, &error);
  ASSERT_NE(encoder, nullptr) << error;
  // Two textured pictures alternate (shifted), so that every frame carries
  // new detail without building 60 patterns.
  const Picture pictures[2] = {MakePattern(1920, 1080, 0, 60), MakePattern(1920, 1080, 1, 60)};
  std::vector<uint8_t> bytes;
  ByteSink sink(&bytes);
  size_t total = 0;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(encoder->Encode(pictures[i % 2].source(), i, false, &sink, nullptr), Status::kOk);
    // The sink is shared by all frames, so this sum is right only because each Encode replaces the
    // contents of `bytes` instead of appending to them.
    total += bytes.size();
  }
  const double bits_per_second = static_cast<double>(total) * 8 * settings.fps_num / 60;
  EXPECT_NEAR(bits_per_second, settings.bps_target, settings.bps_target * 0.15);
}

// ---- stream decoder on bad input ----

TEST(StreamDecoderEngine, GarbageAndDamageNeverCrash) {
  const EncodedStream stream = EncodeFrames(VideoCodec::kH264, SmallStream(176, 120), 6, 20);
  std::vector<uint8_t> damaged;
  for (const auto& frame : stream.frames) damaged.insert(damaged.end(), frame.begin(), frame.end());
  // The first 200 bytes stay intact to give the decoder a readable beginning; after that one byte
  // in 97 is changed. XOR with a nonzero constant guarantees that the byte really differs.
  for (size_t i = 200; i < damaged.size(); i += 97) damaged[i] ^= 0x5A;
  std::vector<uint8_t> garbage(20000);
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i) + 9));

  // The damaged stream is H.264 but also goes to the H.265 decoder, which has to cope with data of
  // the wrong codec.
  for (VideoCodec codec : {VideoCodec::kH264, VideoCodec::kH265}) {
    for (bool split : {true, false}) {
      for (const std::vector<uint8_t>* bytes : {&garbage, &damaged}) {
        SCOPED_TRACE(std::string(Name(codec)) + (split ? " parsed " : " whole ") +
                     (bytes == &garbage ? "garbage" : "damaged"));
        std::string error;
        auto decoder = CreateStreamDecoder({codec, split, 1}, &error);
        ASSERT_NE(decoder, nullptr) << error;
        // Put must accept the data whatever it contains; damage is reported later by Receive. With
        // splitting off the complete byte string counts as one access unit.
        ASSERT_EQ(decoder->Put(bytes->data(), bytes->size(), 0), Status::kOk);
        ASSERT_EQ(decoder->PutEndOfStream(), Status::kOk);
        Status status = Status::kOk;
        // The bound turns a decoder that never reaches end of stream into a failed check after the
        // loop instead of a hanging test.
        for (int guard = 0; guard < 1000 && status != Status::kEndOfStream; ++guard) {
          DecodedPictureInfo info;
          status = decoder->Receive(&info);
          EXPECT_TRUE(status == Status::kOk || status == Status::kCorruptData ||
                      status == Status::kEndOfStream)
              << StatusText(status);
          if (status == Status::kOk) {
            // The size comes from the decoder and not from the settings, because damaged headers
            // may announce another one.
            Picture picture(info.width, info.height);
            EXPECT_EQ(decoder->CopyTo(picture.target()), Status::kOk);
          }
        }
        EXPECT_EQ(status, Status::kEndOfStream);
      }
    }
  }
}

TEST(StreamDecoderEngine, EndOfStreamResetAndSmallTargets) {
  const EncodedStream stream = EncodeFrames(VideoCodec::kH264, SmallStream(176, 120), 2);
  std::string error;
  auto decoder = CreateStreamDecoder({VideoCodec::kH264, true, 1}, &error);
  ASSERT_NE(decoder, nullptr) << error;
  DecodedPictureInfo info;
  Picture picture(176, 120);
  EXPECT_EQ(decoder->CopyTo(picture.target()), Status::kInvalidArgument);  // nothing received yet

  // The second round repeats the first on the same decoder and succeeds only if Reset has cleared
  // the end-of-stream state.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(decoder->Put(stream.frames[0].data(), stream.frames[0].size(), 0), Status::kOk);
    ASSERT_EQ(decoder->PutEndOfStream(), Status::kOk);
    // Input after end of stream is refused, not queued: exactly one picture follows, then end of
    // stream again.
    EXPECT_EQ(decoder->Put(stream.frames[1].data(), stream.frames[1].size(), 0),
              Status::kInvalidArgument);
    ASSERT_EQ(decoder->Receive(&info), Status::kOk) << decoder->last_error();
    Picture small(176, 96);
    EXPECT_EQ(decoder->CopyTo(small.target()), Status::kOutputTooSmall);
    // The picture received last must survive a failed copy, so that the caller can come back with
    // a larger target.
    EXPECT_EQ(decoder->CopyTo(picture.target()), Status::kOk);
    EXPECT_EQ(decoder->Receive(&info), Status::kEndOfStream);
    decoder->Reset();  // a new stream after end of stream
  }
}

}  // namespace
}  // namespace rkemu::codecs
