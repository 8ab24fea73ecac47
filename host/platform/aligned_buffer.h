#ifndef HOST_PLATFORM_ALIGNED_BUFFER_H_
#define HOST_PLATFORM_ALIGNED_BUFFER_H_

#include <cstddef>
#include <cstdint>

// Memory for bulk copies, aligned to a page: on some processors a copy runs
// several times slower when its source and destination are not aligned alike,
// and the system's pages always are.
class aligned_buffer {
 public:
  explicit aligned_buffer(size_t size);
  ~aligned_buffer();
  aligned_buffer(const aligned_buffer&) = delete;
  aligned_buffer& operator=(const aligned_buffer&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* const data_;
};

#endif  // HOST_PLATFORM_ALIGNED_BUFFER_H_
