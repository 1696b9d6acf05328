/*
 * Finds out which vendor extensions an OpenCL device has and routes context, pitch and buffer
 * requests to them or to standard OpenCL. ClVendorProbe stores flags and entry points in one
 * process-wide record, and the other calls read it, so it has to run first; until then they take
 * the fallbacks. Where a buffer cannot share an image's storage, the two copy functions at the end
 * carry the contents between them.
 */
#include "segnet/cl_vendor.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr cl_context_properties kPerfHint = 0x40C2;
constexpr cl_context_properties kPerfHintHigh = 0x40C3;
constexpr cl_context_properties kPriorityHint = 0x40C9;
constexpr cl_context_properties kPriorityHintHigh = 0x40CA;
constexpr cl_device_info kDevicePageSize = 0x40A1;
constexpr cl_uint kImageRowPitch = 0x40C0;
constexpr cl_uint kImageSlicePitch = 0x40C1;

using GetImageInfoFn = cl_int(CL_API_CALL*)(cl_device_id, size_t, size_t, const cl_image_format*, cl_uint, size_t,
                                            void*, size_t*);
using BufferFromImageFn = cl_mem(CL_API_CALL*)(cl_mem, cl_mem_flags, cl_int*);

// Each field is atomic alone, but the four are not published as a set, so the probe should finish
// before other threads use the record.
struct VendorState {
  std::atomic<bool> hints{false};
  std::atomic<bool> hostPtr{false};
  std::atomic<GetImageInfoFn> imageInfo{nullptr};
  std::atomic<BufferFromImageFn> bufferFromImage{nullptr};
};

VendorState& State() {
  static VendorState state;
  return state;
}

// The added spaces make only whole names match, also at both ends of the list: "cl_qcom_perf_hint"
// is not found inside a longer name that starts with it.
bool HasExtension(const std::string& list, const char* name) {
  const std::string padded = " " + list + " ";
  return padded.find(std::string(" ") + name + " ") != std::string::npos;
}

}  // namespace

void ClVendorProbe(cl_platform_id platform, cl_device_id device) {
  size_t size = 0;
  std::string extensions;
  // The first call asks for the length, the second for the text. If either fails the list stays
  // empty, and every extension counts as absent.
  if (clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size) == CL_SUCCESS && size > 0) {
    std::vector<char> text(size);
    if (clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, text.data(), nullptr) == CL_SUCCESS) {
      extensions.assign(text.data());
    }
  }
  VendorState& s = State();
  // Both are required because the context's property list carries both hints, and OpenCL refuses a
  // context with a property it does not know.
  s.hints = HasExtension(extensions, "cl_qcom_perf_hint") && HasExtension(extensions, "cl_qcom_priority_hint");
  s.hostPtr = HasExtension(extensions, "cl_qcom_ext_host_ptr");
  // The lookup can return null even for a reported extension; the pitch query then falls back,
  // while the page size is still asked for because that depends on hostPtr alone.
  s.imageInfo = s.hostPtr ? reinterpret_cast<GetImageInfoFn>(
                                clGetExtensionFunctionAddressForPlatform(platform, "clGetDeviceImageInfoQCOM"))
                          : nullptr;
  s.bufferFromImage = HasExtension(extensions, "cl_qcom_create_buffer_from_image")
                          ? reinterpret_cast<BufferFromImageFn>(
                                clGetExtensionFunctionAddressForPlatform(platform, "clCreateBufferFromImageQCOM"))
                          : nullptr;
}

cl_context ClVendorCreateContext(cl_device_id device, cl_int* err) {
  // Names and values alternate, and the 0 ends the list.
  const cl_context_properties hints[] = {kPerfHint, kPerfHintHigh, kPriorityHint, kPriorityHintHigh, 0};
  return clCreateContext(State().hints ? hints : nullptr, 1, &device, nullptr, nullptr, err);
}

int32_t ClVendorPageSize(cl_device_id device) {
  // Also the answer when the query itself fails.
  int32_t pageSize = 16;
  if (State().hostPtr) {
    cl_uint value = 0;
    if (clGetDeviceInfo(device, kDevicePageSize, sizeof value, &value, nullptr) == CL_SUCCESS) {
      pageSize = static_cast<int32_t>(value);
    }
  }
  return pageSize;
}

cl_int ClVendorImagePitches(cl_device_id device, const cl_image_format& format, size_t width, size_t height,
                            size_t* rowPitch, size_t* slicePitch) {
  if (GetImageInfoFn query = State().imageInfo) {
    // If this query fails, slicePitch is left unwritten; callers must check the result before
    // using either pitch.
    cl_int err = query(device, width, height, &format, kImageRowPitch, sizeof *rowPitch, rowPitch, nullptr);
    if (err == CL_SUCCESS) {
      err = query(device, width, height, &format, kImageSlicePitch, sizeof *slicePitch, slicePitch, nullptr);
    }
    return err;
  }
  // Bytes of a four-channel texel: 8 for half floats, 16 for every other type. A 100 x 50
  // half-float image gives a row pitch of 800 and a slice pitch of 40000.
  const size_t texel = format.image_channel_data_type == CL_HALF_FLOAT ? 8u : 16u;
  *rowPitch = width * texel;
  *slicePitch = *rowPitch * height;
  return CL_SUCCESS;
}

cl_mem ClVendorBufferFromImage(cl_context context, cl_mem image, size_t bytes, cl_int* err) {
  if (BufferFromImageFn make = State().bufferFromImage) {
    // bytes plays no part here, as the image decides the size of the storage.
    return make(image, CL_MEM_READ_WRITE, err);
  }
  return clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, err);
}

bool ClVendorBufferSharesImage() { return State().bufferFromImage.load() != nullptr; }

namespace {

// The whole image: texels wide, rows high, slices deep (1 for 1-D images).
void ImageRegion(const GpuMemRecord* record, size_t region[3]) {
  // Widths are counted in channel values, four to a texel: 256 becomes 64 texels.
  region[0] = static_cast<size_t>(record->widthCapacity / 4);
  region[1] = static_cast<size_t>(record->heightCapacity);
  region[2] = static_cast<size_t>(record->sliceCapacity);
  // OpenCL demands 1 in both places for a 1-D image, whatever the record's capacities say.
  if (record->poolType == kGpuPoolVector) region[1] = region[2] = 1;
}

}  // namespace

cl_int ClVendorBufferToImage(cl_command_queue queue, const GpuMemRecord* record) {
  if (ClVendorBufferSharesImage() || record->memAsBuffer == nullptr) return CL_SUCCESS;
  const size_t origin[3] = {0, 0, 0};
  size_t region[3];
  ImageRegion(record, region);
  // The copy takes no pitch, so rows in the buffer must be packed without gaps. It is only
  // enqueued and hands back no event, so its order relative to kernels rests on the queue.
  return clEnqueueCopyBufferToImage(queue, record->memAsBuffer, record->mem, 0, origin, region, 0, nullptr, nullptr);
}

cl_int ClVendorImageToBuffer(cl_command_queue queue, const GpuMemRecord* record) {
  if (ClVendorBufferSharesImage() || record->memAsBuffer == nullptr) return CL_SUCCESS;
  const size_t origin[3] = {0, 0, 0};
  size_t region[3];
  ImageRegion(record, region);
  // The same packed layout in the other direction, also without waiting for the copy to finish.
  return clEnqueueCopyImageToBuffer(queue, record->mem, record->memAsBuffer, origin, region, 0, 0, nullptr, nullptr);
}
