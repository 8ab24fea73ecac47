#ifndef HOST_CLI_HOST_JSON_H_
#define HOST_CLI_HOST_JSON_H_

#include <cstddef>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>

// The JSON values vhdhost's commands build (nlohmann's, keys in the order
// given), with memory of their own for taking them apart. nlohmann's
// destructor, which is noexcept, allocates: it moves a value's items to a
// vector of values before freeing them (and so does each object it builds
// from braces). A value destroyed while memory is exhausted, as when the
// exception that says so unwinds, would end the program in std::terminate.
// Every vector of these values takes its memory through
// std::allocator<host_json> below, which, where malloc has none, takes it
// from a reserve kept for that; only a block the reserve cannot hold fails
// (std::bad_alloc, as before).

// Only for making host_json a type of vhdhost's own, which the standard
// lets std::allocator be specialized for.
template <typename Value, typename = void>
struct host_json_serializer : nlohmann::adl_serializer<Value> {};

using host_json =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                         std::uint64_t, double, std::allocator, host_json_serializer>;

namespace host_json_memory {
void* allocate(std::size_t bytes);
void release(void* memory) noexcept;
}  // namespace host_json_memory

template <>
class std::allocator<host_json> {
 public:
  using value_type = host_json;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  allocator() noexcept = default;
  template <typename Other>
  allocator(const allocator<Other>&) noexcept {}

  host_json* allocate(std::size_t count) {
    if (count > std::size_t(-1) / sizeof(host_json)) throw std::bad_array_new_length();
    return static_cast<host_json*>(host_json_memory::allocate(count * sizeof(host_json)));
  }
  void deallocate(host_json* values, std::size_t) noexcept { host_json_memory::release(values); }
  // The C++ library's traits for std::allocator call these.
  template <typename Value, typename... Arguments>
  void construct(Value* where, Arguments&&... arguments) {
    ::new (static_cast<void*>(where)) Value(std::forward<Arguments>(arguments)...);
  }
  template <typename Value>
  void destroy(Value* value) noexcept {
    value->~Value();
  }
  std::size_t max_size() const noexcept { return std::size_t(-1) / sizeof(host_json); }

  friend bool operator==(const allocator&, const allocator&) noexcept { return true; }
  friend bool operator!=(const allocator&, const allocator&) noexcept { return false; }
};

#endif  // HOST_CLI_HOST_JSON_H_
