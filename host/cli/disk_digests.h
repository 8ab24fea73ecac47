#ifndef HOST_CLI_DISK_DIGESTS_H_
#define HOST_CLI_DISK_DIGESTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/input/known_zeros.h"
#include "host/output/digests.h"
#include "sdk/device.h"

// Places length bytes from byte at into buffer, or raises
// std::runtime_error saying why it cannot.
using byte_reader = std::function<void(uint64_t at, size_t length, uint8_t* buffer)>;

// The digests, in lower-case hex in the order of algorithms, of the length
// bytes from start that read gives, read in large pieces while the digests
// work through the ones before.
std::vector<std::string> digests_of_bytes(const byte_reader& read, uint64_t start, uint64_t length,
                                          const std::vector<digest_algorithm>& algorithms);

// The digests, in lower-case hex in the order of algorithms, of the length
// bytes of disk from start, read through it without writing. Raises
// std::runtime_error with failed_read_message's wording (disk_index naming
// the disk) when a read fails. Known zeros are hashed, not read.
std::vector<std::string> digests_of_range(device& disk, size_t disk_index, uint64_t start,
                                          uint64_t length,
                                          const std::vector<digest_algorithm>& algorithms,
                                          const known_zeros& zeros = known_zeros());

#endif  // HOST_CLI_DISK_DIGESTS_H_
