#include "doctor/node_access.h"

#include <unistd.h>

#include <algorithm>

namespace rkdoctor {
namespace {

constexpr std::uint32_t kReadWrite = 06;

bool InGroup(const Identity& user, std::uint32_t gid) {
  return user.gid == gid ||
         std::find(user.groups.begin(), user.groups.end(), gid) != user.groups.end();
}

}  // namespace

Identity CurrentIdentity() {
  Identity user;
  user.uid = static_cast<std::uint32_t>(geteuid());
  user.gid = static_cast<std::uint32_t>(getegid());
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
      user.groups.push_back(static_cast<std::uint32_t>(groups[static_cast<size_t>(i)]));
  }
  return user;
}

NodeAccess JudgeAccess(const boardstate::NodeStatus& node, const Identity& user) {
  const std::uint32_t owner_bits = (node.mode >> 6) & 07;
  const std::uint32_t group_bits = (node.mode >> 3) & 07;
  const std::uint32_t other_bits = node.mode & 07;
  // As the kernel picks them: the owner's bits for the owner, else the
  // group's for its members, else the others'.
  std::uint32_t bits = other_bits;
  if (node.uid == user.uid) {
    bits = owner_bits;
  } else if (InGroup(user, node.gid)) {
    bits = group_bits;
  }
  if ((bits & kReadWrite) == kReadWrite && node.access_read_write) return NodeAccess::kAllowed;
  if ((group_bits & kReadWrite) == kReadWrite && !InGroup(user, node.gid) && node.uid != user.uid)
    return NodeAccess::kJoinGroup;
  return NodeAccess::kNeedsRule;
}

}  // namespace rkdoctor
