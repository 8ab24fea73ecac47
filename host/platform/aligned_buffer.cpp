/*
 * Allocates uninitialised bytes on a page boundary and frees them with the object.
 */
#include "host/platform/aligned_buffer.h"

#include <new>

namespace {

const std::align_val_t kPageAlignment = std::align_val_t(4096);

}  // namespace

aligned_buffer::aligned_buffer(size_t size)
    : data_(static_cast<uint8_t*>(::operator new[](size, kPageAlignment))) {}

// Must pass the same alignment as the new[] above.
aligned_buffer::~aligned_buffer() { ::operator delete[](data_, kPageAlignment); }
