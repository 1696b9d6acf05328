/*
 * Maps a layer type code to the byte offsets of the words that are written into that type's
 * parameter block, so that code handling layers in general can fill a block without knowing its
 * struct. The offsets come from offsetof on the parameter structs, so moving a member needs no
 * change here. Types with a fixed number of inputs list the descriptor copies inside the block,
 * while those with a variable number give the offsets of a count and an array pointer instead.
 * GpuLayerBlockLayout finds the row, and a caller then reaches a word by passing its offset to
 * BlockField.
 */
#include "segnet/layer_blocks.h"

#include "segnet/layer_params.h"

namespace {

// Rounds up to the next multiple of kGpuBlockAlignment, so that blocks laid end to end all start
// aligned. With an alignment of 16, a size of 40 gives (40 + 15) / 16 * 16 = 48, and 48 stays 48.
constexpr size_t Rounded(size_t s) { return (s + kGpuBlockAlignment - 1) / kGpuBlockAlignment * kGpuBlockAlignment; }

// Supplies two initialisers, size and ctx. The rows of kLayouts are filled by position, so these
// macros depend on the member order of LayerBlockLayout: reordering the struct without them would
// put offsets into the wrong fields, often without a compile error because the types convert. T
// needs a member named ctx.
#define QV_BLOCK(T) Rounded(sizeof(T)), offsetof(T, ctx)
// Supplies inCopies, the three-element in array and out for a type with one input and one output
// held in members named in and out. Types that differ, such as Slice with no single output or
// ConvEltSum with a second input in addend, spell these fields out. Unused places in the array
// hold kNoField, and inCopies says how many at the front are real.
#define QV_ONE_IN(T) 1, {offsetof(T, in), kNoField, kNoField}, offsetof(T, out)
// Supplies inCount, inArray, outCount and outArray for a type without variable lists. kNoField is
// -1 and not 0, because 0 is a valid offset, that of a struct's first member. BlockField does not
// test for it, so a caller must compare first or it would address the byte before the block.
#define QV_NO_LISTS kNoField, kNoField, kNoField, kNoField

// clang-format off
const LayerBlockLayout kLayouts[] = {
    {kLayerBatchNorm, QV_BLOCK(BatchNormParams), offsetof(BatchNormParams, elemType),
     QV_ONE_IN(BatchNormParams), QV_NO_LISTS, true},
    {kLayerConvolution, QV_BLOCK(ConvLayerParams), offsetof(ConvLayerParams, elemType),
     QV_ONE_IN(ConvLayerParams), QV_NO_LISTS, true},
    {kLayerDropout, QV_BLOCK(DropoutParams), offsetof(DropoutParams, elemType),
     QV_ONE_IN(DropoutParams), QV_NO_LISTS, true},
    {kLayerEltwise, QV_BLOCK(EltwiseParams), offsetof(EltwiseParams, elemType), 0,
     {kNoField, kNoField, kNoField}, offsetof(EltwiseParams, out),
     offsetof(EltwiseParams, inputCount), offsetof(EltwiseParams, inputs), kNoField, kNoField,
     true},
    {kLayerInnerProduct, QV_BLOCK(InnerProductParams), offsetof(InnerProductParams, elemType),
     QV_ONE_IN(InnerProductParams), QV_NO_LISTS, true},
    {kLayerLRN, QV_BLOCK(LrnParams), offsetof(LrnParams, elemType), QV_ONE_IN(LrnParams),
     QV_NO_LISTS, true},
    {kLayerPooling, QV_BLOCK(PoolingLayerParams), offsetof(PoolingLayerParams, elemType),
     QV_ONE_IN(PoolingLayerParams), QV_NO_LISTS, true},
    {kLayerReLU, QV_BLOCK(ReluParams), offsetof(ReluParams, elemType), QV_ONE_IN(ReluParams),
     QV_NO_LISTS, true},
    {kLayerSoftmax, QV_BLOCK(SoftmaxParams), offsetof(SoftmaxParams, elemType),
     QV_ONE_IN(SoftmaxParams), QV_NO_LISTS, true},
    {kLayerDeconvolution, QV_BLOCK(DeconvLayerParams), offsetof(DeconvLayerParams, elemType),
     QV_ONE_IN(DeconvLayerParams), QV_NO_LISTS, true},
    // The Input layer's element type is the matched host tensor's, written by
    // the runner's Input step rather than the common refresh.
    {kLayerInput, QV_BLOCK(InputLayerParams), kNoField, 0, {kNoField, kNoField, kNoField},
     offsetof(InputLayerParams, out), QV_NO_LISTS, true},
    {kLayerConcat, QV_BLOCK(ConcatParams), offsetof(ConcatParams, elemType), 0,
     {kNoField, kNoField, kNoField}, offsetof(ConcatParams, out),
     offsetof(ConcatParams, inputCount), offsetof(ConcatParams, inputs), kNoField, kNoField, true},
    {kLayerScale, QV_BLOCK(ScaleParams), offsetof(ScaleParams, elemType), QV_ONE_IN(ScaleParams),
     QV_NO_LISTS, true},
    {kLayerSizedOnly, QV_BLOCK(SizedOnlyParams), offsetof(SizedOnlyParams, elemType), 0,
     {kNoField, kNoField, kNoField}, kNoField, QV_NO_LISTS, false},
    {kLayerSigmoid, QV_BLOCK(SigmoidParams), offsetof(SigmoidParams, elemType),
     QV_ONE_IN(SigmoidParams), QV_NO_LISTS, true},
    {kLayerUpsample, QV_BLOCK(UpsampleParams), offsetof(UpsampleParams, elemType),
     QV_ONE_IN(UpsampleParams), QV_NO_LISTS, true},
    {kLayerSlice, QV_BLOCK(SliceParams), offsetof(SliceParams, elemType), 1,
     {offsetof(SliceParams, in), kNoField, kNoField}, kNoField, kNoField, kNoField,
     offsetof(SliceParams, outputCount), offsetof(SliceParams, outputs), true},
    {kLayerNormalize, QV_BLOCK(NormalizeParams), offsetof(NormalizeParams, elemType),
     QV_ONE_IN(NormalizeParams), QV_NO_LISTS, true},
    {kLayerFlatten, QV_BLOCK(FlattenParams), offsetof(FlattenParams, elemType),
     QV_ONE_IN(FlattenParams), QV_NO_LISTS, true},
    {kLayerDetectionOutput, QV_BLOCK(DetectionOutputLayerParams),
     offsetof(DetectionOutputLayerParams, elemType), kDetectionInputs,
     {offsetof(DetectionOutputLayerParams, in), offsetof(DetectionOutputLayerParams, in) +
                                                    static_cast<ptrdiff_t>(sizeof(GpuTensorDesc)),
      offsetof(DetectionOutputLayerParams, in) + 2 * static_cast<ptrdiff_t>(sizeof(GpuTensorDesc))},
     offsetof(DetectionOutputLayerParams, out), QV_NO_LISTS, true},
    {kLayerReshape, QV_BLOCK(ReshapeParams), offsetof(ReshapeParams, elemType),
     QV_ONE_IN(ReshapeParams), QV_NO_LISTS, true},
    {kLayerIntegral, QV_BLOCK(IntegralParams), offsetof(IntegralParams, elemType),
     QV_ONE_IN(IntegralParams), QV_NO_LISTS, true},
    {kLayerPriorBox, QV_BLOCK(PriorBoxLayerParams), offsetof(PriorBoxLayerParams, elemType),
     kPriorBoxInputs,
     {offsetof(PriorBoxLayerParams, in),
      offsetof(PriorBoxLayerParams, in) + static_cast<ptrdiff_t>(sizeof(GpuTensorDesc)), kNoField},
     offsetof(PriorBoxLayerParams, out), QV_NO_LISTS, true},
    {kLayerChannelShuffle, QV_BLOCK(ChannelShuffleParams),
     offsetof(ChannelShuffleParams, elemType), QV_ONE_IN(ChannelShuffleParams), QV_NO_LISTS, true},
    {kLayerPermute, QV_BLOCK(PermuteParams), offsetof(PermuteParams, elemType),
     QV_ONE_IN(PermuteParams), QV_NO_LISTS, true},
    {kLayerResize, QV_BLOCK(ResizeLayerParams), kNoField, QV_ONE_IN(ResizeLayerParams),
     QV_NO_LISTS, true},
    {kLayerInstanceNorm, QV_BLOCK(InstanceNormParams), offsetof(InstanceNormParams, elemType),
     QV_ONE_IN(InstanceNormParams), QV_NO_LISTS, true},
    {kLayerMVN, QV_BLOCK(MvnParams), offsetof(MvnParams, elemType), QV_ONE_IN(MvnParams),
     QV_NO_LISTS, true},
    {kLayerConvEltSum, QV_BLOCK(ConvEltSumParams), offsetof(ConvEltSumParams, elemType), 2,
     {offsetof(ConvEltSumParams, in), offsetof(ConvEltSumParams, addend), kNoField},
     offsetof(ConvEltSumParams, out), QV_NO_LISTS, true},
    {kLayerOutputConvert, QV_BLOCK(OutputConvertParams), offsetof(OutputConvertParams, elemType),
     QV_ONE_IN(OutputConvertParams), QV_NO_LISTS, true},
    {kLayerBlend, QV_BLOCK(BlendLayerParams), offsetof(BlendLayerParams, elemType), 0,
     {kNoField, kNoField, kNoField}, offsetof(BlendLayerParams, out),
     offsetof(BlendLayerParams, inputCount), offsetof(BlendLayerParams, inputs), kNoField,
     kNoField, true},
};
// clang-format on

#undef QV_BLOCK
#undef QV_ONE_IN
#undef QV_NO_LISTS

}  // namespace

// Linear search that returns the first row with the code. The pointer refers to the constant
// table, so it stays valid and is not owned by the caller.
const LayerBlockLayout* GpuLayerBlockLayout(int32_t code) {
  for (const LayerBlockLayout& l : kLayouts) {
    if (l.code == code) return &l;
  }
  // Reached for a word that is no known layer code, so callers must test for null before reading a
  // size or an offset.
  return nullptr;
}
