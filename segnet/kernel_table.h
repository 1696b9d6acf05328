// The library's 480-slot kernel table (40 groups of 12). A slot names one
// kernel; its "program binaries" are the OpenCL C source of the kernel family
// that defines the kernel (segnet/kernels/<family>.cl, embedded at build time),
// for the float build and, where the slot has a half variant, the half build.
#pragma once

#include <cstddef>

#include "segnet/gpu_records.h"

constexpr size_t kGpuKernelTextLength = 120;

struct GpuProgramBinary {
  const char* data;  // null when the slot has no program
  size_t size;
};

struct GpuKernelSlotEntry {
  char name[kGpuKernelTextLength];
  char floatLabel[kGpuKernelTextLength];
  char halfLabel[kGpuKernelTextLength];
  GpuProgramBinary floatBinary;
  GpuProgramBinary halfBinary;
  int family;  // index into the embedded family sources, -1 without a program
};

// The whole table, built once on first use (thread-safe).
const GpuKernelSlotEntry* GpuKernelSlotTable();

// Build options of the float and half programs. The half programs of a device
// without cl_khr_fp16 store halves but compute in float.
extern const char kGpuFloatBuildOptions[];
extern const char kGpuHalfBuildOptions[];
extern const char kGpuHalfStorageBuildOptions[];

// Embedded kernel families (generated at build time from segnet/kernels/*.cl).
struct GpuKernelFamilySource {
  const char* name;
  const char* text;
  size_t size;
};
struct GpuKernelDefinition {
  const char* kernel;
  int family;
};
extern const GpuKernelFamilySource kGpuKernelFamilies[];
extern const int kGpuKernelFamilyCount;
extern const GpuKernelDefinition kGpuKernelDefinitions[];
extern const int kGpuKernelDefinitionCount;
