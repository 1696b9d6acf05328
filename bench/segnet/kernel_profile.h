// Per-layer time of a network run on the OpenCL device: every kernel launch
// of the program is timed (the queue is finished before and after it) and
// charged to the layer that made it; and, for an undisturbed run, the events
// of its launches.
#pragma once

#include <string>
#include <vector>

#include "segnet/gpu_records.h"

namespace segbench {

struct LayerTime {
  int first = 0, last = 0;  // layer indices (a fused convolution and its ReLU are one launch)
  std::string description;  // layer types and output shape
  std::vector<std::string> kernels;
  std::vector<double> kernelMilliseconds;  // of each launch of `kernels`
  double milliseconds = 0;
};

// Makes the layers of `net` report which of them is running; call before the
// runs to be profiled.
void WatchLayers(GpuNet* net);

// Times the kernel launches until StopKernelProfile, which returns them per layer.
void StartKernelProfile();
std::vector<LayerTime> StopKernelProfile(const GpuNet* net);

// One launch of an undisturbed run, as the queue's profiling saw it
// (milliseconds on the device clock).
struct LaunchEvent {
  std::string kernel;
  double started, ended;
};

// Records the events of the kernel launches until StopEventProfile, without
// waiting on the queue.
void StartEventProfile();
std::vector<LaunchEvent> StopEventProfile();

// The time the same measurement gives an empty kernel on the network's queue:
// the share of each launch's time that is the synchronisation around it.
double EmptyLaunchMilliseconds(const GpuNet* net);

}  // namespace segbench
