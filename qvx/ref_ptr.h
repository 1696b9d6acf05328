// The library's shared pointer: a counter block and an object, both in
// alignedAlloc storage. The last release destroys the object and returns both.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "qvx/memory.h"

namespace qvx {

template <typename T>
class RefPtr {
 public:
  RefPtr() = default;

  // Takes ownership of an object made with newAligned. If the counter block
  // cannot be had, the object is destroyed before the error passes on.
  explicit RefPtr(T* object) {
    if (!object) return;
    try {
      counter_ = static_cast<int32_t*>(alignedAlloc(sizeof(int32_t)));
    } catch (...) {
      deleteAligned(object);
      throw;
    }
    *counter_ = 1;
    object_ = object;
  }

  // An object of type U (T or derived from it) built in place.
  template <typename U = T, typename... Args>
  static RefPtr make(Args&&... args) {
    return RefPtr(newAligned<U>(std::forward<Args>(args)...));
  }

  RefPtr(const RefPtr& other) : counter_(other.counter_), object_(other.object_) { addRef(); }
  RefPtr(RefPtr&& other) noexcept : counter_(other.counter_), object_(other.object_) {
    other.counter_ = nullptr;
    other.object_ = nullptr;
  }
  // A shared pointer to a derived object viewed as its base.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(const RefPtr<U>& other) : counter_(other.counter_), object_(other.object_) {
    addRef();
  }

  RefPtr& operator=(const RefPtr& other) {
    if (this != &other) {
      RefPtr copy(other);
      swap(copy);
    }
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    RefPtr moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~RefPtr() { release(); }

  // Drops this reference; the last one destroys the object, returns its
  // storage and then the counter block.
  void release() {
    if (counter_ && __atomic_fetch_sub(counter_, 1, __ATOMIC_SEQ_CST) == 1) {
      deleteAligned(object_);
      alignedFree(counter_);
    }
    counter_ = nullptr;
    object_ = nullptr;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  int useCount() const { return counter_ ? __atomic_load_n(counter_, __ATOMIC_SEQ_CST) : 0; }

  void swap(RefPtr& other) noexcept {
    std::swap(counter_, other.counter_);
    std::swap(object_, other.object_);
  }

 private:
  template <typename U>
  friend class RefPtr;

  void addRef() {
    if (counter_) __atomic_fetch_add(counter_, 1, __ATOMIC_SEQ_CST);
  }

  int32_t* counter_ = nullptr;
  T* object_ = nullptr;
};

}  // namespace qvx
