// Calls an object's operation by its index in the object's table of
// operations, as a host that knows only the slot order would.
#pragma once

#include <cstring>

template <typename Result, typename... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Fn = Result (*)(void*, Args...);
  void** table = *static_cast<void***>(object);
  Fn fn;
  std::memcpy(&fn, &table[slot], sizeof fn);
  return fn(object, args...);
}
