#ifndef HOST_PLATFORM_STARTED_THREADS_H_
#define HOST_PLATFORM_STARTED_THREADS_H_

#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// Starts count threads into threads, thread INDEX running work(INDEX). Where
// one cannot start, stop() ends and joins those that did (a thread left
// running would end the program as the vector goes) and the failure goes on:
// as std::bad_alloc where pthread_create had no memory for the thread's
// stack or its thread-local storage ("insufficient resources"), else as it
// came.
template <typename Work, typename Stop>
void start_threads(std::vector<std::thread>& threads, size_t count, const Work& work,
                   const Stop& stop) {
  threads.reserve(count);
  try {
    for (size_t index = 0; index < count; ++index) threads.emplace_back(work, index);
  } catch (const std::system_error& error) {
    stop();
    if (error.code() == std::errc::resource_unavailable_try_again) throw std::bad_alloc();
    throw;
  } catch (...) {
    stop();
    throw;
  }
}

#endif  // HOST_PLATFORM_STARTED_THREADS_H_
