// Tensor planning: walking the layers in order, each output tensor gets an
// allocation id, and an id is given back once the last layer reading its
// tensor is planned, so tensors with disjoint lifetimes share one pooled GPU
// image. The planner also checks output shapes, sets host pitches, counts the
// kernel launches of a run, registers the network outputs and creates the
// pooled images, the half-precision staging images and the output buffers.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

struct AllocSlot {
  int32_t inUse;
  int32_t rank;
  int32_t allocId;
  int32_t height, width, channels;  // capacity over every tensor that used it
  AllocSlot* next;
};

// The slot list of one planning call.
struct AllocPlan {
  AllocSlot* head = nullptr;
  AllocSlot* tail = nullptr;
  int32_t slotCount = 0;
  int32_t lastId = 0;
};

// Allocation ids live in 8 bits of the packed id.
constexpr int32_t kGpuMaxAllocIds = 255;
// Launches of one run, the size of a network's kernel-instance table (the
// built-in networks need about a thousand).
constexpr int32_t kGpuMaxKernelInstances = 1 << 16;
// Device memory the plan of one network may take (its pooled images, staging
// images and output buffers), so that a small description cannot claim
// gigabytes. The built-in networks take under 15 MiB.
constexpr int64_t kGpuPlanBudgetBytes = int64_t{256} << 20;

// Gives the tensor an allocation id (written into bits 12-19 of its packed id).
// 0, or kGpuErrBadNetwork when no slot can be had (more than 255 ids included).
int32_t GpuNetAssignAllocIds(GpuTensorDesc* tensor, AllocPlan* plan);
// Frees the slot of an id; `missing` when no slot has it.
int32_t GpuNetReleaseAllocId(AllocPlan* plan, uint32_t allocId, int32_t missing);
void GpuNetFreeAllocPlan(AllocPlan* plan);

// Whether a convolution of this configuration runs fused with a following ReLU.
bool GpuConvFusable(int32_t kernelH, int32_t kernelW, int32_t strideH, int32_t strideW, int32_t dilationH,
                    int32_t dilationW);
// Whether layer i is a fusable convolution followed by a ReLU.
bool GpuNetFusedPairAt(const GpuNet* net, int32_t i);

// 0, kGpuErrBadNetwork, kGpuErrLayerType, kGpuErrNoAllocSlot or kGpuErrGpuMemory
// (also for a plan beyond kGpuPlanBudgetBytes, before any object is made).
int32_t GpuNetAllocTensors(GpuNet* net);
