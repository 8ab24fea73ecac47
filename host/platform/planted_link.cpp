/*
 * Judges from the status of a folder and a link whether the link may be followed, and words the
 * refusal.
 */
#include "host/platform/planted_link.h"

bool may_follow_link(const platform::file_status& folder, const platform::file_status& link) {
  const uint32_t kSticky = 01000;
  const uint32_t kWritableByOthers = 00002;
  // Ownership matters only when both bits are set: 01777 has both, while 0777 lacks the sticky
  // bit, so any link passes.
  return (folder.permissions & (kSticky | kWritableByOthers)) != (kSticky | kWritableByOthers) ||
         link.owner == platform::acting_user() || link.owner == folder.owner;
}

std::string planted_link_refusal(const std::string& link_path, uint32_t owner) {
  // An empty name leaves the number alone, as "user 65534".
  const std::string name = platform::user_name(owner);
  const std::string user = "user " + std::to_string(owner);
  return "the link " + link_path + " belongs to " +
         (name.empty() ? user : name + " (" + user + ")") +
         ", neither you nor its folder's owner, in a folder anyone may write: not followed";
}
