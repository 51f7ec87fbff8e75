// Whether this user may open a device node for reading and writing, judged
// from the node's mode and owner as well as access(2): root passes access(2)
// on any node, but the mode bits still say how the node is set up, and a
// fixture tree owned by root can then show a node without permission.
#pragma once

#include <cstdint>
#include <vector>

#include "system/board_files.h"

namespace rkdoctor {

struct Identity {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;  // supplementary
};

// The effective user and groups of this process.
Identity CurrentIdentity();

enum class NodeAccess {
  kAllowed,
  kJoinGroup,  // the node's group may read and write it, and this user is not in it
  kNeedsRule,  // nobody this user could become by joining a group may
};

NodeAccess JudgeAccess(const boardstate::NodeStatus& node, const Identity& user);

}  // namespace rkdoctor
