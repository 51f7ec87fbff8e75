// Buffers, groups, frames, packets, meta and configuration objects of the
// emulated media platform, driven through the C API.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/diagnostics.h"
#include "platform/mpp.h"

namespace {

// Counts the entries of /proc/self/fd except "." and "..". The descriptor opendir uses for the
// listing is counted too, but equally in each call, so it cancels out when two counts are
// compared.
int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Turns each test into a leak check: a buffer or descriptor that a test does not give back fails
// TearDown, even if its own expectations hold.
class MppBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rkemu::ClearFaults();
    // Both counts are taken before the group exists, because TearDown compares them after the
    // group is gone.
    live_before_ = rkemu::mpp::LiveBufferCount();
    fds_before_ = OpenDescriptorCount();
    ASSERT_EQ(mpp_buffer_group_get_internal(&group_, MPP_BUFFER_TYPE_DRM), MPP_OK);
  }
  void TearDown() override {
    // A test that releases the group itself must set group_ to null, or it would be released
    // twice.
    if (group_ != nullptr) mpp_buffer_group_put(group_);
    EXPECT_EQ(rkemu::mpp::LiveBufferCount(), live_before_);
    EXPECT_EQ(OpenDescriptorCount(), fds_before_);
  }

  MppBufferGroup group_ = nullptr;
  long live_before_ = 0;
  int fds_before_ = 0;
};

TEST_F(MppBufferTest, DescriptorMapsTheSameCloseOnExecMemory) {
  MppBuffer buffer = nullptr;
  // 10000 is no multiple of the page size. The reported size must still be the requested one, not
  // the size rounded up to whole pages.
  ASSERT_EQ(mpp_buffer_get(group_, &buffer, 10000), MPP_OK);
  EXPECT_EQ(mpp_buffer_get_size(buffer), 10000u);
  const int fd = mpp_buffer_get_fd(buffer);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

  auto* cpu = static_cast<uint8_t*>(mpp_buffer_get_ptr(buffer));
  // A shared mapping is essential: with MAP_PRIVATE the write below would go to a private copy and
  // never reach the buffer's own pointer.
  void* other = mmap(nullptr, 10000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(other, MAP_FAILED);
  static_cast<uint8_t*>(other)[9999] = 0x5a;
  EXPECT_EQ(cpu[9999], 0x5a);
  munmap(other, 10000);

  char text[] = "abc";
  // 9997 + 3 ends exactly at 10000 and fits; the same three bytes at 9998 would end at 10001 and
  // must be refused as a whole.
  EXPECT_EQ(mpp_buffer_write(buffer, 9997, text, 3), MPP_OK);
  EXPECT_EQ(std::memcmp(cpu + 9997, "abc", 3), 0);
  EXPECT_NE(mpp_buffer_write(buffer, 9998, text, 3), MPP_OK);  // would run past the end
  EXPECT_EQ(mpp_buffer_put(buffer), MPP_OK);
}

TEST_F(MppBufferTest, GroupLimitsSizeAndCountAndReusesReleasedBuffers) {
  // At most two buffers of up to 4096 bytes each. A request must pass both limits, and the failing
  // ones below break one at a time.
  ASSERT_EQ(mpp_buffer_group_limit_config(group_, 4096, 2), MPP_OK);
  MppBuffer a = nullptr, b = nullptr, c = nullptr;
  EXPECT_NE(mpp_buffer_get(group_, &a, 4097), MPP_OK);
  EXPECT_EQ(a, nullptr);
  ASSERT_EQ(mpp_buffer_get(group_, &a, 4096), MPP_OK);
  ASSERT_EQ(mpp_buffer_get(group_, &b, 4096), MPP_OK);
  EXPECT_NE(mpp_buffer_get(group_, &c, 4096), MPP_OK);  // count reached

  const int fd_a = mpp_buffer_get_fd(a);
  mpp_buffer_put(a);
  // The request for 4000 bytes is served by the free 4096-byte buffer. The equal descriptor proves
  // the reuse, and the reported size follows the new request.
  ASSERT_EQ(mpp_buffer_get(group_, &c, 4000), MPP_OK);  // the released one comes back
  EXPECT_EQ(mpp_buffer_get_fd(c), fd_a);
  EXPECT_EQ(mpp_buffer_get_size(c), 4000u);

  // Clear frees what nobody holds; held buffers stop counting against the limit.
  mpp_buffer_put(c);
  // At this point `c` is free and `b` is still held. Two more buffers then fit under the limit of
  // 2 although `b` is alive, so three exist at once.
  ASSERT_EQ(mpp_buffer_group_clear(group_), MPP_OK);
  MppBuffer d = nullptr, e = nullptr;
  EXPECT_EQ(mpp_buffer_get(group_, &d, 100), MPP_OK);
  EXPECT_EQ(mpp_buffer_get(group_, &e, 100), MPP_OK);
  // Clearing the group did not release `b`; its holder still has to, or the count in TearDown
  // would be off by one.
  mpp_buffer_put(b);
  mpp_buffer_put(d);
  mpp_buffer_put(e);
}

TEST_F(MppBufferTest, BufferLivesUntilItsLastHolderLetsGo) {
  MppBuffer buffer = nullptr;
  ASSERT_EQ(mpp_buffer_get(group_, &buffer, 4096), MPP_OK);
  MppFrame frame = nullptr;
  MppPacket packet = nullptr;
  ASSERT_EQ(mpp_frame_init(&frame), MPP_OK);
  // The frame and the packet each take a hold of their own, so the memory has three holders until
  // the owner lets go below.
  mpp_frame_set_buffer(frame, buffer);
  ASSERT_EQ(mpp_packet_init_with_buffer(&packet, buffer), MPP_OK);
  EXPECT_EQ(mpp_packet_get_length(packet), 4096u);
  EXPECT_EQ(mpp_packet_get_buffer(packet), buffer);

  // Owner, then the group, let go: the frame and the packet still see the memory.
  mpp_buffer_put(buffer);
  mpp_buffer_group_put(group_);
  // Tells TearDown that the group has already been released.
  group_ = nullptr;
  // Written through the frame and read through the packet: both must refer to the same memory and
  // not to copies, up to its last byte.
  static_cast<uint8_t*>(mpp_buffer_get_ptr(mpp_frame_get_buffer(frame)))[4095] = 7;
  EXPECT_EQ(static_cast<uint8_t*>(mpp_packet_get_pos(packet))[4095], 7);
  EXPECT_EQ(rkemu::mpp::LiveBufferCount(), live_before_ + 1);

  mpp_frame_deinit(&frame);
  EXPECT_EQ(frame, nullptr);
  // The packet is now the last holder, so the count drops only when it goes too.
  EXPECT_EQ(rkemu::mpp::LiveBufferCount(), live_before_ + 1);
  mpp_packet_deinit(&packet);
  EXPECT_EQ(rkemu::mpp::LiveBufferCount(), live_before_);
}

// The handle types convert to each other without a cast, so the compiler cannot catch a mix-up and
// the calls have to check the kind at run time.
TEST_F(MppBufferTest, HandlesOfTheWrongKindAreRefused) {
  MppFrame frame = nullptr;
  ASSERT_EQ(mpp_frame_init(&frame), MPP_OK);
  EXPECT_EQ(mpp_buffer_get_fd(frame), -1);
  EXPECT_EQ(mpp_buffer_get_ptr(nullptr), nullptr);
  // Works on a copy of the handle, so `frame` keeps its value for the proper release at the end,
  // whatever the refused call does to its argument.
  MppPacket as_packet = frame;
  EXPECT_NE(mpp_packet_deinit(&as_packet), MPP_OK);
  MppBuffer out = nullptr;
  EXPECT_NE(mpp_buffer_get(frame, &out, 16), MPP_OK);
  EXPECT_NE(mpp_buffer_get(group_, &out, 0), MPP_OK);
  mpp_frame_deinit(&frame);
}

TEST(MppPacketTest, WrapsCallerBytesWithoutCopyAndKeepsFlags) {
  uint8_t bytes[64] = {};
  MppPacket packet = nullptr;
  ASSERT_EQ(mpp_packet_init(&packet, bytes, sizeof(bytes)), MPP_OK);
  EXPECT_EQ(mpp_packet_get_pos(packet), bytes);
  EXPECT_EQ(mpp_packet_get_length(packet), sizeof(bytes));
  // Moving the position and then setting the length narrows the packet to bytes 8..17 of the
  // array. The checks that follow make sure that setting length, pts or end of stream does not
  // move the position back.
  mpp_packet_set_pos(packet, bytes + 8);
  mpp_packet_set_length(packet, 10);
  mpp_packet_set_pts(packet, 1234);
  EXPECT_EQ(mpp_packet_get_eos(packet), 0u);
  mpp_packet_set_eos(packet);
  EXPECT_EQ(mpp_packet_get_eos(packet), 1u);
  EXPECT_EQ(mpp_packet_get_pos(packet), bytes + 8);
  EXPECT_EQ(mpp_packet_get_pts(packet), 1234);
  EXPECT_EQ(mpp_packet_is_partition(packet), 0u);
  EXPECT_EQ(mpp_packet_is_eoi(packet), 0u);
  mpp_packet_deinit(&packet);
  EXPECT_EQ(packet, nullptr);
}

TEST(MppMetaTest, FourCharacterKeysHoldHandlesByKind) {
  // Each key is four ASCII characters with the first in the highest byte: 6f 66 72 6d spells
  // "ofrm".
  EXPECT_EQ(KEY_OUTPUT_FRAME, 0x6f66726d);
  EXPECT_EQ(KEY_INPUT_PACKET, 0x69706b74);
  EXPECT_EQ(KEY_OUTPUT_PACKET, 0x6f706b74);
  EXPECT_EQ(KEY_MOTION_INFO, 0x6d766966);

  MppFrame frame = nullptr;
  MppPacket packet = nullptr;
  uint8_t byte = 0;
  ASSERT_EQ(mpp_frame_init(&frame), MPP_OK);
  ASSERT_EQ(mpp_packet_init(&packet, &byte, 1), MPP_OK);
  MppMeta meta = mpp_packet_get_meta(packet);
  ASSERT_NE(meta, nullptr);
  // Starts out non-null so that the check below can tell whether a failed lookup really clears the
  // result.
  MppPacket found = &byte;
  EXPECT_NE(mpp_meta_get_packet(meta, KEY_INPUT_PACKET, &found), MPP_OK);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(mpp_meta_set_frame(meta, KEY_OUTPUT_FRAME, frame), MPP_OK);
  MppFrame got = nullptr;
  EXPECT_EQ(mpp_meta_get_frame(meta, KEY_OUTPUT_FRAME, &got), MPP_OK);
  EXPECT_EQ(got, frame);
  EXPECT_NE(mpp_meta_get_packet(meta, KEY_OUTPUT_FRAME, &found), MPP_OK);  // a frame, not a packet
  EXPECT_NE(mpp_meta_set_frame(frame, KEY_OUTPUT_FRAME, frame), MPP_OK);   // a frame is no meta
  mpp_packet_deinit(&packet);
  mpp_frame_deinit(&frame);
}

TEST(MppConfigTest, EncoderTakesTheWrapperKeysAndRefusesOthers) {
  MppEncCfg cfg = nullptr;
  ASSERT_EQ(mpp_enc_cfg_init(&cfg), MPP_OK);
  // The keys are set through the signed call and all get the value 1, so setting a key checks its
  // name and type but not whether the value makes sense.
  const char* s32_keys[] = {
      "prep:width",        "prep:height",      "prep:hor_stride", "prep:ver_stride",
      "prep:format",       "codec:type",       "rc:mode",         "rc:fps_in_flex",
      "rc:fps_in_num",     "rc:fps_in_denorm", "rc:fps_out_flex", "rc:fps_out_num",
      "rc:fps_out_denorm", "rc:gop",           "rc:bps_target",   "rc:bps_max",
      "rc:bps_min",        "rc:qp_init",       "rc:qp_max",       "rc:qp_min",
      "rc:qp_max_i",       "rc:qp_min_i",      "rc:qp_ip",        "jpeg:q_factor",
      "jpeg:qf_max",       "jpeg:qf_min",      "h264:profile",    "h264:level",
      "h264:cabac_en",     "h264:cabac_idc",   "h264:trans8x8",   "h265:level"};
  for (const char* key : s32_keys) EXPECT_EQ(mpp_enc_cfg_set_s32(cfg, key, 1), MPP_OK) << key;
  EXPECT_EQ(mpp_enc_cfg_set_u32(cfg, "rc:drop_mode", 0), MPP_OK);

  EXPECT_NE(mpp_enc_cfg_set_s32(cfg, "rc:no_such_key", 1), MPP_OK);
  EXPECT_NE(mpp_enc_cfg_set_s32(cfg, "rc:drop_mode", 0), MPP_OK);  // declared unsigned
  EXPECT_NE(mpp_enc_cfg_set_u32(cfg, "rc:gop", 60), MPP_OK);       // declared signed
  RK_S32 gop = 0;
  EXPECT_EQ(mpp_enc_cfg_get_s32(cfg, "rc:gop", &gop), MPP_OK);
  // The 1 stems from the loop above; the refused unsigned call with 60 must not have changed it.
  EXPECT_EQ(gop, 1);
  // Takes the handle itself and not its address, unlike the frame and packet calls, so `cfg` keeps
  // a stale value and must not be used afterwards.
  EXPECT_EQ(mpp_enc_cfg_deinit(cfg), MPP_OK);

  MppDecCfg dec = nullptr;
  ASSERT_EQ(mpp_dec_cfg_init(&dec), MPP_OK);
  EXPECT_EQ(mpp_dec_cfg_set_u32(dec, "base:split_parse", 1), MPP_OK);
  EXPECT_NE(mpp_dec_cfg_set_u32(dec, "base:unknown", 1), MPP_OK);
  EXPECT_NE(mpp_enc_cfg_set_s32(dec, "rc:gop", 1),
            MPP_OK);  // a decoder object is no encoder object
  EXPECT_EQ(mpp_dec_cfg_deinit(dec), MPP_OK);
}

}  // namespace
