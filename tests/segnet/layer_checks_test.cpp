// The checks of the layers beyond the convolution family, on the host: every
// refusal returns its code before anything is launched. The context has one
// kernel-instance slot and no programs, so a call that passes its checks
// reaches the launch and stops there with CL_INVALID_PROGRAM.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/layer_params.h"
#include "segnet/layers/blend_layer.h"
#include "segnet/layers/channel_affine_layers.h"
#include "segnet/layers/concat_slice_layers.h"
#include "segnet/layers/detection_layers.h"
#include "segnet/layers/eltwise_layer.h"
#include "segnet/layers/lrn_layer.h"
#include "segnet/layers/normalization_layers.h"
#include "segnet/layers/resize_layer.h"
#include "segnet/layers/shape_layers.h"
#include "segnet/layers/small_layers.h"
#include "segnet/layers/softmax_layer.h"

namespace {

// Stands for a call that got through its own checks. It comes from the launch and not from a
// layer, so a case expecting it fails if a check turns too strict.
constexpr int32_t kLaunched = CL_INVALID_PROGRAM;

// Shared state for calls made without a device. GoogleTest builds a new fixture for each test, so
// the context and records start afresh, and tensors may point into records_ for as long as the
// test runs.
class LayerChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.kernelInstanceCount = 1;
    ctx_.kernelInstances = &instance_;
    // Each record uses its own address as its handle. The handles are therefore non-null and
    // differ from one another, which is enough for checks on missing or shared memory, but they
    // are no OpenCL objects.
    for (GpuMemRecord& r : records_) r.mem = reinterpret_cast<cl_mem>(&r);
  }
  // A tensor bound to memory record `record` (0 .. 3).
  GpuTensorDesc T(int32_t rank, int32_t c, int32_t h, int32_t w, int record = 0) {
    // Rows are padded to whole texels of 4: a width of 5 gives a pitch of 8, and with 4 rows a
    // slice pitch of 32.
    const int32_t pitch = (w + 3) & ~3;
    // The descriptor stores height, width and then channels, unlike the c, h, w order of the
    // parameters. Tensors made without a record number share record 0, so an output that must not
    // alias its input needs another one.
    return GpuTensorDesc{rank, 0, h, w, c, pitch, pitch * h, &records_[record]};
  }
  // The count is what the checks look at; the handle just has to be non-null. Buffer(0) is thus a
  // bound buffer without values, while a value-initialised GpuFloatBuffer has no handle either.
  GpuFloatBuffer Buffer(int32_t count) { return GpuFloatBuffer{0, count, reinterpret_cast<cl_mem>(this), 0}; }

  struct Case {
    std::string what;
    std::function<int32_t()> call;
    int32_t code;
  };
  // Runs the calls in order on one context. The lambdas capture the test's locals by reference,
  // which holds because they are called before the test body ends.
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(c.call(), c.code) << c.what;
      // Checked after each call, also after those that reach the launch: a failed launch must not
      // use up the instance slot, or the cases after it would start from another state.
      EXPECT_EQ(ctx_.nextKernelInstance, 0) << c.what;
    }
  }

  GpuNetContext ctx_{};
  cl_kernel instance_ = nullptr;
  GpuMemRecord records_[4]{};
};

TEST_F(LayerChecks, ChannelLayers) {
  // Three channels ask for three factors, while the vector asks for one per value, ten here. The
  // outputs sit on record 1 so that they are not taken for in-place calls.
  const GpuTensorDesc in = T(3, 3, 4, 5), out = T(3, 3, 4, 5, 1), vec = T(1, 1, 1, 10), vecOut = T(1, 1, 1, 10, 1);
  const GpuFloatBuffer three = Buffer(3), four = Buffer(4), ten = Buffer(10), none{};
  // The first field is the window and the last chooses between across channels (0) and within a
  // channel (1), as the cases below use them. Windows 9 and 0 are refused and 5 is accepted.
  const LrnSettings wide{9, 1.0f, 0.75f, 1}, empty{0, 1.0f, 0.75f, 0}, within{5, 1.0f, 0.75f, 1};
  Expect({
      {"BatchNorm of 3 channels with 4 factors", [&] { return RunBatchNormLayer(&ctx_, 0, &in, &four, &three, &out); },
       kBatchNormShape},
      {"BatchNorm without its arrays", [&] { return RunBatchNormLayer(&ctx_, 0, &in, &none, &three, &out); },
       kBatchNormMissing},
      {"BatchNorm of a vector", [&] { return RunBatchNormLayer(&ctx_, 0, &vec, &ten, &ten, &vecOut); }, kLaunched},
      {"Scale in place", [&] { return RunScaleLayer(&ctx_, 0, &in, &three, &three, &in); }, kScaleMissing},
      {"Scale with 4 biases", [&] { return RunScaleLayer(&ctx_, 0, &in, &three, &four, &out); }, kScaleShape},
      {"LRN within a 9 x 9 window", [&] { return RunLRNLayer(&ctx_, 0, 0, &in, &wide, &out); }, kLrnWindow},
      {"LRN across no channels", [&] { return RunLRNLayer(&ctx_, 0, 0, &in, &empty, &out); }, kLrnWindow},
      // A window the kernels have proceeds to its temporary, which this
      // context has no pool for.
      {"LRN within a 5 x 5 window", [&] { return RunLRNLayer(&ctx_, 0, 0, &in, &within, &out); }, kGpuErrGpuMemory},
  });
}

TEST_F(LayerChecks, SmallLayersAndSoftmax) {
  const GpuTensorDesc in = T(3, 3, 4, 5), out = T(3, 3, 4, 5, 1), plane = T(2, 1, 4, 5), planeOut = T(2, 1, 4, 5, 1);
  GpuTensorDesc wider = out;
  // A width of 5 has a pitch of 8, so 12 differs although the sizes agree.
  wider.rowPitch = 12;  // equal sizes, another row pitch: not the same shape
  GpuTensorDesc otherId = out;
  // The packed id takes no part in the shape comparison, as the next expectation shows.
  otherId.packedId = 0x123;
  EXPECT_TRUE(TensorDescSameShape(&in, &otherId));
  EXPECT_FALSE(TensorDescSameShape(&in, &wider));
  // From a 4 x 5 plane, 12 x 15 is an enlargement by 3 and 8 x 10 one by 2. The two sizes let a
  // case fail on its factor or on its scales separately.
  const GpuTensorDesc big = T(3, 3, 12, 15, 1), upsampled = T(3, 3, 8, 10, 1);
  const GpuFloatBuffer scales = Buffer(1), noScales = Buffer(0);
  // A softmax code holds the rank in its high byte and the axis inside that rank in its low byte:
  // 769 is 0x301, rank 3 and axis 1, so a rank-2 tensor is refused. Factor 3 passes CheckUpsample,
  // since the sizes match, and is refused by RunUpsampleLayer.
  Expect({
      {"Sigmoid in place", [&] { return RunSigmoidLayer(&ctx_, 0, &in, &in); }, kSigmoidMissing},
      {"Sigmoid", [&] { return RunSigmoidLayer(&ctx_, 0, &in, &out); }, kLaunched},
      {"Softmax code 769 on a rank-2 tensor", [&] { return RunSoftmaxLayer(&ctx_, 769, &plane, &planeOut); },
       kSoftmaxShape},
      {"Softmax code 0x303", [&] { return RunSoftmaxLayer(&ctx_, 0x303, &in, &out); }, kSoftmaxShape},
      {"Softmax into another row pitch", [&] { return RunSoftmaxLayer(&ctx_, 0x300, &in, &wider); }, kSoftmaxShape},
      {"Softmax along a rank-2 height", [&] { return RunSoftmaxLayer(&ctx_, 0x200, &plane, &planeOut); }, kLaunched},
      {"Upsample check of a matching factor 3", [&] { return CheckUpsample(&in, 3, 3, &scales, &big); }, kGpuOk},
      {"Upsample by 3", [&] { return RunUpsampleLayer(&ctx_, &in, 3, 3, &scales, &big); }, kUpsampleScale},
      {"Upsample into the wrong size", [&] { return CheckUpsample(&in, 2, 2, &scales, &big); }, kUpsampleBadTensors},
      {"Upsample without scales", [&] { return CheckUpsample(&in, 2, 2, &noScales, &upsampled); }, kUpsampleBadTensors},
      {"ChannelShuffle of 3 channels in 2 groups", [&] { return RunChannelShuffleLayer(&ctx_, 0, &in, 2, &out); },
       kGpuErrBadNetwork},
      {"ChannelShuffle in no groups", [&] { return RunChannelShuffleLayer(&ctx_, 0, &in, 0, &out); },
       kGpuErrBadNetwork},
      {"ChannelShuffle in 3 groups", [&] { return RunChannelShuffleLayer(&ctx_, 0, &in, 3, &out); }, kLaunched},
  });
}

TEST_F(LayerChecks, JoinsAndCuts) {
  // The three inputs and the output take the four records, one each, so no case here is an
  // accidental in-place call.
  const GpuTensorDesc in[3] = {T(3, 4, 5, 6), T(3, 4, 5, 6, 1), T(3, 4, 5, 6, 2)};
  const GpuTensorDesc out = T(3, 4, 5, 6, 3);
  // The second operand has one value per channel, which makes this a channel product. That form
  // takes two operands, so the third one leads to the refusal.
  const GpuTensorDesc product[3] = {T(3, 4, 5, 6), T(3, 4, 1, 1, 1), T(3, 4, 5, 6, 2)};
  // Both planes hold 6 values, as 2 x 3 and 3 x 2, yet neither is 1 x 1, so neither can serve as
  // the per-channel operand.
  const GpuTensorDesc crossed[2] = {T(3, 4, 2, 3), T(3, 4, 3, 2, 1)};
  const GpuTensorDesc planes[2] = {T(2, 1, 5, 6), T(2, 1, 5, 6, 1)};
  const EltwiseCoefficients noCoefficients{};
  // In these calls eltwise operation 0 is the product and 1 the sum. Concat and slice codes are
  // built like the softmax ones: 0x301 is refused for rank-2 inputs, 0x303 names an axis that rank
  // 3 does not have, and 0x201 does not fit rank-3 tensors.
  Expect({
      {"Eltwise operation 3", [&] { return RunEltwiseLayer(&ctx_, 0, 0, 0, 3, 2, in, &noCoefficients, &out); },
       kEltwiseOperation},
      {"Eltwise of one input", [&] { return RunEltwiseLayer(&ctx_, 0, 0, 0, 1, 1, in, &noCoefficients, &out); },
       kEltwiseMissing},
      {"Channel product of three",
       [&] { return RunEltwiseLayer(&ctx_, 0, 0, 0, 0, 3, product, &noCoefficients, &out); }, kEltwiseChannelProduct},
      {"Channel product without a 1 x 1 operand", [&] { return EltwiseChannelProduct(&ctx_, 2, crossed, &out); },
       kEltwiseChannelProduct},
      // Three inputs need the two temporaries, which this context has no pool for.
      {"Sum of three", [&] { return RunEltwiseLayer(&ctx_, 0, 0, 0, 1, 3, in, &noCoefficients, &out); },
       kGpuErrGpuMemory},
      {"Sum of two", [&] { return RunEltwiseLayer(&ctx_, 0, 0, 0, 1, 2, in, &noCoefficients, &out); }, kLaunched},
      {"Concat code 0x301 of rank-2 tensors", [&] { return RunConcatLayer(&ctx_, 0, 0, 0x301, 0, 2, planes, &out); },
       kConcatCode},
      {"Concat code 0x303", [&] { return RunConcatLayer(&ctx_, 0, 0, 0x303, 0, 2, in, &out); }, kConcatCode},
      {"Concat of one input", [&] { return RunConcatLayer(&ctx_, 0, 0, 0x300, 0, 1, in, &out); }, kConcatMissing},
      {"Concat of two", [&] { return RunConcatLayer(&ctx_, 0, 0, 0x300, 0, 2, in, &out); }, kLaunched},
      {"Slice into one output", [&] { return RunSliceLayer(&ctx_, 0, 0, 0, 0x300, &out, 1, in); }, kSliceCode},
      {"Slice code of another rank", [&] { return RunSliceLayer(&ctx_, 0, 0, 0, 0x201, &out, 2, in); }, kSliceCode},
      {"Slice into two", [&] { return RunSliceLayer(&ctx_, 0, 0, 0, 0x302, &out, 2, in); }, kLaunched},
  });
}

TEST_F(LayerChecks, ShapeLayers) {
  // The input has 2 * 3 * 5 = 30 values, the width of vec, and cube has its three sizes in reverse
  // order, which is what permute type 3 is given here.
  const GpuTensorDesc in = T(3, 2, 3, 5), vec = T(1, 1, 1, 30, 1), cube = T(3, 5, 3, 2, 1);
  // The output stays at 30 values while the input's plane changes, so the expected code turns on
  // height and width: a width of 3 is refused, and a width of 1 passes with 2 rows but not with 3.
  const auto flatten = [&](int32_t h, int32_t w) {
    const GpuTensorDesc x = T(3, 2, h, w);
    return RunFlattenLayer(&ctx_, 0, &x, 0, 2, &vec);
  };
  // Widths 3 and 5 are refused and 7 passes. The rule belongs to outputs that are not vectors:
  // with a vector as output the layer takes the flatten path, where the width of 5 is accepted.
  const auto reshape = [&](int32_t w) {
    const GpuTensorDesc x = T(3, 2, 3, w);
    return RunReshapeLayer(&ctx_, 0, &x, &cube);
  };
  // The byte image is interleaved: the 3 x 4 x 6 tensor becomes 4 rows of 6 pixels with 3 values,
  // so its channels, height and width are 4, 6 and 3. The YUV frame is one row of 4 * 6 * 3 / 2 =
  // 36 values.
  const GpuTensorDesc rgb = T(3, 3, 4, 6), bytes = T(3, 4, 6, 3, 1), frame = T(3, 1, 1, 36, 1);
  // Each tensor breaks one condition: two channels instead of three, an odd width, and no memory
  // record.
  const GpuTensorDesc gray = T(3, 2, 4, 6), oddRgb = T(3, 3, 4, 7), unbound{3, 0, 4, 6, 3, 8, 32, nullptr};
  // Convert mode 0 writes interleaved bytes, modes 1 and 2 write a YUV frame, and 3 is no mode.
  // Output sizes are judged by mode, so the frame is refused in mode 0 and accepted in mode 1.
  Expect({
      {"Permute type 2", [&] { return RunPermuteLayer(&ctx_, 0, &in, 2, &cube); }, kPermuteUnsupported},
      {"Permute into a vector", [&] { return RunPermuteLayer(&ctx_, 0, &in, 3, &vec); }, kPermuteUnsupported},
      {"Permute type 3", [&] { return RunPermuteLayer(&ctx_, 0, &in, 3, &cube); }, kLaunched},
      {"Flatten axes 1 to 2", [&] { return RunFlattenLayer(&ctx_, 0, &in, 1, 2, &vec); }, kFlattenUnsupported},
      {"Flatten into rank 3", [&] { return RunFlattenLayer(&ctx_, 0, &in, 0, 2, &cube); }, kFlattenUnsupported},
      {"Flatten width 3", [&] { return flatten(5, 3); }, kFlattenWidth},
      {"Flatten width 1, height 3", [&] { return flatten(3, 1); }, kFlattenWidth},
      {"Flatten width 1, height 2", [&] { return flatten(2, 1); }, kLaunched},
      {"Flatten width 5", [&] { return flatten(3, 5); }, kLaunched},
      {"Reshape a vector into a vector", [&] { return RunReshapeLayer(&ctx_, 0, &vec, &vec); }, kReshapeUnsupported},
      {"Reshape width 3", [&] { return reshape(3); }, kReshapeWidth},
      {"Reshape width 5", [&] { return reshape(5); }, kReshapeWidth},
      {"Reshape width 7", [&] { return reshape(7); }, kLaunched},
      {"Reshape into a vector flattens", [&] { return RunReshapeLayer(&ctx_, 0, &in, &vec); }, kLaunched},
      {"Convert without an image", [&] { return CheckOutputConvert(&unbound, 0, &bytes); }, kConvertMissing},
      {"Convert into other sizes", [&] { return CheckOutputConvert(&rgb, 0, &frame); }, kConvertMode},
      {"Convert mode 3", [&] { return CheckOutputConvert(&rgb, 3, &frame); }, kConvertMode},
      {"Convert two planes to YUV", [&] { return CheckOutputConvert(&gray, 1, &frame); }, kConvertMode},
      {"Convert an odd width to YUV", [&] { return CheckOutputConvert(&oddRgb, 2, &frame); }, kFlattenWidth},
      {"Convert to bytes", [&] { return CheckOutputConvert(&rgb, 0, &bytes); }, kGpuOk},
      {"Convert to YUV", [&] { return CheckOutputConvert(&rgb, 1, &frame); }, kGpuOk},
  });
}

TEST_F(LayerChecks, NormalisationResizeBlendAndPriors) {
  const GpuTensorDesc in = T(3, 3, 4, 5), out = T(3, 3, 4, 5, 1);
  // With aligned corners the step from 64 to 32 is 63 / 31, which is no whole number, so mode 1 is
  // refused. Mode 0 from 64 to 16 steps by exactly 4 and gets as far as a launch.
  const GpuTensorDesc big = T(3, 3, 64, 64), half = T(3, 3, 32, 32, 1), quarter = T(3, 3, 16, 16, 1);
  const GpuFloatBuffer three = Buffer(3);
  const GpuTensorDesc inputs[2] = {in, out};
  PriorBoxLayerParams priors{};
  priors.minSizes = three;
  // Seventeen is a count the layer refuses. The buffer behind it stays unset, so the case relies
  // on the refusal coming before any ratio is read.
  priors.aspectRatios.count = 17;
  // Normalize accepts the switches 1 and 0 in the order passed, and each refused case changes one
  // of them. For MVN the pair before the epsilon is refused as 0, 0 and as 1, 1.
  Expect({
      {"Normalize with first switch 1", [&] { return RunNormalize(&ctx_, 0, 1, 1, 1e-6f, &in, &three, &out); },
       kNormalizeSwitches},
      {"Normalize with second switch 0", [&] { return RunNormalize(&ctx_, 0, 0, 0, 1e-6f, &in, &three, &out); },
       kNormalizeSwitches},
      {"Normalize", [&] { return RunNormalize(&ctx_, 0, 1, 0, 1e-6f, &in, &three, &out); }, kLaunched},
      {"MVN without the variance", [&] { return RunMvn(&ctx_, 0, &in, 0, &three, &three, 0, 0, 1e-6f, &out); },
       kMvnSwitches},
      {"MVN across channels", [&] { return RunMvn(&ctx_, 0, &in, 0, &three, &three, 1, 1, 1e-6f, &out); },
       kMvnSwitches},
      {"Resize without tensors", [&] { return CheckResizeTensors(nullptr, &out); }, kResizeFailed},
      {"Resize mode 2", [&] { return RunResizeLayer(&ctx_, 2, &big, &half); }, kResizeUnsupported},
      {"Resize corners aligned by 63 / 31", [&] { return RunResizeLayer(&ctx_, 1, &big, &half); }, kResizeUnsupported},
      // The stride-4 subsampling is chosen and its launch fails here.
      {"Resize by 4", [&] { return RunResizeLayer(&ctx_, 0, &big, &quarter); }, kResizeFailed},
      {"Blend of two inputs", [&] { return RunBlendLayer(&ctx_, 2, inputs, &out); }, kGpuErrBadNetwork},
      {"Prior boxes of 17 aspect ratios", [&] { return RunPriorBoxLayer(&ctx_, &in, &in, &priors, &out); },
       kGpuErrBadNetwork},
  });
}

}  // namespace
