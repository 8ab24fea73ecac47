#ifndef FORMAT_VHD_CONSTANTS_H_
#define FORMAT_VHD_CONSTANTS_H_

#include <cstdint>

// The facts of the VHD format that the module, vhdhost and the tools share.
// In a namespace because the C hosts and the fuzz oracle keep copies of
// their own in tests/support on purpose, under the same names: they check
// this code, so they do not share it.
namespace vhd_format {

// The format's sector: the footer, the header's place, the table's and the
// blocks' alignment, and the unit of a block table entry. Also the unit a
// host device starts in.
const uint64_t kSectorSize = 512;

// A block table entry for a block that holds no data: it reads as zeros.
const uint32_t kUnallocatedBlock = 0xFFFFFFFFu;

// The first 8 bytes of the footer and of the dynamic disk header.
const char kFooterCookie[8] = {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'};
const char kDynamicHeaderCookie[8] = {'c', 'x', 's', 'p', 'a', 'r', 's', 'e'};

}  // namespace vhd_format

#endif  // FORMAT_VHD_CONSTANTS_H_
