// The launch protocol of every layer launcher: each launch of a run takes the
// next slot of the network's kernel-instance table; the first run creates the
// slot's kernel from the program of its kernel-table slot and binds its
// arguments, later runs reuse that kernel with those arguments; then the kernel
// is enqueued (global sizes rounded up to the local size; kernels check their
// bounds), and flushing launchers flush the queue every half layer count.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "segnet/gpu_records.h"

// One kernel argument, held by value (or a __local size).
struct GpuKernelArg {
  size_t size;
  bool local;
  alignas(8) unsigned char value[32];  // up to a uint8 (eight 32-bit lanes)

  template <typename T>
  static GpuKernelArg Of(const T& v) {
    static_assert(sizeof(T) <= sizeof(value), "kernel argument too large");
    GpuKernelArg a{sizeof(T), false, {}};
    std::memcpy(a.value, &v, sizeof(T));
    return a;
  }
  static GpuKernelArg Local(size_t bytes) { return GpuKernelArg{bytes, true, {}}; }
};

inline GpuKernelArg ArgMem(cl_mem m) { return GpuKernelArg::Of(m); }
inline GpuKernelArg ArgInt(int32_t v) { return GpuKernelArg::Of(v); }
inline GpuKernelArg ArgFloat(float v) { return GpuKernelArg::Of(v); }

struct GpuLaunch {
  int slot;                 // kernel-table slot (GpuKernelSlotId)
  bool hasHalf;             // the launcher takes the half program in half precision
  cl_uint dims;             // 1, 2 or 3
  size_t global[3];         // before rounding up to the local size
  size_t local[3];          // all zero: let the driver choose
  bool flushing;            // counts towards the queue flush
  int32_t creationFailure;  // 0: return the driver's code; else this code (e.g. -30)
  int32_t tableFull;        // code when the instance table is full
  const char* kernelName;   // null: the slot's kernel; else a kernel of the slot's program
};

// A launch description with the usual defaults: no half program, not flushing,
// driver codes passed through, 0x1101009 for a full instance table.
GpuLaunch GpuLaunchOf(int slot, cl_uint dims, const size_t (&global)[3], const size_t (&local)[3]);

// One launch by the protocol above; the launcher has checked its inputs.
int32_t GpuLaunchKernel(GpuNetContext* ctx, const GpuLaunch& launch, std::initializer_list<GpuKernelArg> args);
// The same with the arguments in an array (for argument lists built at run time).
int32_t GpuLaunchKernel(GpuNetContext* ctx, const GpuLaunch& launch, const GpuKernelArg* args, size_t count);

// The flush rule for one flushing launch: flush when the counter has reached
// half the flush period, else count. Returns whether it flushed.
bool GpuCountFlushingLaunch(GpuNetContext* ctx);
