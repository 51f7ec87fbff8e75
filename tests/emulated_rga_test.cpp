#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/rga.h"

namespace {

struct Yuv {
  uint8_t y, u, v;
};
struct Rgb {
  int r, g, b;
};

// BT.601 limited range, the formula the detector's CPU path uses.
Rgb ReferenceRgb(Yuv c) {
  const int l = c.y - 16, cb = c.u - 128, cr = c.v - 128;
  auto clamp = [](int v) { return std::min(255, std::max(0, v)); };
  return {clamp((298 * l + 409 * cr + 128) >> 8), clamp((298 * l - 100 * cb - 208 * cr + 128) >> 8),
          clamp((298 * l + 516 * cb + 128) >> 8)};
}

bool IsVuOrder(int format) {
  return format == RK_FORMAT_YCrCb_420_SP || format == RK_FORMAT_YCrCb_422_SP;
}
bool Is420(int format) {
  return format == RK_FORMAT_YCbCr_420_SP || format == RK_FORMAT_YCrCb_420_SP;
}

// A semi-planar picture whose stride padding holds junk, so that a reader
// ignoring the strides shows up as wrong colours.
class SemiPlanarPicture {
 public:
  SemiPlanarPicture(int width, int height, int wstride, int hstride, int format)
      : width_(width), height_(height), wstride_(wstride), hstride_(hstride), format_(format) {
    const int chroma_rows = Is420(format) ? (hstride + 1) / 2 : hstride;
    bytes_.assign(static_cast<size_t>(wstride) * (hstride + chroma_rows), 0xEE);
  }

  void Paint(const std::function<Yuv(int x, int y)>& colour_at) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Yuv c = colour_at(x, y);
        bytes_[static_cast<size_t>(y) * wstride_ + x] = c.y;
        const int chroma_row = Is420(format_) ? y / 2 : y;
        uint8_t* pair = &bytes_[static_cast<size_t>(wstride_) * hstride_ +
                                static_cast<size_t>(chroma_row) * wstride_ + (x & ~1)];
        pair[0] = IsVuOrder(format_) ? c.v : c.u;
        pair[1] = IsVuOrder(format_) ? c.u : c.v;
      }
    }
  }

  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  int width() const { return width_; }
  int height() const { return height_; }
  int wstride() const { return wstride_; }
  int hstride() const { return hstride_; }
  int format() const { return format_; }

 private:
  int width_, height_, wstride_, hstride_, format_;
  std::vector<uint8_t> bytes_;
};

// Releases a handle when the test ends, however it ends.
class HandleGuard {
 public:
  explicit HandleGuard(rga_buffer_handle_t handle) : handle_(handle) {}
  ~HandleGuard() {
    if (handle_ != 0) releasebuffer_handle(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  rga_buffer_handle_t get() const { return handle_; }

 private:
  rga_buffer_handle_t handle_;
};

struct RgbImage {
  RgbImage(int w, int h, uint8_t fill)
      : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3, fill) {}
  Rgb At(int x, int y) const {
    const uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  int width, height;
  std::vector<uint8_t> bytes;
};

// Imports both pictures by address and runs one operation.
IM_STATUS Process(SemiPlanarPicture& src, RgbImage& dst, im_rect srect, im_rect drect) {
  HandleGuard src_handle(
      importbuffer_virtualaddr(src.data(), src.wstride(), src.hstride(), src.format()));
  HandleGuard dst_handle(
      importbuffer_virtualaddr(dst.bytes.data(), dst.width, dst.height, RK_FORMAT_RGB_888));
  if (src_handle.get() == 0 || dst_handle.get() == 0) return IM_STATUS_FAILED;
  const rga_buffer_t s = wrapbuffer_handle(src_handle.get(), src.width(), src.height(),
                                           src.format(), src.wstride(), src.hstride());
  const rga_buffer_t d = wrapbuffer_handle(dst_handle.get(), dst.width, dst.height,
                                           RK_FORMAT_RGB_888, dst.width, dst.height);
  const rga_buffer_t pat{};
  const im_rect prect{};
  const IM_STATUS check = imcheck_t(s, d, pat, srect, drect, prect, 0);
  if (check != IM_STATUS_NOERROR) return check;
  return improcess(s, d, pat, srect, drect, prect, IM_SYNC);
}

::testing::AssertionResult Near(Rgb actual, Rgb expected, int tolerance) {
  if (std::abs(actual.r - expected.r) <= tolerance &&
      std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got (" << actual.r << "," << actual.g << "," << actual.b << ") expected ("
         << expected.r << "," << expected.g << "," << expected.b << ")";
}

const int kAllFormats[] = {RK_FORMAT_YCbCr_420_SP, RK_FORMAT_YCrCb_420_SP, RK_FORMAT_YCbCr_422_SP,
                           RK_FORMAT_YCrCb_422_SP};

// ---- conversion ----

TEST(EmulatedRgaConvert, SolidColoursMatchBt601InEveryFormatAndSize) {
  const Yuv colours[] = {
      {16, 128, 128},   // black
      {235, 128, 128},  // white
      {81, 90, 240},    // red, clamped
      {145, 54, 34},    // green
      {41, 240, 110},   // blue
      {110, 150, 90},   // an unsaturated mix: catches swapped chroma
  };
  // Same size (the in-place path for 4:2:0), a reduction and an enlargement.
  const im_rect destinations[] = {{0, 0, 10, 6}, {0, 0, 4, 3}, {0, 0, 23, 17}};
  for (int format : kAllFormats) {
    for (const Yuv& colour : colours) {
      for (const im_rect& drect : destinations) {
        SCOPED_TRACE(::testing::Message()
                     << "format 0x" << std::hex << format << std::dec << " yuv " << int(colour.y)
                     << "," << int(colour.u) << "," << int(colour.v) << " dst " << drect.width
                     << "x" << drect.height);
        SemiPlanarPicture src(10, 6, 12, 8, format);
        src.Paint([&](int, int) { return colour; });
        RgbImage dst(drect.width, drect.height, 0);
        ASSERT_EQ(Process(src, dst, im_rect{}, drect), IM_STATUS_SUCCESS);
        const Rgb expected = ReferenceRgb(colour);
        for (int y = 0; y < dst.height; ++y) {
          for (int x = 0; x < dst.width; ++x) {
            ASSERT_TRUE(Near(dst.At(x, y), expected, 2)) << "at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(EmulatedRgaConvert, WritesRedGreenBlueInMemoryOrder) {
  SemiPlanarPicture src(4, 2, 4, 2, RK_FORMAT_YCbCr_420_SP);
  src.Paint([](int, int) { return Yuv{81, 90, 240}; });
  RgbImage dst(4, 2, 0);
  ASSERT_EQ(Process(src, dst, im_rect{}, im_rect{}), IM_STATUS_SUCCESS);
  EXPECT_GE(dst.bytes[0], 250);
  EXPECT_LE(dst.bytes[1], 5);
  EXPECT_LE(dst.bytes[2], 5);
}

// ---- scaling into a rectangle ----

struct ScaleCase {
  const char* name;
  int format;
  int src_w, src_h;
  im_rect srect;  // all zero: whole picture
  int dst_w, dst_h;
  im_rect drect;
};

// Quadrants of four colours; boundaries on even coordinates so that 4:2:0
// chroma does not straddle them.
const Yuv kQuadrants[2][2] = {{{81, 90, 240}, {145, 54, 34}}, {{41, 240, 110}, {235, 128, 128}}};

TEST(EmulatedRgaScale, PlacesTheScaledPictureInsideTheRectangleOnly) {
  const ScaleCase cases[] = {
      {"letterbox reduction", RK_FORMAT_YCbCr_420_SP, 32, 16, {}, 20, 20, {2, 6, 16, 8}},
      {"enlargement", RK_FORMAT_YCrCb_422_SP, 8, 8, {}, 32, 28, {4, 1, 24, 24}},
      {"same size, bottom rows left", RK_FORMAT_YCrCb_420_SP, 32, 16, {}, 32, 20, {0, 0, 32, 16}},
      {"odd rectangle", RK_FORMAT_YCbCr_422_SP, 12, 8, {}, 15, 11, {1, 3, 9, 5}},
      {"source window", RK_FORMAT_YCbCr_420_SP, 32, 16, {8, 4, 16, 8}, 16, 12, {0, 2, 16, 8}},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SemiPlanarPicture src(c.src_w, c.src_h, c.src_w + 4, c.src_h + 2, c.format);
    src.Paint([&](int x, int y) { return kQuadrants[y >= c.src_h / 2][x >= c.src_w / 2]; });
    const uint8_t kUntouched = 114;
    RgbImage dst(c.dst_w, c.dst_h, kUntouched);
    ASSERT_EQ(Process(src, dst, c.srect, c.drect), IM_STATUS_SUCCESS);

    const im_rect s = c.srect.width == 0 ? im_rect{0, 0, c.src_w, c.src_h} : c.srect;
    const double fx = double(s.width) / c.drect.width, fy = double(s.height) / c.drect.height;
    // A filtered pixel may blend across a boundary within one source pixel
    // (or one destination pixel's footprint when reducing).
    const double margin_x = std::max(1.0, fx) + 0.5, margin_y = std::max(1.0, fy) + 0.5;
    for (int y = 0; y < c.dst_h; ++y) {
      for (int x = 0; x < c.dst_w; ++x) {
        const bool inside = x >= c.drect.x && x < c.drect.x + c.drect.width && y >= c.drect.y &&
                            y < c.drect.y + c.drect.height;
        const Rgb got = dst.At(x, y);
        if (!inside) {
          ASSERT_TRUE(Near(got, Rgb{kUntouched, kUntouched, kUntouched}, 0))
              << "outside at " << x << "," << y;
          continue;
        }
        const double sx = s.x + (x - c.drect.x + 0.5) * fx, sy = s.y + (y - c.drect.y + 0.5) * fy;
        if (std::abs(sx - c.src_w / 2) < margin_x || std::abs(sy - c.src_h / 2) < margin_y)
          continue;
        const Rgb expected = ReferenceRgb(kQuadrants[sy >= c.src_h / 2][sx >= c.src_w / 2]);
        ASSERT_TRUE(Near(got, expected, 2)) << "inside at " << x << "," << y;
      }
    }
  }
}

// ---- imports, handles and descriptors ----

int MakeMemfd(size_t size) {
  const int fd = memfd_create("rga-test", MFD_CLOEXEC);
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

size_t CountEntries(const char* dir_path) {
  size_t count = 0;
  if (DIR* dir = opendir(dir_path)) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Mappings of this test's memfds; the allocator's own come and go.
size_t CountMemfdMappings() {
  FILE* maps = fopen("/proc/self/maps", "r");
  size_t count = 0;
  char line[512];
  while (fgets(line, sizeof line, maps) != nullptr)
    count += strstr(line, "memfd:rga-test") != nullptr;
  fclose(maps);
  return count;
}

TEST(EmulatedRgaImport, DescriptorMustHoldTheWholeImage) {
  const int w = 16, h = 8;
  struct Case {
    const char* name;
    size_t file_size;
    int format;
    bool accepted;
  } cases[] = {
      {"NV12 exact", w * h * 3 / 2, RK_FORMAT_YCbCr_420_SP, true},
      {"NV12 one byte short", w * h * 3 / 2 - 1, RK_FORMAT_YCbCr_420_SP, false},
      {"NV16 needs two bytes a pixel", w * h * 3 / 2, RK_FORMAT_YCbCr_422_SP, false},
      {"NV61 exact", w * h * 2, RK_FORMAT_YCrCb_422_SP, true},
      {"RGB888 exact", w * h * 3, RK_FORMAT_RGB_888, true},
      {"RGB888 short", w * h * 3 - 1, RK_FORMAT_RGB_888, false},
      {"empty file", 0, RK_FORMAT_YCbCr_420_SP, false},
      {"unknown format", w * h * 4, 0x1234, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = MakeMemfd(c.file_size);
    ASSERT_GE(fd, 0);
    HandleGuard handle(importbuffer_fd(fd, w, h, c.format));
    close(fd);
    EXPECT_EQ(handle.get() != 0, c.accepted);
  }
}

TEST(EmulatedRgaImport, RefusesBadArguments) {
  const int fd = MakeMemfd(64 * 64 * 3);
  ASSERT_GE(fd, 0);
  uint8_t memory[4 * 4 * 3];
  EXPECT_EQ(importbuffer_fd(-1, 16, 16, RK_FORMAT_RGB_888), 0u);
  EXPECT_EQ(importbuffer_fd(fd, 0, 16, RK_FORMAT_RGB_888), 0u);
  EXPECT_EQ(importbuffer_fd(fd, 16, -2, RK_FORMAT_RGB_888), 0u);
  EXPECT_EQ(importbuffer_virtualaddr(nullptr, 4, 4, RK_FORMAT_RGB_888), 0u);
  EXPECT_EQ(importbuffer_virtualaddr(memory, 4, 4, 0x1234), 0u);
  EXPECT_EQ(importbuffer_virtualaddr(memory, 0, 4, RK_FORMAT_RGB_888), 0u);
  close(fd);
  EXPECT_EQ(importbuffer_fd(fd, 16, 16, RK_FORMAT_RGB_888), 0u) << "closed descriptor";
}

TEST(EmulatedRgaImport, MemfdSourceAndDestinationWorkAfterClosingAndLeakNothing) {
  const int w = 16, h = 8;
  const Yuv green{145, 54, 34};
  const size_t fds_before = CountEntries("/proc/self/fd");
  const size_t maps_before = CountMemfdMappings();

  for (int round = 0; round < 20; ++round) {
    SemiPlanarPicture picture(w, h, w, h, RK_FORMAT_YCbCr_420_SP);
    picture.Paint([&](int, int) { return green; });
    const int src_fd = MakeMemfd(picture.size());
    const int dst_fd = MakeMemfd(static_cast<size_t>(w) * h * 3);
    ASSERT_GE(src_fd, 0);
    ASSERT_GE(dst_fd, 0);
    ASSERT_EQ(pwrite(src_fd, picture.data(), picture.size(), 0),
              static_cast<ssize_t>(picture.size()));
    const rga_buffer_handle_t src = importbuffer_fd(src_fd, w, h, RK_FORMAT_YCbCr_420_SP);
    const rga_buffer_handle_t dst = importbuffer_fd(dst_fd, w, h, RK_FORMAT_RGB_888);
    close(src_fd);  // the imports keep the memory, not the descriptors
    ASSERT_NE(src, 0u);
    ASSERT_NE(dst, 0u);
    ASSERT_NE(src, dst);

    const rga_buffer_t s = wrapbuffer_handle(src, w, h, RK_FORMAT_YCbCr_420_SP, w, h);
    const rga_buffer_t d = wrapbuffer_handle(dst, w, h, RK_FORMAT_RGB_888, w, h);
    ASSERT_EQ(improcess(s, d, rga_buffer_t{}, im_rect{}, im_rect{}, im_rect{}, IM_SYNC),
              IM_STATUS_SUCCESS);

    // The result must reach everyone sharing the descriptor.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    ASSERT_EQ(pread(dst_fd, rgb.data(), rgb.size(), 0), static_cast<ssize_t>(rgb.size()));
    close(dst_fd);
    EXPECT_TRUE(Near(Rgb{rgb[0], rgb[1], rgb[2]}, ReferenceRgb(green), 2));
    EXPECT_TRUE(Near(Rgb{rgb[rgb.size() - 3], rgb[rgb.size() - 2], rgb[rgb.size() - 1]},
                     ReferenceRgb(green), 2));

    EXPECT_EQ(releasebuffer_handle(src), IM_STATUS_SUCCESS);
    EXPECT_EQ(releasebuffer_handle(dst), IM_STATUS_SUCCESS);
  }
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds_before);
  EXPECT_EQ(CountMemfdMappings(), maps_before);
}

TEST(EmulatedRgaImport, ReadOnlyDescriptorCannotBeWritten) {
  char path[] = "/tmp/rga-test-XXXXXX";
  const int rw = mkstemp(path);
  ASSERT_GE(rw, 0);
  ASSERT_EQ(ftruncate(rw, 4 * 4 * 3), 0);
  const int ro = open(path, O_RDONLY | O_CLOEXEC);
  unlink(path);
  close(rw);
  ASSERT_GE(ro, 0);
  HandleGuard dst(importbuffer_fd(ro, 4, 4, RK_FORMAT_RGB_888));
  close(ro);
  ASSERT_NE(dst.get(), 0u) << "a read-only buffer can still be a source";

  SemiPlanarPicture picture(4, 4, 4, 4, RK_FORMAT_YCbCr_420_SP);
  HandleGuard src(importbuffer_virtualaddr(picture.data(), 4, 4, RK_FORMAT_YCbCr_420_SP));
  const rga_buffer_t s = wrapbuffer_handle(src.get(), 4, 4, RK_FORMAT_YCbCr_420_SP, 4, 4);
  const rga_buffer_t d = wrapbuffer_handle(dst.get(), 4, 4, RK_FORMAT_RGB_888, 4, 4);
  EXPECT_EQ(improcess(s, d, rga_buffer_t{}, im_rect{}, im_rect{}, im_rect{}, IM_SYNC),
            IM_STATUS_INVALID_PARAM);
}

TEST(EmulatedRgaImport, HandlesAreUniqueAndReleasedOnce) {
  uint8_t memory[8 * 8 * 3];
  std::set<rga_buffer_handle_t> live;
  for (int i = 0; i < 8; ++i) {
    const rga_buffer_handle_t handle = importbuffer_virtualaddr(memory, 8, 8, RK_FORMAT_RGB_888);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(live.insert(handle).second) << "handle " << handle << " handed out twice";
  }
  const rga_buffer_handle_t first = *live.begin();
  for (rga_buffer_handle_t handle : live)
    EXPECT_EQ(releasebuffer_handle(handle), IM_STATUS_SUCCESS);
  EXPECT_EQ(releasebuffer_handle(first), IM_STATUS_INVALID_PARAM) << "second release";
  EXPECT_EQ(releasebuffer_handle(0), IM_STATUS_INVALID_PARAM);

  // A released handle no longer describes any memory.
  SemiPlanarPicture picture(8, 8, 8, 8, RK_FORMAT_YCbCr_420_SP);
  HandleGuard src(importbuffer_virtualaddr(picture.data(), 8, 8, RK_FORMAT_YCbCr_420_SP));
  const rga_buffer_t s = wrapbuffer_handle(src.get(), 8, 8, RK_FORMAT_YCbCr_420_SP, 8, 8);
  const rga_buffer_t d = wrapbuffer_handle(first, 8, 8, RK_FORMAT_RGB_888, 8, 8);
  EXPECT_EQ(imcheck_t(s, d, rga_buffer_t{}, im_rect{}, im_rect{}, im_rect{}, 0),
            IM_STATUS_INVALID_PARAM);
}

TEST(EmulatedRgaImport, WrapTakesZeroStridesAsTheSize) {
  const rga_buffer_t b = wrapbuffer_handle(7, 640, 360, RK_FORMAT_RGB_888, 0, 0);
  EXPECT_EQ(b.handle, 7u);
  EXPECT_EQ(b.wstride, 640);
  EXPECT_EQ(b.hstride, 360);
}

// ---- validation ----

// A valid 16x8 NV12 (strides 16x8) to 20x20 RGB888 operation; each case
// breaks one thing. improcess must refuse the same way and write nothing.
class EmulatedRgaCheck : public ::testing::Test {
 protected:
  EmulatedRgaCheck()
      : picture_(16, 8, 16, 8, RK_FORMAT_YCbCr_420_SP),
        dst_(20, 20, 114),
        src_handle_(importbuffer_virtualaddr(picture_.data(), 16, 8, RK_FORMAT_YCbCr_420_SP)),
        dst_handle_(importbuffer_virtualaddr(dst_.bytes.data(), 20, 20, RK_FORMAT_RGB_888)) {}

  struct Operation {
    rga_buffer_t src, dst, pat;
    im_rect srect, drect;
    int usage;
  };
  Operation Valid() const {
    return {wrapbuffer_handle(src_handle_.get(), 16, 8, RK_FORMAT_YCbCr_420_SP, 16, 8),
            wrapbuffer_handle(dst_handle_.get(), 20, 20, RK_FORMAT_RGB_888, 20, 20),
            rga_buffer_t{},
            {0, 0, 16, 8},
            {2, 6, 16, 8},
            0};
  }

  SemiPlanarPicture picture_;
  RgbImage dst_;
  HandleGuard src_handle_;
  HandleGuard dst_handle_;
};

TEST_F(EmulatedRgaCheck, RefusesWhatTheHardwareWould) {
  struct Case {
    const char* name;
    std::function<void(Operation&)> change;
    IM_STATUS expected;
  } cases[] = {
      {"valid", [](Operation&) {}, IM_STATUS_NOERROR},
      {"all-zero rectangles mean whole buffers",
       [](Operation& o) { o.srect = o.drect = im_rect{}; }, IM_STATUS_NOERROR},
      {"unknown source format", [](Operation& o) { o.src.format = 0x1234; },
       IM_STATUS_NOT_SUPPORTED},
      {"RGB source", [](Operation& o) { o.src.format = RK_FORMAT_RGB_888; },
       IM_STATUS_NOT_SUPPORTED},
      {"YUV destination", [](Operation& o) { o.dst.format = RK_FORMAT_YCbCr_420_SP; },
       IM_STATUS_NOT_SUPPORTED},
      {"pattern buffer", [](Operation& o) { o.pat = o.src; }, IM_STATUS_NOT_SUPPORTED},
      {"unknown usage flag", [](Operation& o) { o.usage = IM_SYNC | (1 << 20); },
       IM_STATUS_NOT_SUPPORTED},
      {"no source handle", [](Operation& o) { o.src.handle = 0; }, IM_STATUS_INVALID_PARAM},
      {"unknown destination handle", [](Operation& o) { o.dst.handle = 0xFFFFFFF0u; },
       IM_STATUS_INVALID_PARAM},
      {"zero width buffer", [](Operation& o) { o.src.width = 0; }, IM_STATUS_INVALID_PARAM},
      {"stride below width", [](Operation& o) { o.dst.wstride = 19; }, IM_STATUS_INVALID_PARAM},
      {"odd YUV stride", [](Operation& o) { o.src.width = o.src.wstride = 15; },
       IM_STATUS_INVALID_PARAM},
      {"description larger than the import",
       [](Operation& o) { o.src.height = o.src.hstride = 10; }, IM_STATUS_INVALID_PARAM},
      {"source rectangle past the right edge",
       [](Operation& o) {
         o.srect = {1, 0, 16, 8};
       },
       IM_STATUS_INVALID_PARAM},
      {"source rectangle above the top",
       [](Operation& o) {
         o.srect = {0, -1, 16, 8};
       },
       IM_STATUS_INVALID_PARAM},
      {"empty source rectangle",
       [](Operation& o) {
         o.srect = {0, 0, 0, 8};
       },
       IM_STATUS_INVALID_PARAM},
      {"destination rectangle past the bottom",
       [](Operation& o) {
         o.drect = {2, 13, 16, 8};
       },
       IM_STATUS_INVALID_PARAM},
      {"empty destination rectangle",
       [](Operation& o) {
         o.drect = {2, 6, 16, 0};
       },
       IM_STATUS_INVALID_PARAM},
      {"rectangle overflowing int",
       [](Operation& o) {
         o.drect = {2, 6, 0x7FFFFFFF, 8};
       },
       IM_STATUS_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Operation o = Valid();
    c.change(o);
    EXPECT_EQ(imcheck_t(o.src, o.dst, o.pat, o.srect, o.drect, im_rect{}, o.usage), c.expected);
    if (c.expected == IM_STATUS_NOERROR) continue;
    EXPECT_EQ(improcess(o.src, o.dst, o.pat, o.srect, o.drect, im_rect{}, o.usage | IM_SYNC),
              c.expected);
    EXPECT_TRUE(
        std::all_of(dst_.bytes.begin(), dst_.bytes.end(), [](uint8_t b) { return b == 114; }));
  }
}

TEST(EmulatedRgaStatus, EveryStatusHasItsOwnText) {
  const IM_STATUS statuses[] = {IM_STATUS_NOERROR,       IM_STATUS_SUCCESS,
                                IM_STATUS_FAILED,        IM_STATUS_NOT_SUPPORTED,
                                IM_STATUS_INVALID_PARAM, IM_STATUS_OUT_OF_MEMORY,
                                IM_STATUS_ILLEGAL_PARAM};
  std::set<std::string> texts;
  for (IM_STATUS status : statuses) {
    const char* text = imStrError_t(status);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text), "");
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(statuses));
}

TEST(EmulatedRgaInformation, VersionNamesTheEmulationAndOtherNamesGetAText) {
  ASSERT_NE(querystring(RGA_VERSION), nullptr);
  const std::string text = querystring(RGA_VERSION);
  const std::string prefix = "emulated RGA on libyuv ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const std::string libyuv_version = text.substr(prefix.size());
  EXPECT_TRUE(!libyuv_version.empty() &&
              libyuv_version.find_first_not_of("0123456789") == std::string::npos)
      << text;
  const struct {
    int name;
    const char* text;
  } cases[] = {
      {RGA_VENDOR, "rk3576-bench emulation"}, {-1, "unknown"}, {2, "unknown"}, {1000, "unknown"}};
  for (const auto& c : cases) {
    ASSERT_NE(querystring(c.name), nullptr) << c.name;
    EXPECT_STREQ(querystring(c.name), c.text) << c.name;
  }
}

// ---- fault points ----

TEST(EmulatedRgaFaults, EachPointFailsItsCallOnceThenRecovers) {
  SemiPlanarPicture picture(8, 8, 8, 8, RK_FORMAT_YCbCr_420_SP);
  RgbImage dst(8, 8, 114);
  const int fd = MakeMemfd(picture.size());
  ASSERT_GE(fd, 0);
  HandleGuard src(importbuffer_virtualaddr(picture.data(), 8, 8, RK_FORMAT_YCbCr_420_SP));
  HandleGuard out(importbuffer_virtualaddr(dst.bytes.data(), 8, 8, RK_FORMAT_RGB_888));
  const rga_buffer_t s = wrapbuffer_handle(src.get(), 8, 8, RK_FORMAT_YCbCr_420_SP, 8, 8);
  const rga_buffer_t d = wrapbuffer_handle(out.get(), 8, 8, RK_FORMAT_RGB_888, 8, 8);

  // Each call returns true when it succeeded.
  const struct {
    const char* point;
    std::function<bool()> call;
  } points[] = {
      {"rga.import_fd",
       [&] {
         HandleGuard h(importbuffer_fd(fd, 8, 8, RK_FORMAT_YCbCr_420_SP));
         return h.get() != 0;
       }},
      {"rga.import_va",
       [&] {
         HandleGuard h(importbuffer_virtualaddr(picture.data(), 8, 8, RK_FORMAT_YCbCr_420_SP));
         return h.get() != 0;
       }},
      {"rga.wrap",
       [&] {
         const rga_buffer_t w = wrapbuffer_handle(src.get(), 8, 8, RK_FORMAT_YCbCr_420_SP, 8, 8);
         return imcheck_t(w, d, rga_buffer_t{}, im_rect{}, im_rect{}, im_rect{}, 0) ==
                IM_STATUS_NOERROR;
       }},
      {"rga.imcheck",
       [&] {
         return imcheck_t(s, d, rga_buffer_t{}, im_rect{}, im_rect{}, im_rect{}, 0) ==
                IM_STATUS_NOERROR;
       }},
      {"rga.improcess",
       [&] {
         return improcess(s, d, rga_buffer_t{}, im_rect{}, im_rect{}, im_rect{}, IM_SYNC) ==
                IM_STATUS_SUCCESS;
       }},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(p.point);
    rkemu::ScopedFault fault(p.point, rkemu::FaultMode::kOnce);
    EXPECT_FALSE(p.call());
    EXPECT_TRUE(p.call());
  }
  close(fd);
}

TEST(EmulatedRgaFaults, FailedImprocessWritesNothing) {
  SemiPlanarPicture picture(8, 8, 8, 8, RK_FORMAT_YCbCr_420_SP);
  picture.Paint([](int, int) { return Yuv{81, 90, 240}; });
  RgbImage dst(8, 8, 114);
  rkemu::ScopedFault fault("rga.improcess", rkemu::FaultMode::kAlways);
  EXPECT_EQ(Process(picture, dst, im_rect{}, im_rect{}), IM_STATUS_FAILED);
  EXPECT_TRUE(std::all_of(dst.bytes.begin(), dst.bytes.end(), [](uint8_t b) { return b == 114; }));
}

TEST(EmulatedRgaFaults, FailedReleaseKeepsTheHandleForARetry) {
  uint8_t memory[4 * 4 * 3];
  const rga_buffer_handle_t handle = importbuffer_virtualaddr(memory, 4, 4, RK_FORMAT_RGB_888);
  ASSERT_NE(handle, 0u);
  {
    rkemu::ScopedFault fault("rga.release", rkemu::FaultMode::kOnce);
    EXPECT_EQ(releasebuffer_handle(handle), IM_STATUS_FAILED);
  }
  EXPECT_EQ(releasebuffer_handle(handle), IM_STATUS_SUCCESS);
}

}  // namespace
