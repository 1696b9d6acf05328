/*
 * Runs one kernel pass: picks work sizes, sets arguments, launches and waits, and owns the pass's
 * device buffers. A pass creates its buffers, fills or writes them, passes their handles as
 * arguments, launches, and reads results back. Transfers, fills and launches wait for completion,
 * so host memory can be reused as soon as a call returns. The environment must outlive the buffer
 * object, which keeps a pointer to it.
 */
#include "style/gpu_pass.h"

namespace {

constexpr size_t kPictureLocal[2] = {16, 8};
constexpr size_t kRowLocal = 64;
constexpr size_t kArmRowLocal = 8;

// The fixed local size, halved until it divides `global` on ARM devices;
// elsewhere 0 (no local size) unless it divides.
size_t LocalFor(int32_t vendorKind, size_t global, size_t fixed) {
  if (global % fixed == 0) return fixed;
  if (vendorKind == kClVendorOther) return 0;
  // Ends at 1 at the latest, which divides everything. From 16, a global size of 1080 gives 8.
  size_t local = fixed;
  while (local > 1 && global % local != 0) local /= 2;
  return local;
}

}  // namespace

cl_int SetKernelArgs(cl_kernel kernel, cl_uint first, const KernelArg* args, size_t count) {
  // Arguments after a failed one are still set. Several failures can blend into a value that is no
  // single OpenCL code, so compare the result with CL_SUCCESS only.
  cl_int err = CL_SUCCESS;
  for (size_t k = 0; k < count; ++k) {
    const cl_uint index = first + static_cast<cl_uint>(k);
    const KernelArg& a = args[k];
    switch (a.kind) {
      case KernelArg::kBuffer:
        err |= clSetKernelArg(kernel, index, sizeof(cl_mem), &a.buffer);
        break;
      case KernelArg::kInt:
        err |= clSetKernelArg(kernel, index, sizeof(int32_t), &a.i);
        break;
      case KernelArg::kFloat:
        err |= clSetKernelArg(kernel, index, sizeof(float), &a.f);
        break;
    }
  }
  return err;
}

cl_int SetKernelArgs(cl_kernel kernel, cl_uint first, std::initializer_list<KernelArg> args) {
  return SetKernelArgs(kernel, first, args.begin(), args.size());
}

LaunchSize PictureLaunch(int32_t vendorKind, int32_t width, int32_t height) {
  LaunchSize s{2, {static_cast<size_t>(width), static_cast<size_t>(height)}, {0, 0}, true};
  for (int d = 0; d < 2; ++d) s.local[d] = LocalFor(vendorKind, s.global[d], kPictureLocal[d]);
  // One undivided side drops the local size for both, as OpenCL takes them together. For 1080 x
  // 1924, other vendors get none because 16 does not divide 1080, while ARM gets {8, 4}.
  s.hasLocal = s.local[0] != 0 && s.local[1] != 0;
  return s;
}

LaunchSize RowLaunch(int32_t vendorKind, int32_t height) {
  LaunchSize s{1, {static_cast<size_t>(height), 1}, {0, 1}, true};
  // On ARM the row launch takes the largest of 8, 4, 2 and 1 that divides the
  // height.
  s.local[0] = LocalFor(vendorKind, s.global[0], vendorKind == kClVendorOther ? kRowLocal : kArmRowLocal);
  s.hasLocal = s.local[0] != 0;
  return s;
}

cl_int LaunchAndFinish(const ClEnvironment* env, cl_kernel kernel, const LaunchSize& size) {
  cl_int err = clEnqueueNDRangeKernel(env->queue, kernel, size.dims, nullptr, size.global,
                                      size.hasLocal ? size.local : nullptr, 0, nullptr, nullptr);
  if (err != CL_SUCCESS) return err;
  // Waits for everything queued so far, not just this kernel.
  return clFinish(env->queue);
}

PassBuffers::~PassBuffers() {
  for (int i = 0; i < count_; ++i) {
    // A slot whose creation failed holds no buffer and is passed over.
    if (mem_[i]) clReleaseMemObject(mem_[i]);
  }
}

int PassBuffers::Create(size_t bytes, cl_int* err) {
  if (count_ == kMax) {
    *err = CL_OUT_OF_RESOURCES;
    return -1;
  }
  // The slot is taken before creation, so indices follow the order of the calls, and a failed call
  // uses one up too.
  const int i = count_++;
  bytes_[i] = bytes;
  mem_[i] = clCreateBuffer(env_->context, CL_MEM_READ_WRITE, bytes, nullptr, err);
  return *err == CL_SUCCESS ? i : -1;
}

cl_int PassBuffers::Write(int i, const void* host) const {
  // Copies the full size given at creation, so host must hold at least that many bytes; Read has
  // the same need.
  return clEnqueueWriteBuffer(env_->queue, mem_[i], CL_TRUE, 0, bytes_[i], host, 0, nullptr, nullptr);
}

cl_int PassBuffers::Read(int i, void* host) const {
  return clEnqueueReadBuffer(env_->queue, mem_[i], CL_TRUE, 0, bytes_[i], host, 0, nullptr, nullptr);
}

cl_int PassBuffers::Fill(int i) const {
  const uint8_t zero = 0;
  cl_int err = clEnqueueFillBuffer(env_->queue, mem_[i], &zero, 1, 0, bytes_[i], 0, nullptr, nullptr);
  return err != CL_SUCCESS ? err : clFinish(env_->queue);
}

size_t LumaBytes(const ImageDescriptor* image) {
  // Widened before multiplying, so large planes do not overflow 32 bits.
  return static_cast<size_t>(image->height) * static_cast<size_t>(image->pitch[0]);
}

size_t ChromaBytes(const ImageDescriptor* image) {
  // Halving comes last, so an odd height counts half a row: 5 rows at pitch 8 give 20 bytes.
  return static_cast<size_t>(image->height) * static_cast<size_t>(image->pitch[1]) / 2;
}
