// The reference count that the algorithm objects and the descramblers share:
// a second base after their interface, so that the interface's slots come
// first in each object's table of operations.
#pragma once

#include <cstdint>
#include <mutex>

class RefCountedBase {
 public:
  RefCountedBase() = default;
  RefCountedBase(const RefCountedBase&) = delete;
  RefCountedBase& operator=(const RefCountedBase&) = delete;
  virtual ~RefCountedBase() = default;

  // 1 for the algorithm objects, -1 for every other counted object.
  virtual int32_t GetObjectKind() { return -1; }

 protected:
  // The new count. The mutex is recursive: a thread that holds it may count
  // again.
  int32_t AddReference() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ++refCount_;
  }
  // The new count; the caller deletes the object when it is 0.
  int32_t DropReference() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return --refCount_;
  }

 private:
  int32_t refCount_ = 0;
  std::recursive_mutex mutex_;
};
