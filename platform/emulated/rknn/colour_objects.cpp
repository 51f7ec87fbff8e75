#include "platform/emulated/rknn/colour_objects.h"

#include <algorithm>

namespace rkemu {
namespace {

constexpr uint8_t kNoColour = 0xFF;
constexpr uint8_t kVisited = 0xFE;

// Index into ColourClasses() of one pixel, or kNoColour.
uint8_t ClassifyPixel(const uint8_t* px, const uint8_t (&lookup)[8]) {
  int pattern = 0;
  for (int c = 0; c < 3; ++c) {
    if (px[c] >= kChannelHigh) {
      pattern |= 1 << c;
    } else if (px[c] > kChannelLow) {
      return kNoColour;
    }
  }
  return lookup[pattern];
}

ColourObject FloodRegion(int seed, int width, int height, ColourScratch* scratch) {
  std::vector<uint8_t>& labels = scratch->labels;
  std::vector<uint32_t>& stack = scratch->stack;
  const uint8_t colour = labels[seed];
  int min_x = width, min_y = height, max_x = -1, max_y = -1;
  size_t count = 0;
  stack.clear();
  stack.push_back(static_cast<uint32_t>(seed));
  labels[seed] = kVisited;
  while (!stack.empty()) {
    const int pixel = static_cast<int>(stack.back());
    stack.pop_back();
    const int x = pixel % width;
    const int y = pixel / width;
    ++count;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
    const int neighbours[4] = {x > 0 ? pixel - 1 : -1, x + 1 < width ? pixel + 1 : -1,
                               y > 0 ? pixel - width : -1, y + 1 < height ? pixel + width : -1};
    for (int next : neighbours) {
      if (next >= 0 && labels[next] == colour) {
        labels[next] = kVisited;
        stack.push_back(static_cast<uint32_t>(next));
      }
    }
  }
  ColourObject object;
  object.left = static_cast<float>(min_x);
  object.top = static_cast<float>(min_y);
  object.right = static_cast<float>(max_x + 1);
  object.bottom = static_cast<float>(max_y + 1);
  object.class_id = ColourClasses()[colour].class_id;
  object.fill =
      static_cast<float>(count) / ((object.right - object.left) * (object.bottom - object.top));
  return object;
}

}  // namespace

const std::vector<ColourClass>& ColourClasses() {
  static const std::vector<ColourClass> classes = {
      {"red", true, false, false, 0},     {"green", false, true, false, 2},
      {"blue", false, false, true, 16},   {"yellow", true, true, false, 5},
      {"magenta", true, false, true, 15}, {"cyan", false, true, true, 8},
  };
  return classes;
}

std::vector<ColourObject> FindColourObjects(const uint8_t* rgb, int width, int height, int min_side,
                                            size_t max_objects, ColourScratch* scratch) {
  uint8_t lookup[8];
  std::fill(std::begin(lookup), std::end(lookup), kNoColour);
  const std::vector<ColourClass>& classes = ColourClasses();
  for (size_t i = 0; i < classes.size(); ++i) {
    const ColourClass& c = classes[i];
    lookup[(c.red_high ? 1 : 0) | (c.green_high ? 2 : 0) | (c.blue_high ? 4 : 0)] =
        static_cast<uint8_t>(i);
  }
  const int pixels = width * height;
  scratch->labels.resize(static_cast<size_t>(pixels));
  for (int i = 0; i < pixels; ++i)
    scratch->labels[i] = ClassifyPixel(rgb + 3 * static_cast<size_t>(i), lookup);

  std::vector<ColourObject> objects;
  for (int i = 0; i < pixels; ++i) {
    if (scratch->labels[i] >= kVisited) continue;
    const ColourObject object = FloodRegion(i, width, height, scratch);
    if (object.right - object.left >= static_cast<float>(min_side) &&
        object.bottom - object.top >= static_cast<float>(min_side) && object.fill >= kMinFill) {
      objects.push_back(object);
    }
  }
  auto area = [](const ColourObject& o) { return (o.right - o.left) * (o.bottom - o.top); };
  std::stable_sort(objects.begin(), objects.end(),
                   [&](const ColourObject& a, const ColourObject& b) { return area(a) > area(b); });
  if (objects.size() > max_objects) objects.resize(max_objects);
  return objects;
}

}  // namespace rkemu
