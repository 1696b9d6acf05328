// The pieces every GPU pass of the style renderers uses: kernel arguments set
// in one list, the launch sizes, and the device buffers of one pass.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/image_descriptor.h"
#include "style/cl_environment.h"

// One 4-byte kernel argument (buffers as their handles). The makers carry the
// type's name: the network launcher has argument makers of its own in the same
// library, and two inline functions of one signature would become one.
struct KernelArg {
  enum Kind { kBuffer, kInt, kFloat } kind;
  cl_mem buffer;
  int32_t i;
  float f;
};
inline KernelArg KernelArgBuffer(cl_mem b) { return KernelArg{KernelArg::kBuffer, b, 0, 0.0f}; }
inline KernelArg KernelArgInt(int32_t v) { return KernelArg{KernelArg::kInt, nullptr, v, 0.0f}; }
inline KernelArg KernelArgFloat(float v) { return KernelArg{KernelArg::kFloat, nullptr, 0, v}; }

// Sets arguments first, first + 1, ... in order; the bitwise OR of the results.
cl_int SetKernelArgs(cl_kernel kernel, cl_uint first, const KernelArg* args, size_t count);
cl_int SetKernelArgs(cl_kernel kernel, cl_uint first, std::initializer_list<KernelArg> args);

// Work sizes of one launch. On ARM devices the local sizes ({16, 8} for a
// picture, 8 for rows) are halved until they divide the global sizes; on
// others the fixed ones ({16, 8}, 64) are used where they divide, and the
// launch leaves the local size to the driver where they do not.
struct LaunchSize {
  cl_uint dims;
  size_t global[2];
  size_t local[2];
  bool hasLocal;
};
LaunchSize PictureLaunch(int32_t vendorKind, int32_t width, int32_t height);
LaunchSize RowLaunch(int32_t vendorKind, int32_t height);

// Enqueues the kernel and waits for it.
cl_int LaunchAndFinish(const ClEnvironment* env, cl_kernel kernel, const LaunchSize& size);

// The device buffers of one pass, released however the pass ends.
class PassBuffers {
 public:
  static constexpr int kMax = 11;
  explicit PassBuffers(const ClEnvironment* env) : env_(env) {}
  ~PassBuffers();
  PassBuffers(const PassBuffers&) = delete;
  PassBuffers& operator=(const PassBuffers&) = delete;

  // Creates the next buffer (read-write, no host memory): its index, or -1
  // with *err set.
  int Create(size_t bytes, cl_int* err);
  cl_mem operator[](int i) const { return mem_[i]; }
  // Blocking whole writes and reads at offset 0.
  cl_int Write(int i, const void* host) const;
  cl_int Read(int i, void* host) const;
  cl_int Fill(int i) const;  // zero bytes over the whole buffer

 private:
  const ClEnvironment* env_;
  cl_mem mem_[kMax] = {};
  size_t bytes_[kMax] = {};
  int count_ = 0;
};

// Bytes of plane 0 (height x pitch 0) and of the chroma plane
// (height x pitch 1 / 2).
size_t LumaBytes(const ImageDescriptor* image);
size_t ChromaBytes(const ImageDescriptor* image);
