// Network creation, runs, network sets and the shared kernel cache on the
// OpenCL device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "segnet/forward_table.h"
#include "segnet/gpu_net.h"
#include "segnet/gpu_records.h"
#include "segnet/kernel_cache.h"
#include "segnet/kernel_slots.h"
#include "segnet/kernel_table.h"
#include "segnet/layer_kernels.h"
#include "segnet/layer_params.h"
#include "support/segnet_nets.h"

using netdesc::NetDescWriter;
using netdesc::Shape;
using segtest::Entry;
using segtest::InputDesc;
using segtest::NetData;
using segtest::NetGuard;

namespace {

// Input "data" (3 x 6 x 10, interleaved bytes, layout 2) read back as "out".
NetDescWriter InputOnly(int32_t height = 6, int32_t width = 10) {
  // One blob is both input and output, so a run returns just what the Input layer wrote.
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, height, width}, netdesc::kClassOutput);
  w.Input(data);
  w.NameInput(data, "data");
  w.NameOutput(data, "out");
  return w;
}

// 37 is odd, so the bytes repeat only after 256 elements and a swapped channel or row shows up.
// Seed 1 starts 11, 48, 85; seed 2 differs from it by 11, modulo 256, at each position.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + static_cast<size_t>(seed) * 11) & 0xFF);
  return v;
}

// Planes of byte - mean in stored byte order, as the Input layer gives them.
std::vector<float> Reference(const std::vector<uint8_t>& pixels, int32_t channels, int32_t height, int32_t width,
                             float mean) {
  std::vector<float> out(pixels.size());
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t i = 0; i < height * width; ++i) {
      // Turns interleaved pixels into planes. For 3 x 6 x 10, channel 2 of pixel 1 is read from 1
      // * 3 + 2 = 5 and written to 2 * 60 + 1 = 121.
      out[static_cast<size_t>(c * height * width + i)] =
          static_cast<float>(pixels[static_cast<size_t>(i * channels + c)]) - mean;
    }
  }
  return out;
}

// Takes the address of the network pointer because a failed run can release the network and null
// the pointer.
int32_t RunOnce(GpuNet** net, std::vector<uint8_t>& pixels, std::vector<float>& result, int32_t height = 6,
                int32_t width = 10) {
  GpuNetIoEntry in = Entry("data", kGpuElemU8, 3, height, width, pixels.data());
  // Filled before result.data() is taken, as assign may move the storage. With mean 0 no byte
  // gives -1, so an element the run did not write stands out.
  result.assign(static_cast<size_t>(3 * height * width), -1.0f);
  GpuNetIoEntry out = Entry("out", kGpuElemF32, 3, height, width, result.data());
  return GpuNetRun(1, &in, net, 1, &out);
}

TEST(GpuNet, InputNetworkMatchesCpuReference) {
  const NetData net(InputOnly());
  const float means[3] = {128.0f, 128.0f, 128.0f};
  NetGuard g;
  // The two switches turn mean subtraction on and scaling off. A byte minus 128 is exact in single
  // precision, which is why the results can be compared with plain equality.
  ASSERT_EQ(net.Create({InputDesc("data", 2, 1, 0, means)}, &g.net), kGpuOk);
  std::vector<uint8_t> pixels = Pattern(3 * 6 * 10, 1);
  std::vector<float> result;
  ASSERT_EQ(RunOnce(&g.net, pixels, result), kGpuOk);
  EXPECT_EQ(result, Reference(pixels, 3, 6, 10, 128.0f));
  EXPECT_EQ(g.net->context->runCount, 1);
}

TEST(GpuNet, SecondRunCreatesNoKernelAndAcquiresNoMemory) {
  const NetData net(InputOnly(4, 8));
  NetGuard g;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &g.net), kGpuOk);
  std::vector<uint8_t> first = Pattern(3 * 4 * 8, 1), second = Pattern(3 * 4 * 8, 2);
  std::vector<float> result;
  ASSERT_EQ(RunOnce(&g.net, first, result, 4, 8), kGpuOk);
  EXPECT_EQ(result, Reference(first, 3, 4, 8, 0.0f));

  GpuNetContext* ctx = g.net->context;
  // A copy of the handles, not a pointer to the table, so that a kernel replaced by the second run
  // is noticed.
  const std::vector<cl_kernel> kernels(ctx->kernelInstances, ctx->kernelInstances + ctx->kernelInstanceCount);
  // A pool that fits nothing: any acquisition of the second run would fail.
  for (int32_t i = 0; i < ctx->poolCount; ++i) {
    // Only the fields used for selection change; the memory objects stay, so tensors that already
    // refer to these records go on working.
    ctx->pool[i].allocId = 0;
    ctx->pool[i].sliceCapacity = ctx->pool[i].widthCapacity = ctx->pool[i].heightCapacity = 0;
  }
  // Other pixels than in the first run, so a stale result left in the output cannot pass.
  ASSERT_EQ(RunOnce(&g.net, second, result, 4, 8), kGpuOk);
  EXPECT_EQ(result, Reference(second, 3, 4, 8, 0.0f));
  EXPECT_EQ(std::vector<cl_kernel>(ctx->kernelInstances, ctx->kernelInstances + ctx->kernelInstanceCount), kernels);
  EXPECT_EQ(ctx->runCount, 2);
}

TEST(GpuNet, CreateReleaseCreateBuildsTheCacheTwice) {
  const NetData net(InputOnly());
  // The build counter runs on across tests, so it is compared with its value at the start.
  const int32_t builds = GpuRuntimeCacheBuilds();
  GpuNet* a = nullptr;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &a), kGpuOk);
  GpuNetRelease(&a);
  EXPECT_EQ(a, nullptr);
  // Holds only if no other test in the process has left a network alive. With the last user gone
  // the cache goes too, which is what forces the second build.
  EXPECT_EQ(GpuRuntimeUserCount(), 0);
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &a), kGpuOk);
  GpuNetRelease(&a);
  EXPECT_EQ(GpuRuntimeCacheBuilds(), builds + 2);
}

TEST(GpuNet, TwoNetworksShareOneCacheThatOutlivesTheFirst) {
  const NetData net(InputOnly());
  const int32_t builds = GpuRuntimeCacheBuilds();
  NetGuard a, b;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &a.net), kGpuOk);
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &b.net), kGpuOk);
  EXPECT_EQ(GpuRuntimeCacheBuilds(), builds + 1);
  EXPECT_EQ(GpuRuntimeUserCount(), 2);
  // Each context has its own cache struct, but the CL handles in it are the same objects.
  EXPECT_EQ(a.net->context->cache.context, b.net->context->cache.context);
  EXPECT_EQ(a.net->context->cache.queue, b.net->context->cache.queue);
  // The first owner goes while the second still needs the queue and kernels; the run below would
  // fail if this release tore the shared objects down. It also nulls a.net, so the guard has
  // nothing left to release.
  GpuNetRelease(&a.net);
  std::vector<uint8_t> pixels = Pattern(3 * 6 * 10, 3);
  std::vector<float> result;
  ASSERT_EQ(RunOnce(&b.net, pixels, result), kGpuOk);
  EXPECT_EQ(result, Reference(pixels, 3, 6, 10, 0.0f));
}

// Input then ReLU, 3 x 4 x 8.
NetDescWriter InputThenRelu() {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 8});
  const auto out = w.AddBlob({3, 3, 4, 8}, netdesc::kClassOutput);
  w.Input(data);
  w.ReLU(0, data, out);
  w.NameInput(data, "data");
  w.NameOutput(out, "out");
  return w;
}

// A slot counts as filled only with both handles set; a program without its kernel cannot be
// launched.
bool HasSlot(const GpuKernelSlot& s) { return s.program != nullptr && s.kernel != nullptr; }

// A network gets the programs of its own layers' families only, in its own
// precision; what one network had built, the next one finds in the cache.
TEST(GpuNet, CreationBuildsOnlyTheProgramsTheLayersNeed) {
  const NetData net(InputThenRelu());
  NetGuard first;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &first.net), kGpuOk);
  // A reference into the first network's context, so first has to stay alive through the
  // comparisons with the later networks.
  const GpuKernelCache& a = first.net->context->cache;
  EXPECT_TRUE(HasSlot(a.floatSlots[kSlotReluImg]));
  EXPECT_TRUE(HasSlot(a.floatSlots[kSlotSubMean]));
  // The absence checks need a cache that no earlier network has filled: a convolution network
  // still alive from another test would make them fail.
  EXPECT_FALSE(HasSlot(a.floatSlots[kSlotConv3x3S1]));
  EXPECT_FALSE(HasSlot(a.floatSlots[kSlotFloat2Half]));
  for (const GpuKernelSlot& s : a.halfSlots) EXPECT_FALSE(HasSlot(s));

  // Taken after the first creation, so that the second must add nothing and the half-precision one
  // at most two.
  const int32_t builds = GpuKernelCacheProgramBuilds();
  NetGuard second;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &second.net), kGpuOk);
  EXPECT_EQ(GpuKernelCacheProgramBuilds(), builds);
  EXPECT_EQ(second.net->context->cache.floatSlots[kSlotReluImg].program, a.floatSlots[kSlotReluImg].program);

  // Half precision adds the half programs of the same families and the
  // precision conversions, in at most two builds (one per precision).
  NetGuard half;
  // The last argument asks for half precision.
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &half.net, 1), kGpuOk);
  const GpuKernelCache& h = half.net->context->cache;
  EXPECT_TRUE(HasSlot(h.halfSlots[kSlotReluImg]));
  EXPECT_TRUE(HasSlot(h.halfSlots[kSlotFloat2Half]));
  EXPECT_TRUE(HasSlot(h.floatSlots[kSlotReluImg]));
  EXPECT_FALSE(HasSlot(h.halfSlots[kSlotConv3x3S1]));
  EXPECT_LE(GpuKernelCacheProgramBuilds(), builds + 2);

  std::vector<float> result(3 * 4 * 8, -1.0f);
  std::vector<uint8_t> pixels = Pattern(3 * 4 * 8, 5);
  GpuNetIoEntry in = Entry("data", kGpuElemU8, 3, 4, 8, pixels.data());
  GpuNetIoEntry out = Entry("out", kGpuElemF32, 3, 4, 8, result.data());
  ASSERT_EQ(GpuNetRun(1, &in, &half.net, 1, &out), kGpuOk);
  // Plain bytes are never negative, so the ReLU passes them through, and whole numbers up to 2048
  // are exact in half precision; the reference therefore holds without a tolerance.
  EXPECT_EQ(result, Reference(pixels, 3, 4, 8, 0.0f));
}

// Every kernel family builds in one program with every other (their helper
// names do not clash), in both precisions, and every slot with a binary then
// holds its kernel.
TEST(KernelCache, AllFamiliesBuildAsOneProgram) {
  // A cache of its own, outside the shared one of the networks, so its slots start empty and it
  // has to be released by hand.
  GpuKernelCache cache;
  ASSERT_EQ(GpuKernelCacheCreate(&cache), CL_SUCCESS);
  ASSERT_LE(kGpuKernelFamilyCount, 64);
  const int32_t builds = GpuKernelCacheProgramBuilds();
  const GpuSlotSet all = GpuSlotSet().set();
  EXPECT_EQ(GpuKernelCacheBuildSlots(&cache, all, false), CL_SUCCESS);
  EXPECT_EQ(GpuKernelCacheBuildSlots(&cache, all, true), CL_SUCCESS);
  EXPECT_EQ(GpuKernelCacheBuildSlots(&cache, all, false), CL_SUCCESS);  // nothing left to build
  EXPECT_EQ(GpuKernelCacheProgramBuilds(), builds + 2);
  const GpuKernelSlotEntry* table = GpuKernelSlotTable();
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    // Compared in both directions: a slot with a binary must have its kernel, and a slot without
    // one must stay empty although the build asked for it and returned success.
    EXPECT_EQ(HasSlot(cache.floatSlots[s]), table[s].floatBinary.data != nullptr) << table[s].name;
    EXPECT_EQ(HasSlot(cache.halfSlots[s]), table[s].halfBinary.data != nullptr) << table[s].name;
  }
  GpuKernelCacheRelease(&cache);
}

// A family's first program holds only the kernels asked for; the next
// request for more of it builds all the rest, and then nothing is left.
TEST(KernelCache, AFamilyIsBuiltAtMostTwice) {
  GpuKernelCache cache;
  ASSERT_EQ(GpuKernelCacheCreate(&cache), CL_SUCCESS);
  const int32_t builds = GpuKernelCacheProgramBuilds();
  // Two kernels of different families in one request end up in one shared program, as the equal
  // handles below show, and their siblings stay out.
  ASSERT_EQ(GpuKernelCacheBuildSlots(&cache, GpuSlotSet().set(kSlotConv3x3S1).set(kSlotReluImg), false), CL_SUCCESS);
  EXPECT_TRUE(HasSlot(cache.floatSlots[kSlotConv3x3S1]));
  EXPECT_TRUE(HasSlot(cache.floatSlots[kSlotReluImg]));
  EXPECT_EQ(cache.floatSlots[kSlotConv3x3S1].program, cache.floatSlots[kSlotReluImg].program);
  EXPECT_FALSE(HasSlot(cache.floatSlots[kSlotConv1x1S1]));
  EXPECT_FALSE(HasSlot(cache.floatSlots[kSlotReluVec]));
  EXPECT_FALSE(HasSlot(cache.halfSlots[kSlotConv3x3S1]));
  cl_kernel stripped = nullptr;
  cl_int err = CL_SUCCESS;
  // Asks the program itself: an empty slot would not prove that the kernel was left out, only that
  // nobody created it. Should the call succeed after all, the kernel is released below.
  stripped = clCreateKernel(cache.floatSlots[kSlotConv3x3S1].program, "mcConv1x1S1", &err);
  EXPECT_NE(err, CL_SUCCESS);  // left out of the program
  if (stripped != nullptr) clReleaseKernel(stripped);

  // One more convolution kernel is enough to bring in the rest of its family, which the loop
  // checks slot by slot.
  ASSERT_EQ(GpuKernelCacheBuildSlots(&cache, GpuSlotSet().set(kSlotConv1x1S1), false), CL_SUCCESS);
  const GpuKernelSlotEntry* table = GpuKernelSlotTable();
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    if (table[s].family == table[kSlotConv3x3S1].family) {
      EXPECT_TRUE(HasSlot(cache.floatSlots[s])) << table[s].name;
    }
  }
  // Completing one family does not complete another: the ReLU family is still at its first,
  // partial build.
  EXPECT_FALSE(HasSlot(cache.floatSlots[kSlotReluVec]));
  // The 5x5 kernel came with the second convolution build and the ReLU one with the first program,
  // so this request finds both and the count stays at two.
  EXPECT_EQ(GpuKernelCacheBuildSlots(&cache, GpuSlotSet().set(kSlotConv5x5S1).set(kSlotReluImg), false), CL_SUCCESS);
  EXPECT_EQ(GpuKernelCacheProgramBuilds(), builds + 2);
  GpuKernelCacheRelease(&cache);
}

// A convolution's network gets the kernels its window can choose and the
// padding it pads with; followed by a ReLU, the fused kernels instead.
TEST(GpuNet, AConvolutionGetsTheKernelsOfItsWindow) {
  for (const bool relu : {false, true}) {
    SCOPED_TRACE(relu ? "with a ReLU" : "alone");
    NetDescWriter w;
    const auto data = w.AddBlob({3, 3, 6, 8});
    // With a ReLU behind it the convolution's result is an inner blob; alone it is the network's
    // output and needs the output class to be read back.
    const auto conv = w.AddBlob({3, 4, 6, 8}, relu ? netdesc::kClassPlain : netdesc::kClassOutput);
    w.Input(data);
    netdesc::ConvSpec c;
    c.kernelH = c.kernelW = 3;
    // One pixel on each side keeps the size under a 3 x 3 window: 6 + 2 - 3 + 1 = 6 rows, and
    // likewise 8 columns.
    c.padTop = c.padBottom = c.padLeft = c.padRight = 1;
    c.padEnabled = 1;
    c.biasTerm = 1;
    // 4 outputs x 3 inputs x 9 window positions give 108 weights, followed by one bias per output.
    w.Convolution(c, data, conv, {std::vector<float>(4 * 3 * 9, 0.1f), std::vector<float>(4, 0.0f)});
    auto out = conv;
    if (relu) {
      out = w.AddBlob({3, 4, 6, 8}, netdesc::kClassOutput);
      w.ReLU(0, conv, out);
    }
    w.NameInput(data, "data");
    w.NameOutput(out, "out");
    const NetData net(w);
    // Declared inside the loop, so the network of the first pass is gone before the second.
    // Otherwise the shared cache would still hold the unfused kernels and the checks for their
    // absence would fail.
    NetGuard g;
    ASSERT_EQ(net.Create({InputDesc("data", 2)}, &g.net), kGpuOk);
    const GpuKernelCache& k = g.net->context->cache;
    EXPECT_EQ(HasSlot(k.floatSlots[kSlotConv3x3S1]), !relu);
    EXPECT_EQ(HasSlot(k.floatSlots[kSlotConv3x3S1DW]), !relu);
    EXPECT_EQ(HasSlot(k.floatSlots[kSlotConvBSR3x3S1]), relu);
    EXPECT_EQ(HasSlot(k.floatSlots[kSlotConvBSR3x3S1DW]), relu);
    EXPECT_TRUE(HasSlot(k.floatSlots[kSlotAddConstPad]));
    EXPECT_FALSE(HasSlot(k.floatSlots[kSlotAddEdgePad]));
    EXPECT_FALSE(HasSlot(k.floatSlots[kSlotConv1x1S1]));
    std::vector<uint8_t> pixels = Pattern(3 * 6 * 8, 2);
    std::vector<float> result(4 * 6 * 8);
    GpuNetIoEntry in = Entry("data", kGpuElemU8, 3, 6, 8, pixels.data());
    GpuNetIoEntry o = Entry("out", kGpuElemF32, 4, 6, 8, result.data());
    // Only the return code is checked here: it shows that the selected kernels suffice for a run,
    // not that the values are right.
    EXPECT_EQ(GpuNetRun(1, &in, &g.net, 1, &o), kGpuOk);
  }
}

// Every layer type that launches kernels names families that exist.
TEST(LayerFamilies, EveryLaunchingTypeHasFamilies) {
  const GpuForwardEntry* table = GpuLayerForwardTable();
  for (int slot = 0; slot < kLayerForwardSlots; ++slot) {
    const int32_t type = kLayerTypeBase + slot;
    // Detection output is exempt because it launches no kernels of its own, and empty table
    // entries have no type to check.
    if (table[slot] == nullptr || type == kLayerDetectionOutput) continue;
    EXPECT_NE(GpuLayerKernelFamilies(type), 0u) << std::hex << type;
  }
  EXPECT_EQ(GpuLayerKernelFamilies(kLayerDetectionOutput), 0u);
  EXPECT_EQ(GpuKernelFamilyIndex("no_such_family"), -1);
}

TEST(GpuNet, FirstLayerThatIsNotInputLeavesTheNetworkUsable) {
  NetDescWriter w;
  const auto in = w.AddBlob({3, 2, 4, 4}, netdesc::kClassOutput);
  const auto out = w.AddBlob({3, 2, 4, 4}, netdesc::kClassOutput);
  w.Sigmoid(in, out);
  w.NameInput(in, "data");
  w.NameOutput(out, "out");
  const NetData net(w);
  NetGuard g;
  // Creation accepts a network that starts with a Sigmoid; the run is what refuses it.
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &g.net), kGpuOk);
  std::vector<uint8_t> pixels(32);
  std::vector<float> result;
  GpuNetIoEntry e = Entry("data", kGpuElemU8, 2, 4, 4, pixels.data());
  EXPECT_EQ(GpuNetRun(1, &e, &g.net, 0, nullptr), kGpuErrFirstLayer);
  // Unlike the failures in the next tests, this one leaves the caller's pointer and the network in
  // place.
  EXPECT_NE(g.net, nullptr);
}

TEST(GpuNet, RunFailuresReleaseTheNetwork) {
  struct Case {
    const char* inputName;
    int32_t outputCount;
    int32_t code;
  };
  const Case cases[] = {
      {"nope", 1, kGpuErrNoHostInput},  // no host entry matches the layer's blob
      {"data", 0, kGpuErrOutputs},      // fewer outputs than the network has
  };
  const NetData net(InputOnly());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputName);
    GpuNetRecord record{};
    record.inputCount = 1;
    record.inputs[0] = InputDesc("data", 2);
    record.desc = net.desc.data();
    record.descWords = static_cast<int32_t>(net.desc.size());
    // The record only points at the description and weights, so net must outlive the call that
    // creates the set.
    record.weights = reinterpret_cast<const float*>(net.weights.data());
    record.weightBytes = static_cast<uint32_t>(net.weights.size());
    GpuNet** set = GpuNetSetCreate(1, &record);
    ASSERT_NE(set, nullptr);
    std::vector<uint8_t> pixels(3 * 6 * 10);
    std::vector<float> result(3 * 6 * 10);
    GpuNetIoRecord io{};
    io.inputCount = 1;
    io.outputCount = c.outputCount;
    io.inputs[0] = Entry(c.inputName, kGpuElemU8, 3, 6, 10, pixels.data());
    io.outputs[0] = Entry("out", kGpuElemF32, 3, 6, 10, result.data());
    // A failing run releases the network and nulls its entry in the set. The next run then finds
    // an empty entry and reports a bad argument instead of using it.
    EXPECT_EQ(GpuNetSetRun(set, 1, &io), c.code);
    EXPECT_EQ(set[0], nullptr);
    EXPECT_EQ(GpuNetSetRun(set, 1, &io), kGpuErrSetArgument);
    // The array itself still has to be given back, and its null entry must be tolerated.
    GpuNetSetDestroy(1, set);
  }
  EXPECT_EQ(GpuRuntimeUserCount(), 0);
}

TEST(GpuNet, LayerWithoutRunSupportStopsTheRun) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
  const auto out = w.AddBlob({3, 3, 4, 4}, netdesc::kClassOutput);
  w.Input(data);
  w.Sigmoid(data, out);
  w.NameInput(data, "data");
  w.NameOutput(out, "out");
  const NetData net(w);
  GpuNet* g = nullptr;
  ASSERT_EQ(net.Create({InputDesc("data", 2)}, &g), kGpuOk);
  // Layer 0 is the Input layer, layer 1 the Sigmoid. The pointer is cleared after creation so that
  // creation itself succeeds and the run is what meets the gap.
  g->layers[1].forward = nullptr;  // as for a type whose table slot has no entry
  std::vector<uint8_t> pixels(48);
  GpuNetIoEntry e = Entry("data", kGpuElemU8, 3, 4, 4, pixels.data());
  // No outputs are passed although the network has one, yet the code is that of the layer: the run
  // stops there before it looks at the outputs.
  EXPECT_EQ(GpuNetRun(1, &e, &g, 0, nullptr), kGpuErrLayerType);
  EXPECT_EQ(g, nullptr);
}

TEST(GpuNetSet, ABadSecondNetworkReleasesTheFirst) {
  const NetData good(InputOnly());
  // A copy, so that the first record keeps a valid description.
  std::vector<float> broken = good.desc;
  broken[5] = 1.0f;  // header word 5 must be 0
  GpuNetRecord records[2] = {};
  for (GpuNetRecord& r : records) {
    r.inputCount = 1;
    r.inputs[0] = InputDesc("data", 2);
    r.weights = reinterpret_cast<const float*>(good.weights.data());
    r.weightBytes = static_cast<uint32_t>(good.weights.size());
  }
  records[0].desc = good.desc.data();
  records[0].descWords = static_cast<int32_t>(good.desc.size());
  records[1].desc = broken.data();
  records[1].descWords = static_cast<int32_t>(broken.size());
  // Compared again after the failed call: the first network was already created and must not
  // remain as a user of the cache.
  const int32_t users = GpuRuntimeUserCount();
  EXPECT_EQ(GpuNetSetCreate(2, records), nullptr);
  EXPECT_EQ(GpuRuntimeUserCount(), users);
  EXPECT_EQ(GpuNetSetCreate(2, nullptr), nullptr);
  GpuNetSetDestroy(2, nullptr);
  // The array is handed over to GpuNetSetDestroy, so it comes from the C heap and is not freed
  // here; a count of 0 means that no entry is visited.
  auto** empty = static_cast<GpuNet**>(std::calloc(1, sizeof(GpuNet*)));
  GpuNetSetDestroy(0, empty);
}

}  // namespace
