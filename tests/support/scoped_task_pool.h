// A task pool for the length of a test, for kernels that run their bands on one.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "taskpool/task_pool.h"

class ScopedTaskPool {
 public:
  explicit ScopedTaskPool(uint32_t threads = 4) : pool_(TaskPoolCreate(nullptr, threads)) {
    if (!pool_) std::abort();
  }
  ~ScopedTaskPool() { TaskPoolDestroy(pool_); }
  ScopedTaskPool(const ScopedTaskPool&) = delete;
  ScopedTaskPool& operator=(const ScopedTaskPool&) = delete;

  TaskPool* get() const { return pool_; }

 private:
  TaskPool* pool_;
};
