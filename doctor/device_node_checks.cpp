// The device nodes the platform libraries open. A missing node means its
// kernel driver is not loaded; a node this user may not open makes the
// library fail later with a less helpful message.
#include <grp.h>

#include <optional>
#include <string>

#include "doctor/checks.h"
#include "system/board_files.h"

namespace rkdoctor {
namespace {

struct NodeKind {
  const char* id;
  const char* title;
  const char* driver;  // what to load when the node is missing
};

std::string GroupName(std::uint32_t gid) {
  const group* entry = getgrgid(static_cast<gid_t>(gid));
  return entry != nullptr && entry->gr_name != nullptr ? entry->gr_name
                                                       : "gid " + std::to_string(gid);
}

std::string LeafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The fix for a node this user may not open, or nothing when it may.
std::optional<std::string> AccessAdvice(const std::string& path, const boardstate::NodeStatus& node,
                                        const Identity& user) {
  switch (JudgeAccess(node, user)) {
    case NodeAccess::kAllowed:
      return std::nullopt;
    case NodeAccess::kJoinGroup:
      return "join its group: sudo usermod -aG " + GroupName(node.gid) +
             " \"$USER\", then log in again (" + kBoardSetup + ")";
    case NodeAccess::kNeedsRule:
      break;
  }
  return "add the udev rule 'KERNEL==\"" + LeafOf(path) +
         "\", MODE=\"0660\", GROUP=\"video\"' to /etc/udev/rules.d/99-rk3576-bench.rules, run "
         "'sudo udevadm control --reload && sudo udevadm trigger', and join group video (" +
         kBoardSetup + ")";
}

std::string ModeText(std::uint32_t mode) {
  static const char kDigits[] = "01234567";
  std::string text = "0";
  for (int shift = 6; shift >= 0; shift -= 3) text += kDigits[(mode >> shift) & 07];
  return text;
}

CheckResult NodeCheck(const NodeKind& kind, const std::string& root, const std::string& path,
                      const Identity& user) {
  const std::optional<boardstate::NodeStatus> node = boardstate::StatNode(root, path);
  if (!node) {
    return {kind.id, Status::kFail, kind.title, path + " missing",
            std::string("load ") + kind.driver + " (" + kBoardSetup + ")"};
  }
  if (std::optional<std::string> advice = AccessAdvice(path, *node, user)) {
    return {kind.id, Status::kFail, kind.title,
            path + " not readable and writable by this user (mode " + ModeText(node->mode) +
                ", group " + GroupName(node->gid) + ")",
            *advice};
  }
  return {kind.id, Status::kOk, kind.title, path, ""};
}

// The rknpu driver gives /dev/rknpu in its own build, or a DRM render node in
// its DRM build (the one RK3576 kernels use): the render node whose device is
// bound to the driver named RKNPU.
std::string NpuNodePath(const std::string& root) {
  if (boardstate::StatNode(root, "/dev/rknpu")) return "/dev/rknpu";
  for (const std::string& name : boardstate::ListFolder(root, "/sys/class/drm")) {
    if (name.rfind("renderD", 0) != 0) continue;
    const std::optional<std::string> uevent =
        boardstate::ReadBoardText(root, "/sys/class/drm/" + name + "/device/uevent");
    if (!uevent) continue;
    for (size_t at = uevent->find("DRIVER="); at != std::string::npos;
         at = uevent->find("DRIVER=", at + 1)) {
      const std::string driver = uevent->substr(at + 7, uevent->find('\n', at) - at - 7);
      if (driver == "RKNPU" || driver == "rknpu") return "/dev/dri/" + name;
    }
  }
  return "/dev/rknpu";
}

CheckResult DmaHeapCheck(const std::string& root, const Identity& user) {
  const char* const id = "dma_heap";
  const char* const title = "DMA heaps";
  const std::vector<std::string> heaps = boardstate::ListFolder(root, "/dev/dma_heap");
  if (heaps.empty()) {
    return {id, Status::kFail, title, "/dev/dma_heap missing or empty",
            std::string("use a kernel with DMA-BUF heaps (CONFIG_DMABUF_HEAPS_SYSTEM, "
                        "CONFIG_DMABUF_HEAPS_CMA) (") +
                kBoardSetup + ")"};
  }
  std::string usable;
  std::string refused;
  std::string first_advice;
  for (const std::string& heap : heaps) {
    const std::string path = "/dev/dma_heap/" + heap;
    const std::optional<boardstate::NodeStatus> node = boardstate::StatNode(root, path);
    std::optional<std::string> advice;
    if (node) advice = AccessAdvice(path, *node, user);
    std::string& list = node && !advice ? usable : refused;
    list += (list.empty() ? "" : ", ") + heap;
    if (advice && first_advice.empty()) first_advice = *advice;
  }
  if (refused.empty()) return {id, Status::kOk, title, "/dev/dma_heap: " + usable, ""};
  const std::string finding = "/dev/dma_heap: " + (usable.empty() ? std::string("none") : usable) +
                              " usable; not readable and writable by this user: " + refused;
  return {id, usable.empty() ? Status::kFail : Status::kWarn, title, finding, first_advice};
}

}  // namespace

std::vector<CheckResult> DeviceNodeChecks(const std::string& root, const Identity& user) {
  static const NodeKind kMpp{
      "mpp_node", "MPP service device node",
      "the MPP service kernel driver (rk_vcodec, CONFIG_ROCKCHIP_MPP_SERVICE)"};
  static const NodeKind kRga{"rga_node", "RGA device node",
                             "the RGA kernel driver (rga3/rga2, CONFIG_ROCKCHIP_MULTI_RGA)"};
  static const NodeKind kNpu{"npu_node", "NPU device node",
                             "the rknpu kernel driver (CONFIG_ROCKCHIP_RKNPU)"};
  return {NodeCheck(kMpp, root, "/dev/mpp_service", user), NodeCheck(kRga, root, "/dev/rga", user),
          NodeCheck(kNpu, root, NpuNodePath(root), user), DmaHeapCheck(root, user)};
}

}  // namespace rkdoctor
