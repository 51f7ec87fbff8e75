// What the emulated model "sees": solid rectangles of a few saturated colours
// in the RGB input, one COCO class per colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rkemu {

struct ColourClass {
  const char* colour;
  bool red_high, green_high, blue_high;  // which channels are saturated
  int class_id;                          // COCO class index
};

// red person, green car, blue dog, yellow bus, magenta cat, cyan boat.
const std::vector<ColourClass>& ColourClasses();

// A channel counts as saturated from this value up and as off up to kChannelLow.
inline constexpr uint8_t kChannelHigh = 160;
inline constexpr uint8_t kChannelLow = 96;
// A region is taken for a rectangle when it fills this share of its bounding box.
inline constexpr float kMinFill = 0.85f;

struct ColourObject {
  // Continuous box in input pixels: a rectangle covering pixel columns
  // 10..19 has left 10 and right 20.
  float left = 0, top = 0, right = 0, bottom = 0;
  int class_id = 0;
  float fill = 0;  // share of the bounding box that has the colour
};

// Reused between runs so that a run allocates nothing once warm.
struct ColourScratch {
  std::vector<uint8_t> labels;
  std::vector<uint32_t> stack;
};

// Finds the regions of one colour (4-connected) whose sides are at least
// `min_side` pixels and that fill their bounding box, largest first, at most
// `max_objects`. `rgb` is packed R, G, B rows of `width` pixels.
std::vector<ColourObject> FindColourObjects(const uint8_t* rgb, int width, int height, int min_side,
                                            size_t max_objects, ColourScratch* scratch);

}  // namespace rkemu
