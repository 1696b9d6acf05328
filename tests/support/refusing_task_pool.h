// A task pool that refuses tasks on demand, for tests of what a kernel does
// with the bands a full queue turns away. Its one worker is held by a task of
// the fixture and the queue is filled with empty tasks up to `freeSlots` free
// places, so the kernel's first `freeSlots` tasks are accepted and the rest
// refused. The worker is let go as soon as a thread waits on the pool (by then
// every task of that call has been submitted or refused), or at the latest
// when the fixture ends; accepted() tells how many tasks were taken, so that a
// test can assert that a refusal really happened.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "taskpool/task_pool.h"

namespace testsupport {

class RefusingTaskPool {
 public:
  explicit RefusingTaskPool(uint32_t freeSlots) : pool_(TaskPoolCreate(nullptr, 1)) {
    if (!pool_ || freeSlots > kTaskRingSize) std::abort();
    if (TaskPoolSubmit(pool_, Hold, this) < 0) std::abort();
    // Once the worker runs the holding task, that task no longer takes a place.
    while (!started_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (uint32_t i = freeSlots; i < kTaskRingSize; ++i) {
      if (TaskPoolSubmit(pool_, Nothing, nullptr) < 0) std::abort();
    }
    filledAt_ = NextId();
    watcher_ = std::thread([this] {
      while (!released_.load() && !SomeoneWaits()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      released_ = true;
    });
  }
  ~RefusingTaskPool() {
    released_ = true;
    watcher_.join();
    // More tasks finish than the pool keeps ids for; nobody claims the fillers.
    TaskPoolDestroy(pool_);
  }
  RefusingTaskPool(const RefusingTaskPool&) = delete;
  RefusingTaskPool& operator=(const RefusingTaskPool&) = delete;

  TaskPool* get() const { return pool_; }

  // Tasks the pool has accepted since the fixture filled its queue.
  int32_t accepted() const { return NextId() - filledAt_; }

 private:
  static void Hold(void* self) {
    auto* fixture = static_cast<RefusingTaskPool*>(self);
    fixture->started_ = true;
    while (!fixture->released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void Nothing(void*) {}

  int32_t NextId() const {
    pthread_mutex_lock(&pool_->queueLock);
    const int32_t id = pool_->nextId;
    pthread_mutex_unlock(&pool_->queueLock);
    return id;
  }
  bool SomeoneWaits() const {
    pthread_mutex_lock(&pool_->finishedLock);
    const bool waits = pool_->waiterCount > 0;
    pthread_mutex_unlock(&pool_->finishedLock);
    return waits;
  }

  TaskPool* pool_;
  std::atomic<bool> started_{false};
  std::atomic<bool> released_{false};
  int32_t filledAt_ = 0;
  std::thread watcher_;
};

}  // namespace testsupport
