#ifndef SDK_DESTROYABLE_PTR_H_
#define SDK_DESTROYABLE_PTR_H_

#include <boost/shared_ptr.hpp>
#include <exception>

// Raised where a host object is required and the host gave null.
class destroyable_ptr_null : public std::exception {
 public:
  const char* what() const noexcept override { return "qo pointer is null"; }
};

// Host objects are released through their own destroy, never deleted.
struct delete_destroyable {
  template <class T>
  void operator()(T* object) const {
    if (object) object->destroy();
  }
};

// Shared owning handle to a host object. An object handed to the constructor
// is owned from that moment: if the share count cannot be allocated, boost
// applies the deleter before the allocation failure passes on, so the object
// is destroyed exactly once on every path.
template <class T>
class destroyable_ptr : public boost::shared_ptr<T> {
 public:
  destroyable_ptr() {}
  destroyable_ptr(T* object, bool allow_null)
      : boost::shared_ptr<T>(required(object, allow_null), delete_destroyable()) {}

 private:
  static T* required(T* object, bool allow_null) {
    if (!object && !allow_null) throw destroyable_ptr_null();
    return object;
  }
};

#endif  // SDK_DESTROYABLE_PTR_H_
