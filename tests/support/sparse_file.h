#ifndef TESTS_SUPPORT_SPARSE_FILE_H_
#define TESTS_SUPPORT_SPARSE_FILE_H_

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Pieces of this many bytes, counted from the file's start, that hold only
// zeros are left as holes by write_sparse: a multiple of every block size a
// file system gives files, so that each such piece is a hole.
const uint64_t kSparsePiece = 65536;

// Writes bytes to path as cp --sparse=always would, skipping every zero
// piece but the last, which gives the file its length. C++ only.
inline void write_sparse(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t at = 0; at < bytes.size(); at += kSparsePiece) {
    const uint64_t piece = std::min<uint64_t>(kSparsePiece, bytes.size() - at);
    const auto first = bytes.begin() + std::ptrdiff_t(at);
    const bool zero =
        std::all_of(first, first + std::ptrdiff_t(piece), [](uint8_t byte) { return byte == 0; });
    if (zero && at + piece < bytes.size()) continue;
    out.seekp(std::streamoff(at));
    out.write(reinterpret_cast<const char*>(bytes.data() + at), std::streamsize(piece));
  }
}

#endif  // TESTS_SUPPORT_SPARSE_FILE_H_
