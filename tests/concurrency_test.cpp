// The codec and detector wrappers used as the capacity benchmark uses them:
// one object per thread, many at once. Each thread's output must equal what a
// run on its own gives; ThreadSanitizer builds run the same tests for races.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detector/yolov8_engine.h"
#include "media/mpp_decoder.h"
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/rknn/model_file.h"
#include "platform/emulated/rknn/model_presets.h"
#include "tests/codec_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;
using velkari::InputCodec;

// Runs body(0..count-1) on `count` threads released together, so that their
// calls overlap instead of running one after the other.
void RunTogether(int count, const std::function<void(int)>& body) {
  // The mutex, the condition and the count live in this call's frame and the threads hold
  // references to them, so the function must not return before the joins below.
  std::mutex mutex;
  std::condition_variable go;
  int waiting = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop goes on changing its own copy while earlier
    // threads already run.
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        // The last thread to arrive completes the count and wakes the others; its own wait then
        // returns at once, since the condition already holds. Sleeping threads give up the mutex,
        // which lets later ones in to be counted.
        if (++waiting == count) go.notify_all();
        go.wait(lock, [&] { return waiting == count; });
      }
      // The body runs after the lock's scope has closed. Inside it, the bodies would run one after
      // another and nothing would overlap.
      body(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 4;

// The position in this array ties a thread to its reference result: thread i uses codec i modulo
// 3, and the single runs are stored in the same order.
const InputCodec kCodecs[] = {InputCodec::kMjpeg, InputCodec::kH264, InputCodec::kH265};

class ConcurrencyTest : public testing::Test {
 protected:
  // Fault settings are not tied to a fixture object, so they are cleared on both sides of a test:
  // one left armed would make calls of a later test fail.
  void SetUp() override { rkemu::ClearFaults(); }
  void TearDown() override { rkemu::ClearFaults(); }
};

// ---- codecs ----

TEST_F(ConcurrencyTest, EncodersOfEveryCodecAtOnceGiveTheStreamsOfASingleRun) {
  std::vector<codec_test::Stream> alone;
  for (InputCodec codec : kCodecs)
    alone.push_back(codec_test::EncodeStream(codec, kWidth, kHeight, kFrames));

  constexpr int kPerCodec = 2;
  // Sized before the threads start, so each one writes only its own element and no lock or
  // reallocation is involved. With 3 codecs there are 6 encoders; number 4 uses codec 4 % 3 = 1,
  // H.264.
  std::vector<codec_test::Stream> together(std::size(kCodecs) * kPerCodec);
  RunTogether(static_cast<int>(together.size()), [&](int i) {
    together[static_cast<size_t>(i)] =
        codec_test::EncodeStream(kCodecs[i % std::size(kCodecs)], kWidth, kHeight, kFrames);
  });
  for (size_t i = 0; i < together.size(); ++i) {
    SCOPED_TRACE("encoder " + std::to_string(i));
    const codec_test::Stream& expected = alone[i % std::size(kCodecs)];
    EXPECT_EQ(together[i].header, expected.header);
    EXPECT_EQ(together[i].packets, expected.packets);
  }
}

// The visible pixels of every delivered picture, in order.
std::vector<std::vector<uint8_t>> DecodeAll(InputCodec codec, const codec_test::Stream& stream) {
  std::vector<std::vector<uint8_t>> pictures;
  velkari::MppDecoder decoder;
  // Copies the pixels out during the callback, so the result does not depend on the frame's memory
  // afterwards.
  auto keep = [&](const velkari::DecodedFrame& frame) {
    std::vector<uint8_t> pixels;
    // Chroma starts after ver_stride rows, not after height rows, since the buffer may be taller
    // than the visible picture.
    const uint8_t* chroma =
        frame.virt_addr + static_cast<size_t>(frame.hor_stride) * frame.ver_stride;
    // Only the first width bytes of each row are kept, which leaves stride padding out of the
    // comparison.
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t* row = frame.virt_addr + static_cast<size_t>(y) * frame.hor_stride;
      pixels.insert(pixels.end(), row, row + frame.width);
    }
    // Chroma has half as many rows but full-width ones, as U and V bytes alternate. A 320x240
    // picture gives 76800 + 38400 = 115200 bytes.
    for (int y = 0; y < frame.height / 2; ++y) {
      const uint8_t* row = chroma + static_cast<size_t>(y) * frame.hor_stride;
      pixels.insert(pixels.end(), row, row + frame.width);
    }
    pictures.push_back(std::move(pixels));
  };
  EXPECT_TRUE(decoder.Open(codec, 30, kWidth, kHeight, keep));
  if (!stream.header.empty()) {
    EXPECT_TRUE(decoder.Decode(stream.header.data(), stream.header.size(), false, 0));
  }
  // The third argument turns true only on the last packet, here i = 3 of 4. The times repeat the
  // steps of 33 used when encoding.
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    const std::vector<uint8_t>& packet = stream.packets[i];
    EXPECT_TRUE(decoder.Decode(packet.data(), packet.size(), i + 1 == stream.packets.size(),
                               static_cast<uint64_t>(i) * 33));
  }
  return pictures;
}

TEST_F(ConcurrencyTest, DecodersOfEveryCodecAtOnceGiveThePicturesOfASingleRun) {
  std::vector<codec_test::Stream> streams;
  std::vector<std::vector<std::vector<uint8_t>>> alone;
  for (InputCodec codec : kCodecs) {
    streams.push_back(codec_test::EncodeStream(codec, kWidth, kHeight, kFrames));
    alone.push_back(DecodeAll(codec, streams.back()));
    // Without this count, two equally empty results would compare equal and the test would pass
    // with nothing decoded.
    ASSERT_EQ(alone.back().size(), static_cast<size_t>(kFrames));
  }

  constexpr int kPerCodec = 2;
  std::vector<std::vector<std::vector<uint8_t>>> together(std::size(kCodecs) * kPerCodec);
  // Two threads read the same encoded stream at a time; the streams are no longer changed once the
  // threads start.
  RunTogether(static_cast<int>(together.size()), [&](int i) {
    const size_t codec = static_cast<size_t>(i) % std::size(kCodecs);
    together[static_cast<size_t>(i)] = DecodeAll(kCodecs[codec], streams[codec]);
  });
  for (size_t i = 0; i < together.size(); ++i) {
    SCOPED_TRACE("decoder " + std::to_string(i));
    // Comparing to a plain bool keeps pixel values out of a failure message; the trace names the
    // decoder.
    EXPECT_TRUE(together[i] == alone[i % std::size(kCodecs)]);
  }
}

// ---- detector ----

struct Yuv {
  uint8_t y, u, v;
};

// An NV12 picture in a memfd, as a decoder's dma-buf holds it, so that the
// engines take the 2D accelerator path and import it.
class Picture {
 public:
  static constexpr int kSide = 320;
  // NV12 size: 320 * 320 = 102400 luma bytes plus half of that for chroma, 153600 in all.
  static constexpr size_t kBytes = kSide * kSide * 3 / 2;

  Picture() {
    fd_ = memfd_create("picture", MFD_CLOEXEC);
    // A new memfd is empty, and touching a mapped page beyond the end of the file raises SIGBUS,
    // so the size is set before anything is drawn.
    EXPECT_EQ(ftruncate(fd_, kBytes), 0);
    // The mapping is shared so that what is drawn through the pointer is also seen through the
    // descriptor.
    void* mapped = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    data_ = static_cast<uint8_t*>(mapped);
    // Paints black. The zero bytes of a new memfd would not do, as neutral chroma is 128.
    Fill(0, 0, kSide, kSide, {16, 128, 128});
  }
  ~Picture() {
    munmap(data_, kBytes);
    close(fd_);
  }
  // A copy would unmap the same memory and close the same descriptor a second time.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Even edges keep every chroma pair one colour.
  void Fill(int x0, int y0, int width, int height, Yuv colour) {
    // Nothing is clipped: the rectangle must lie within the 320x320 picture.
    for (int y = y0; y < y0 + height; ++y) {
      for (int x = x0; x < x0 + width; ++x) {
        data_[y * kSide + x] = colour.y;
        // Four pixels share a chroma pair, so x and y are rounded down to even. Pixel (21, 31)
        // writes at 102400 + 15 * 320 + 20 = 107220.
        uint8_t* pair = data_ + kSide * kSide + (y / 2) * kSide + (x & ~1);
        pair[0] = colour.u;
        pair[1] = colour.v;
      }
    }
  }

  // The frame borrows the descriptor and the mapping, so it must not be used after the picture is
  // destroyed.
  velkari::DecodedFrame Frame() const {
    velkari::DecodedFrame frame;
    frame.width = frame.hor_stride = kSide;
    frame.height = frame.ver_stride = kSide;
    frame.fd = fd_;
    frame.virt_addr = data_;
    return frame;
  }

 private:
  int fd_ = -1;
  uint8_t* data_ = nullptr;
};

// Y, U and V of the pure colours in limited-range BT.601.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};

// Each thread looks at a scene of its own, so that mixed-up outputs show.
void DrawScene(int seed, Picture* picture) {
  // For seeds 0 to 5 the rectangles stay inside the picture, have even edges and do not overlap:
  // red ends at x = 130 at most, and green starts at 160.
  picture->Fill(20 + 10 * seed, 30, 60, 40, kRed);
  picture->Fill(160, 100 + 8 * seed, 100, 80, kGreen);
  if (seed % 2 == 1) picture->Fill(40, 200, 50, 90, kBlue);
}

// Gives one line per box in the order found, so comparing two texts also compares order and count.
// Floating-point values print with six significant digits, and smaller differences do not show.
std::string Describe(const osmerel::DetectionFrame& frame) {
  std::ostringstream text;
  for (const osmerel::DetectionBox& box : frame.detections) {
    text << box.label << ' ' << box.x << ' ' << box.y << ' ' << box.width << ' ' << box.height
         << ' ' << box.score << '\n';
  }
  return text.str();
}

std::string WriteModel(const TempDir& dir) {
  rkemu::ModelDescription model;
  std::string error;
  EXPECT_TRUE(rkemu::BuildYolov8Model("yolov8n", {}, &model, &error)) << error;
  model.backbone_mmacs = 2;  // enough to keep the cores busy for a while
  const std::string path = dir / "yolov8n.rknn";
  const std::vector<uint8_t> bytes = rkemu::SerializeModel(model);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed to a loader.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// One engine per thread: separate loads and duplicates, each on other cores.
class EngineFleet {
 public:
  static constexpr int kEngines = 6;

  explicit EngineFleet(const std::string& model) {
    const rknn_core_mask masks[kEngines] = {RKNN_NPU_CORE_AUTO, RKNN_NPU_CORE_0,
                                            RKNN_NPU_CORE_1,    RKNN_NPU_CORE_0_1,
                                            RKNN_NPU_CORE_ALL,  RKNN_NPU_CORE_AUTO};
    // The order matters: an odd engine needs its predecessor loaded already. This gives three
    // loads and three duplicates.
    for (int i = 0; i < kEngines; ++i) {
      engines_[i] = std::make_unique<osmerel::Yolov8Engine>();
      osmerel::Yolov8Engine& engine = *engines_[i];
      // Even engines load the file; odd ones duplicate the engine before them.
      if (i % 2 == 0) {
        EXPECT_TRUE(engine.LoadModel(model)) << engine.last_error();
      } else {
        EXPECT_TRUE(engine.LoadDuplicateOf(*engines_[i - 1])) << engine.last_error();
      }
      EXPECT_TRUE(engine.SetCoreMask(masks[i])) << engine.last_error();
      DrawScene(i, &pictures_[i]);
    }
  }

  osmerel::Yolov8Engine& engine(int i) { return *engines_[i]; }
  const Picture& picture(int i) const { return pictures_[i]; }

 private:
  // Array elements are destroyed from the last to the first, so a duplicate goes before the engine
  // it was made from.
  std::unique_ptr<osmerel::Yolov8Engine> engines_[kEngines];
  Picture pictures_[kEngines];
};

class EngineConcurrencyTest : public ConcurrencyTest {
 protected:
  // Must stay declared before model_, whose initialiser writes into this folder.
  TempDir dir_;
  std::string model_ = WriteModel(dir_);
};

TEST_F(EngineConcurrencyTest, EnginesOnSharedAndOwnModelsAtOnceFindTheirOwnScenes) {
  EngineFleet fleet(model_);
  std::vector<std::string> alone(EngineFleet::kEngines);
  for (int i = 0; i < EngineFleet::kEngines; ++i) {
    osmerel::DetectionFrame result;
    ASSERT_TRUE(fleet.engine(i).Infer(fleet.picture(i).Frame(), &result));
    alone[static_cast<size_t>(i)] = Describe(result);
    // Odd scenes have the extra blue rectangle, hence three boxes instead of two.
    EXPECT_EQ(result.detections.size(), i % 2 == 1 ? 3u : 2u);
  }

  constexpr int kRuns = 4;
  std::vector<std::vector<std::string>> together(EngineFleet::kEngines);
  RunTogether(EngineFleet::kEngines, [&](int i) {
    for (int run = 0; run < kRuns; ++run) {
      osmerel::DetectionFrame result;
      // A failed run ends the thread early; its list is then shorter than kRuns and the comparison
      // after the join fails.
      if (!fleet.engine(i).Infer(fleet.picture(i).Frame(), &result)) return;
      together[static_cast<size_t>(i)].push_back(Describe(result));
    }
  });
  for (int i = 0; i < EngineFleet::kEngines; ++i) {
    SCOPED_TRACE("engine " + std::to_string(i));
    EXPECT_EQ(together[static_cast<size_t>(i)],
              std::vector<std::string>(kRuns, alone[static_cast<size_t>(i)]));
  }
}

TEST_F(EngineConcurrencyTest, AFaultArmedWhileEnginesRunFiresOnceAmongThem) {
  EngineFleet fleet(model_);
  constexpr int kRuns = 5;
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  std::atomic<bool> running{true};
  std::vector<std::string> expected(EngineFleet::kEngines);
  // The reference runs come before the fault is armed, so none of them can be the one that fails.
  for (int i = 0; i < EngineFleet::kEngines; ++i) {
    osmerel::DetectionFrame result;
    ASSERT_TRUE(fleet.engine(i).Infer(fleet.picture(i).Frame(), &result));
    expected[static_cast<size_t>(i)] = Describe(result);
  }
  // One run among all of them fails, whichever thread makes the 7th call;
  // meanwhile the last thread arms and disarms a point they do not reach.
  ASSERT_TRUE(rkemu::ArmFault("rknn.run", rkemu::FaultMode::kNth, 7));
  // One thread more than there are engines; the extra index, 6, does the arming. The engines make
  // 6 * 5 = 30 runs, enough to reach the 7th call.
  RunTogether(EngineFleet::kEngines + 1, [&](int i) {
    if (i == EngineFleet::kEngines) {
      // Ends only when the last engine thread clears the flag, so an engine thread must not return
      // early, or the join would wait forever.
      for (int round = 0; running.load(); ++round) {
        EXPECT_TRUE(rkemu::ArmFault("mpp.enc.cfg", rkemu::FaultMode::kAlways));
        rkemu::DisarmFault("mpp.enc.cfg");
        EXPECT_EQ(rkemu::FaultFireCount("mpp.enc.cfg"), 0);
        std::this_thread::yield();
      }
      return;
    }
    // A failure does not end the loop: later runs on the same engine must again give the expected
    // boxes.
    for (int run = 0; run < kRuns; ++run) {
      osmerel::DetectionFrame result;
      if (fleet.engine(i).Infer(fleet.picture(i).Frame(), &result)) {
        EXPECT_EQ(Describe(result), expected[static_cast<size_t>(i)]) << "engine " << i;
      } else {
        EXPECT_EQ(fleet.engine(i).last_error(), "rknn_run failed, ret=-1");
        ++failures;
      }
    }
    // The atomic increment hands each thread a different value, so exactly one of them sees 6 and
    // stops the arming loop.
    if (++finished == EngineFleet::kEngines) running = false;
  });
  // Both counts must be one: the fault fired once, and exactly one caller saw it as a failed run.
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(rkemu::FaultFireCount("rknn.run"), 1);
}

}  // namespace
