/*
 * Times OpenCL kernel launches by defining clEnqueueNDRangeKernel in the program itself, in front
 * of the library's function, which it finds with dlsym. WatchLayers swaps the layers' forward
 * entries for a wrapper that publishes the running layer in globals; the replaced launch function
 * reads them and appends to gLaunches, and StopKernelProfile groups that list by layer. The event
 * profile uses the same hook but only collects events, and reads their times at the end. The
 * shared globals have no lock, so watching, running, starting and stopping belong on one thread.
 */
#include "bench/segnet/kernel_profile.h"

#include <CL/cl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "segnet/tensor_planner.h"

namespace segbench {
namespace {

struct Launch {
  std::string kernel;
  int layer;       // the running layer, or -1 between watched layers
  int afterLayer;  // the last watched layer that ran before it
  double milliseconds;
};

// What WatchedForward needs to stand in for a layer: the index to publish and the entry to call
// through to.
struct Watched {
  int index;
  GpuForwardEntry original;
};

// Holds one reference to the event, given up in StopEventProfile after its times are read.
struct Pending {
  std::string kernel;
  cl_event event;
};

bool gProfiling = false;
bool gRecordingEvents = false;
std::vector<Pending> gEvents;
// -1 in both means that no watched layer is running and none has run since the profile started.
int gCurrentLayer = -1, gLastLayer = -1;
std::vector<Launch> gLaunches;
// Keyed by the layer's params pointer, because that is the only thing a forward entry receives to
// tell layers apart. Two watched layers must therefore not share one.
std::map<void*, Watched> gWatched;

int32_t WatchedForward(void* params) {
  const Watched& w = gWatched.at(params);
  gCurrentLayer = w.index;
  const int32_t err = w.original(params);
  // Set on failure too, and kept after the return, so that launches made before the next watched
  // layer can be placed after this one.
  gLastLayer = w.index;
  gCurrentLayer = -1;
  return err;
}

const char* TypeName(int32_t type) {
  static const char* const kNames[] = {"BatchNorm",
                                       "Convolution",
                                       "Dropout",
                                       "Eltwise",
                                       "InnerProduct",
                                       "LRN",
                                       "Pooling",
                                       "ReLU",
                                       "Softmax",
                                       "Deconvolution",
                                       "Input",
                                       "Concat",
                                       "Scale",
                                       "",
                                       "Sigmoid",
                                       "",
                                       "Upsample",
                                       "Slice",
                                       "Normalize",
                                       "Flatten",
                                       "DetectionOutput",
                                       "Reshape",
                                       "Integral",
                                       "PriorBox",
                                       "ChannelShuffle",
                                       "",
                                       "Permute",
                                       "Resize",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "InstanceNorm",
                                       "",
                                       "",
                                       "MVN",
                                       "",
                                       "ConvEltSum",
                                       "OutputConvert",
                                       "Blend"};
  // Types are numbered from 0x5500: 0x5507 gives slot 7, "ReLU", while 0x5528 gives slot 40, one
  // past the table, and so "?".
  const int32_t slot = type - 0x5500;
  return slot >= 0 && slot < static_cast<int32_t>(sizeof kNames / sizeof kNames[0]) ? kNames[slot] : "?";
}

// Joins the types of layers first to last with "+" and adds the last one's first output as
// channels x height x width, such as "Convolution+ReLU -> 16x72x72". The output of a fused pair is
// that of its second layer.
std::string Describe(const GpuNet* net, int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += std::string(i > first ? "+" : "") + TypeName(net->layers[i].type);
  const GpuLayerRecord& l = net->layers[last];
  if (l.outputCount > 0) {
    const GpuTensorDesc& o = l.outputs[0];
    text += " -> " + std::to_string(o.channels) + "x" + std::to_string(o.height) + "x" + std::to_string(o.width);
  }
  return text;
}

}  // namespace

void WatchLayers(GpuNet* net) {
  for (int i = 0; i < net->layerCount; ++i) {
    GpuLayerRecord& l = net->layers[i];
    // An entry that is already wrapped is skipped, so a second call is harmless: recording
    // WatchedForward as its own original would make it call itself without end.
    if (l.forward == nullptr || l.forward == WatchedForward) continue;
    gWatched[l.params] = {i, l.forward};
    l.forward = WatchedForward;
  }
}

void StartKernelProfile() {
  gLaunches.clear();
  gCurrentLayer = gLastLayer = -1;
  gProfiling = true;
}

// Launches between two watched layers belong to the fused pairs between them,
// in order; each pair ends with its convolution kernel.
std::vector<LayerTime> StopKernelProfile(const GpuNet* net) {
  gProfiling = false;
  std::vector<LayerTime> layers;
  // First layer of the fused pair that launches outside watched layers are charged to. It starts
  // at -1, equal to the initial afterLayer, so the first such launch searches from layer 0.
  int pendingPair = -1;
  for (const Launch& launch : gLaunches) {
    int first = launch.layer, last = launch.layer;
    if (launch.layer < 0) {
      // True once a watched layer at or past the pair has run, so the search restarts behind that
      // layer. With pairs at 5 and 7 and afterLayer 4, launches go to 5-6 up to its convolution,
      // then to 7-8; after watched layer 9 the search starts at 10.
      if (pendingPair <= launch.afterLayer) {
        pendingPair = launch.afterLayer + 1;
        while (pendingPair < net->layerCount && !GpuNetFusedPairAt(net, pendingPair)) ++pendingPair;
      }
      first = pendingPair;
      last = pendingPair + 1;
    }
    // Only the newest group is compared, so the result keeps launch order, and a layer that
    // launches again after another one gets a second entry.
    if (layers.empty() || layers.back().first != first) {
      layers.push_back({first, last, Describe(net, first, last), {}, {}, 0});
    }
    layers.back().kernels.push_back(launch.kernel);
    layers.back().kernelMilliseconds.push_back(launch.milliseconds);
    layers.back().milliseconds += launch.milliseconds;
    // Advances after the launch is charged, so a padding kernel and the convolution behind it
    // share one pair, and the next unwatched launch starts the following one.
    if (launch.layer < 0 && launch.kernel.find("Conv") != std::string::npos) pendingPair += 2;
  }
  return layers;
}

// Runs a profile of its own and clears gLaunches, so it must not be called between
// StartKernelProfile and StopKernelProfile, nor while events are recorded, when launches bypass
// the timing. It returns 0 when the kernel can't be built.
double EmptyLaunchMilliseconds(const GpuNet* net) {
  const GpuKernelCache& cache = net->context->cache;
  const char* source = "__kernel void qvEmpty(void) {}";
  cl_int err = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(cache.context, 1, &source, nullptr, &err);
  if (err != CL_SUCCESS) return 0;
  cl_kernel kernel = nullptr;
  if (clBuildProgram(program, 1, &cache.device, "", nullptr, nullptr) == CL_SUCCESS) {
    kernel = clCreateKernel(program, "qvEmpty", &err);
  }
  std::vector<double> times;
  const size_t one = 1;
  StartKernelProfile();
  for (int i = 0; i < 31 && kernel != nullptr; ++i) {
    // Resolves to the timed function at the end of the file, so the empty kernel passes through
    // the same two clFinish calls as a real one.
    clEnqueueNDRangeKernel(cache.queue, kernel, 1, nullptr, &one, &one, 0, nullptr, nullptr);
  }
  // Switched off directly, since StopKernelProfile would look for layers to charge these launches
  // to.
  gProfiling = false;
  for (const Launch& l : gLaunches) times.push_back(l.milliseconds);
  gLaunches.clear();
  if (kernel != nullptr) clReleaseKernel(kernel);
  clReleaseProgram(program);
  if (times.empty()) return 0;
  // The median keeps a slow first launch from counting: of 31 times, index 15 has 15 on either
  // side.
  std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
  return times[times.size() / 2];
}

void StartEventProfile() {
  gEvents.clear();
  gRecordingEvents = true;
}

// Call it once the launches have completed, on a queue created with profiling enabled; OpenCL
// gives no start and end times otherwise.
std::vector<LaunchEvent> StopEventProfile() {
  gRecordingEvents = false;
  std::vector<LaunchEvent> launches;
  for (const Pending& p : gEvents) {
    cl_ulong started = 0, ended = 0;
    clGetEventProfilingInfo(p.event, CL_PROFILING_COMMAND_START, sizeof started, &started, nullptr);
    clGetEventProfilingInfo(p.event, CL_PROFILING_COMMAND_END, sizeof ended, &ended, nullptr);
    clReleaseEvent(p.event);
    // Event times are in nanoseconds: 2,500,000 becomes 2.5 ms.
    launches.push_back({p.kernel, started * 1e-6, ended * 1e-6});
  }
  gEvents.clear();
  return launches;
}

}  // namespace segbench

// Every kernel launch of the program passes here; while profiling, the queue
// is finished around it so that its time is its own; while recording events,
// it runs undisturbed and keeps its event.
extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel,
                                                                  cl_uint dims, const size_t* offset,
                                                                  const size_t* global, const size_t* local,
                                                                  cl_uint waitCount, const cl_event* waitList,
                                                                  cl_event* event) CL_API_SUFFIX__VERSION_1_0 {
  using Enqueue = cl_int (*)(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                             const cl_event*, cl_event*);
  // RTLD_NEXT finds the next definition in the library search order after this one; a call by name
  // would come straight back here. The lookup happens once.
  static const auto real = reinterpret_cast<Enqueue>(dlsym(RTLD_NEXT, "clEnqueueNDRangeKernel"));
  char name[128] = {};
  // A launch whose caller asks for the event itself is not recorded and goes on to the checks
  // below.
  if (segbench::gRecordingEvents && event == nullptr) {
    cl_event own = nullptr;
    const cl_int err = real(queue, kernel, dims, offset, global, local, waitCount, waitList, &own);
    if (err == CL_SUCCESS) {
      // One byte less than the buffer, which is zeroed, so the name stays terminated.
      clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
      segbench::gEvents.push_back({name, own});
    }
    return err;
  }
  if (!segbench::gProfiling) return real(queue, kernel, dims, offset, global, local, waitCount, waitList, event);
  // Earlier work has to drain before the clock starts, or its remaining time would be added to
  // this kernel; the second clFinish holds the clock until this kernel is done.
  clFinish(queue);
  const auto start = std::chrono::steady_clock::now();
  const cl_int err = real(queue, kernel, dims, offset, global, local, waitCount, waitList, event);
  clFinish(queue);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
  segbench::gLaunches.push_back({name, segbench::gCurrentLayer, segbench::gLastLayer, took.count()});
  return err;
}
