// The library's parallel loop: a body run once per index of a range, spread
// over one process-wide pool of at most 4 threads (the caller included).
#pragma once

#include <cstdint>
#include <type_traits>

#include "qvx/ref_ptr.h"

namespace qvx {

class ThreadPool;

struct ParallelBody {
  void (*fn)(int32_t index, void* context);
};

// Calls body->fn(i, context) for every i in [start, end), in no defined order,
// possibly on several threads; returns when every call has returned. Inside a
// body (or while another loop runs on the pool) the range runs serially on the
// calling thread. If a body throws, no further index is started and the first
// error is rethrown here once the running calls have returned.
void parallel_for_(int32_t start, int32_t end, const ParallelBody* body, void* context);

// The same with a callable taking the index.
template <typename Fn>
void parallel_for_(int32_t start, int32_t end, Fn&& fn) {
  using Callable = std::remove_reference_t<Fn>;
  static const ParallelBody body{[](int32_t index, void* context) { (*static_cast<Callable*>(context))(index); }};
  parallel_for_(start, end, &body, const_cast<void*>(static_cast<const void*>(&fn)));
}

// Threads a parallel_for_ started now would use: 1 inside a running loop (on any
// thread), otherwise the pool's thread count (creating the pool if needed).
int32_t getNumThreads();

// Possible CPUs of the machine, read once from the kernel's CPU list; at least 1.
int32_t getNumberOfCPUs();

// Counts the CPUs of a CPU list file such as "0-3,6-7"; 1 when the file is
// missing or empty.
int32_t countCpusInList(const char* path);

// The process-wide pool, created on first use.
RefPtr<ThreadPool> getThreadPool();
// A new pool of `threadCount` threads (the caller included) in its RefPtr.
RefPtr<ThreadPool> makeThreadPool(int32_t threadCount);
// Releases the process-wide pool (its workers are joined once the last
// reference goes); a later loop creates a new one.
void releaseThreadPool();

}  // namespace qvx
