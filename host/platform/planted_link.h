#ifndef HOST_PLATFORM_PLANTED_LINK_H_
#define HOST_PLATFORM_PLANTED_LINK_H_

#include <cstdint>
#include <string>

#include "host/platform/platform.h"

// The kernel's rule for symbolic links in folders that anyone may write and
// that keep each user's files their own (the sticky bit, as /tmp has), which
// vhdhost applies to every link it follows itself, where the kernel does not
// see it: such a link is followed only when the caller or the folder's owner
// made it. Otherwise another user could point it at any file of the
// caller's, as a link at root's output name in /tmp. Windows has no such
// folders: its permission bits are 0.
bool may_follow_link(const platform::file_status& folder, const platform::file_status& link);

// "the link PATH belongs to nobody (user 65534), neither you nor its
// folder's owner, in a folder anyone may write: not followed"
std::string planted_link_refusal(const std::string& link_path, uint32_t owner);

#endif  // HOST_PLATFORM_PLANTED_LINK_H_
