// Helpers shared by the codec wrapper and video phase tests: log capture,
// descriptor counting and small encoded streams from the emulated encoder.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "media/mpp_encoder.h"

namespace codec_test {

inline int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

struct Captured {
  std::string out;
  std::string err;
};

inline Captured CaptureLogs(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  action();
  Captured captured;
  captured.out = testing::internal::GetCapturedStdout();
  captured.err = testing::internal::GetCapturedStderr();
  return captured;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The messages of the records of `level` with the codec wrappers' tag.
inline std::vector<std::string> Messages(const std::string& text, const std::string& level) {
  std::vector<std::string> messages;
  const std::string tag = "[APP] ";
  for (const std::string& line : Lines(text)) {
    if (line.find("[" + level + "]") == std::string::npos) continue;
    const size_t at = line.find(tag);
    if (at != std::string::npos) messages.push_back(line.substr(at + tag.size()));
  }
  return messages;
}

// True when an ERROR record reads `text` followed by a decimal result code.
inline bool HasErrorWithResult(const std::string& err, const std::string& text) {
  for (const std::string& message : Messages(err, "ERROR")) {
    if (message.compare(0, text.size(), text) != 0) continue;
    std::string rest = message.substr(text.size());
    if (!rest.empty() && rest[0] == '-') rest.erase(0, 1);
    if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return false;
}

inline bool HasMessage(const std::string& text, const std::string& level,
                       const std::string& message) {
  for (const std::string& m : Messages(text, level)) {
    if (m == message) return true;
  }
  return false;
}

// A picture with structure, so the codecs have something to compress.
inline void WritePicture(const velkari::MppEncoder& encoder, int width, int height, int seed) {
  uint8_t* base = encoder.input_addr();
  ASSERT_NE(base, nullptr);
  const int stride = encoder.hor_stride();
  uint8_t* chroma = base + static_cast<size_t>(stride) * encoder.ver_stride();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      base[y * stride + x] = static_cast<uint8_t>((x * 3 + y * 2 + seed * 7) & 0xff);
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width; ++x)
      chroma[y * stride + x] = static_cast<uint8_t>(128 + ((x + y + seed) % 32) - 16);
  }
}

struct Stream {
  std::vector<uint8_t> header;
  std::vector<std::vector<uint8_t>> packets;
};

// `frames` pictures of width x height encoded by the emulated encoder.
inline Stream EncodeStream(velkari::InputCodec codec, int width, int height, int frames) {
  Stream stream;
  velkari::MppEncoder encoder;
  EXPECT_TRUE(encoder.Open(width, height, 30, 400000, codec));
  encoder.GetHeader(&stream.header);
  for (int i = 0; i < frames; ++i) {
    WritePicture(encoder, width, height, i);
    std::vector<uint8_t> packet;
    EXPECT_TRUE(encoder.EncodeCurrentFrame(static_cast<uint64_t>(i) * 33, &packet));
    stream.packets.push_back(std::move(packet));
  }
  return stream;
}

}  // namespace codec_test
