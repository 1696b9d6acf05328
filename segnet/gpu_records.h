// Records shared by the GPU network runtime and the GPU layer library: the
// network record a model setup fills, the in-memory network with its layer
// records and tensor descriptors, the per-network context, the pooled GPU
// memory objects and the host input and output records of a run.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "face/input/network_input.h"

constexpr int kGpuMaxNetInputs = 6;
constexpr int kGpuMaxIoEntries = 6;
constexpr int kGpuKernelSlotCount = 480;
constexpr int kGpuBlobNameLength = 20;

// Element types of host tensors; the low 4 bits are the bytes per element.
constexpr uint32_t kGpuElemU8 = 1;
constexpr uint32_t kGpuElemF32 = 0x74;

// Packed tensor id: blob number, allocation id, class.
constexpr uint32_t kGpuBlobMask = 0xfff;
constexpr int kGpuAllocShift = 12;
constexpr uint32_t kGpuAllocMask = 0xff000;
constexpr int kGpuClassShift = 20;
constexpr uint32_t kGpuClassMask = 0xf00000;
constexpr uint32_t kGpuClassInput = 8;
constexpr uint32_t kGpuClassOutput = 7;
constexpr uint32_t kGpuAllocProducer = 0x77;
constexpr uint32_t kGpuAllocConsumer = 0x88;

inline uint32_t GpuBlobOf(uint32_t packedId) { return packedId & kGpuBlobMask; }
inline uint32_t GpuAllocOf(uint32_t packedId) { return (packedId & kGpuAllocMask) >> kGpuAllocShift; }
inline uint32_t GpuClassOf(uint32_t packedId) { return (packedId & kGpuClassMask) >> kGpuClassShift; }

struct GpuNetInputDesc {
  uint32_t reserved;
  char name[kGpuBlobNameLength];
  int32_t subtractMean;  // 1: subtract the means
  int32_t applyScale;    // 1: apply the scales
  int32_t option;        // copied into the Input layer's parameters
  int32_t meanMode;      // 0 per channel, 1 per pixel, 2 per element
  int32_t pixelFormat;
  const float* means;
  const float* scales;
  // Lengths of the two arrays: the channel count comes from the description,
  // and the loader reads no more values than the host gave.
  int32_t meanCount;
  int32_t scaleCount;
};

struct GpuNetRecord {
  int32_t size;
  int32_t inputCount;
  int32_t descWords;
  const float* desc;
  const float* weights;
  GpuNetInputDesc inputs[kGpuMaxNetInputs];
  // Length of the weight blob, so that a blob shorter than its chunks is
  // rejected instead of read past its end.
  uint32_t weightBytes;
};

// One pooled GPU memory object (an image slot of the tensor plan, a staging
// image or a plain buffer).
struct GpuMemRecord {
  int32_t byteSize;
  int32_t reserved[2];
  int32_t allocId;
  int32_t inUse;
  int32_t poolType;  // 1 vector image, 3 image array
  int32_t rowPitch;
  int32_t slicePitch;
  int32_t sliceCapacity;
  int32_t widthCapacity;
  int32_t heightCapacity;
  int32_t storageKind;  // 0 image, 1 image with a host copy at hostPtr, 3 plain buffer
  cl_mem mem;
  cl_mem memAsBuffer;
  void* hostPtr;
  cl_event event;
};

constexpr int32_t kGpuPoolVector = 1;
constexpr int32_t kGpuPoolImage = 3;
constexpr int32_t kGpuStorageImage = 0;
constexpr int32_t kGpuStorageHostCopy = 1;
constexpr int32_t kGpuStorageBuffer = 3;

struct GpuTensorDesc {
  int32_t rank;
  uint32_t packedId;
  int32_t height;
  int32_t width;
  int32_t channels;
  int32_t rowPitch;   // host elements per row: width rounded up to 4
  int32_t planeSize;  // host elements per plane: rowPitch * height
  GpuMemRecord* memory;
};

struct GpuFloatBuffer {
  uint32_t unused0;
  int32_t count;
  cl_mem buffer;
  uint32_t unused1;
};

// Weights as rows of a 2-D RGBA image of the network precision.
struct GpuWeightImage {
  int32_t rowPitch;  // bytes, as the device reported it while filling
  int32_t rowCount;
  int32_t rowLength;  // floats, a multiple of 4
  cl_mem image;
  void* mapped;
};

struct GpuBlobName {
  uint32_t value;                 // packed id
  char name[kGpuBlobNameLength];  // zero-filled, not always terminated
};

struct GpuKernelSlot {
  cl_program program;
  cl_kernel kernel;
};

struct GpuKernelCache {
  cl_platform_id platform;
  cl_device_id device;
  cl_context context;
  cl_command_queue queue;
  int32_t enqueueCounter;  // in a network's copy: flushing launches since the last flush
  int32_t pageSize;
  int32_t precision;  // in a network's copy: 0 float, 1 half
  GpuKernelSlot floatSlots[kGpuKernelSlotCount];
  GpuKernelSlot halfSlots[kGpuKernelSlotCount];
};

// Staging slots of the context: three network inputs, then three outputs.
constexpr int kGpuStagingInputs = 0;
constexpr int kGpuStagingOutputs = 3;
constexpr int kGpuStagingSlots = 6;
constexpr int kGpuOutputBufferSlots = 3;

struct GpuNetContext {
  int32_t runCount;
  int32_t inputBlobCount;
  int32_t outputBlobCount;
  int32_t outputDescCount;
  int32_t inputCursor;
  GpuKernelCache cache;
  int32_t flushPeriod;
  int32_t poolCount;
  GpuMemRecord* pool;
  GpuTensorDesc staging[kGpuStagingSlots];
  GpuTensorDesc innerProductSlot;  // the two-stage inner product's intermediate
  GpuTensorDesc outputBuffers[kGpuOutputBufferSlots];
  GpuTensorDesc yuvSource;
  int32_t kernelInstanceCount;
  int32_t nextKernelInstance;
  cl_kernel* kernelInstances;
  GpuBlobName* inputNames;
  GpuBlobName* outputNames;
  GpuTensorDesc* outputDescs;
  PlanarFloatImage* inputStaging;
  float** inputHostBuffers;
  int32_t headerWords[6];
};

using GpuForwardEntry = int32_t (*)(void* params);

struct GpuLayerRecord {
  int32_t index;  // 0x505000 + position among the records read
  void* params;
  int32_t inputCount;
  GpuTensorDesc* inputs;
  int32_t outputCount;
  GpuTensorDesc* outputs;
  int32_t type;
  int32_t flag;
  GpuForwardEntry forward;
};

struct GpuNet {
  int32_t layerCount;
  GpuNetContext* context;
  GpuLayerRecord* layers;
  GpuTensorDesc* inputs;   // all layers' input entries, in order
  GpuTensorDesc* outputs;  // all layers' output entries, in order
  unsigned char* params;   // all layers' parameter blocks, in order
  // Capacities of the four arrays, so that the reader never writes past them.
  int32_t layerCapacity;
  int32_t inputCapacity;
  int32_t outputCapacity;
  size_t paramBytes;
};

struct GpuNetIoEntry {
  uint32_t reserved;
  uint32_t elemType;
  char name[kGpuBlobNameLength];
  int32_t channels;
  int32_t height;
  int32_t width;
  int32_t rowPitch;   // elements per host row
  int32_t planeSize;  // elements per channel plane
  void* data;
};

struct GpuNetIoRecord {
  uint32_t reserved;
  int32_t inputCount;
  int32_t outputCount;
  GpuNetIoEntry inputs[kGpuMaxIoEntries];
  GpuNetIoEntry outputs[kGpuMaxIoEntries];
};
