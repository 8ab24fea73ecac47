#include "host/platform/planted_link.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const uint32_t kOther = 4242;
const uint32_t kFolderOwner = 4343;

struct link_case {
  const char* name;
  uint32_t folder_permissions;
  // The link's owner: the caller, the folder's owner or another user.
  enum { caller, folder_owner, other } made_by;
  bool followed;
};

const link_case kCases[] = {
    {"sticky_shared_folder_other_user", 01777, link_case::other, false},
    {"sticky_shared_folder_caller", 01777, link_case::caller, true},
    {"sticky_shared_folder_its_owner", 01777, link_case::folder_owner, true},
    {"sticky_shared_folder_without_group_bits", 01703, link_case::other, false},
    {"shared_folder_without_sticky_bit", 00777, link_case::other, true},
    {"sticky_folder_others_cannot_write", 01775, link_case::other, true},
    {"private_folder", 00700, link_case::other, true},
};

class PlantedLinks : public testing::TestWithParam<link_case> {};

// The kernel's rule (fs.protected_symlinks): a link in a folder with both
// the sticky bit and writing by others is followed only when the caller or
// the folder's owner made it.
TEST_P(PlantedLinks, FollowedAsTheKernelWouldFollowThem) {
  const link_case& c = GetParam();
  platform::file_status folder;
  folder.kind = platform::file_kind::directory;
  folder.permissions = c.folder_permissions;
  folder.owner = kFolderOwner;
  platform::file_status link;
  link.kind = platform::file_kind::link;
  link.owner = c.made_by == link_case::caller         ? platform::acting_user()
               : c.made_by == link_case::folder_owner ? kFolderOwner
                                                      : kOther;
  // The caller is neither of the others in this test.
  ASSERT_NE(platform::acting_user(), kOther);
  ASSERT_NE(platform::acting_user(), kFolderOwner);
  EXPECT_EQ(may_follow_link(folder, link), c.followed);
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinks, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<link_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(PlantedLinks, RefusalNamesTheLinkAndItsOwner) {
  const std::string text = planted_link_refusal("/tmp/out.raw", kOther);
  EXPECT_EQ(text.find("the link /tmp/out.raw belongs to "), 0u) << text;
  EXPECT_NE(text.find("user 4242"), std::string::npos) << text;
  EXPECT_NE(text.find("not followed"), std::string::npos) << text;
}

}  // namespace
