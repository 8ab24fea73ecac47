#include "host/output/hole_finder.h"

#include <algorithm>
#include <cstring>

namespace {

bool all_zero(const uint8_t* data, size_t length) {
  // The range equals itself shifted by one byte exactly when every byte
  // equals the first.
  return data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

}  // namespace

bool for_each_data_run(const uint8_t* data, size_t length, uint64_t at,
                       const std::function<void(size_t from, size_t length)>& write_run) {
  bool any = false;
  size_t run_start = 0;
  const auto end_run = [&](size_t run_end) {
    if (run_end == run_start) return;
    write_run(run_start, run_end - run_start);
    any = true;
  };
  for (size_t done = 0; done < length;) {
    const size_t piece =
        size_t(std::min<uint64_t>(length - done, kHoleSize - (at + done) % kHoleSize));
    if (all_zero(data + done, piece)) {
      end_run(done);
      run_start = done + piece;
    }
    done += piece;
  }
  end_run(length);
  return any;
}
