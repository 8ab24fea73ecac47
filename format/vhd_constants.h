#ifndef FORMAT_VHD_CONSTANTS_H_
#define FORMAT_VHD_CONSTANTS_H_

#include <cstdint>

// The facts of the VHD format that the module, vhdhost and the tools share,
// each in this one place. Everything of format/ is in this namespace: the C
// hosts and the fuzz oracle keep copies of their own in tests/support on
// purpose, some under the same names (they check this code, so they do not
// share it).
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

// The footer's disk types; a differencing image is recognised only to be
// refused.
const uint32_t kFixedDisk = 2;
const uint32_t kDynamicDisk = 3;
const uint32_t kDifferencingDisk = 4;

// The one file format version there is, and the feature bit every image
// must have (reserved, always set).
const uint32_t kFileFormatVersion = 0x00010000;
const uint32_t kRequiredFeatures = 0x00000002;
// The dynamic header's one version.
const uint32_t kDynamicHeaderVersion = 0x00010000;

// Footer and the copy of it, at the least: anything smaller is no image.
const uint64_t kMinimumImageSize = 1024;

// Time stamps count seconds from 2000-01-01 00:00:00 UTC; this is that
// moment in Unix time.
const int64_t kUnixTimeOfEpoch = 946684800;

}  // namespace vhd_format

#endif  // FORMAT_VHD_CONSTANTS_H_
