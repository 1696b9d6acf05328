/*
 * Reads the real selfie segmentation model and checks the parsed result against known counts,
 * shapes and operator options, then feeds damaged copies of the same file to the reader. The first
 * two tests share the parsed model from testsupport::SelfieModel(); the last two load the raw
 * bytes with ModelBytes() and call ReadTfliteModel themselves. Damage must end in a
 * ConversionError or in a model, and truncation must always end in the error.
 */
#include "tools/netconv/tflite_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "support/selfie_reference.h"
#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

// A file that cannot be opened gives an empty vector and no exception; the size assertion in the
// truncation test makes that visible.
std::vector<uint8_t> ModelBytes() {
  std::ifstream in(testsupport::SelfieModelPath(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TfliteModel, ReadsTheSelfieModel) {
  const TfliteModel& model = testsupport::SelfieModel();
  EXPECT_EQ(model.version, 3u);
  EXPECT_EQ(model.description, "keras2tflite_selfiesegmentation_mlkit-256x256-2021_01_19-v1215.tflite.generated");
  ASSERT_EQ(model.inputs.size(), 1u);
  ASSERT_EQ(model.outputs.size(), 1u);
  EXPECT_EQ(model.tensors[static_cast<size_t>(model.inputs[0])].shape, (std::vector<int32_t>{1, 256, 256, 3}));
  EXPECT_EQ(model.tensors[static_cast<size_t>(model.outputs[0])].shape, (std::vector<int32_t>{1, 256, 256, 1}));

  std::map<int, int> histogram;
  // A missing key starts at zero, so an unexpected operator kind adds an entry and breaks the
  // comparison below. The expected counts add up to the 246 operators.
  for (const TfliteOperator& op : model.operators) ++histogram[op.builtin];
  EXPECT_EQ(model.operators.size(), 246u);
  const std::map<int, int> expected = {
      {tflite_op::kDequantize, 110},   {tflite_op::kConv2d, 43},        {tflite_op::kRelu, 22},
      {tflite_op::kAdd, 14},           {tflite_op::kHardSwish, 11},     {tflite_op::kDepthwiseConv2d, 11},
      {tflite_op::kLogistic, 11},      {tflite_op::kAveragePool2d, 10}, {tflite_op::kMul, 10},
      {tflite_op::kResizeBilinear, 3}, {tflite_op::kCustom, 1}};
  EXPECT_EQ(histogram, expected);

  size_t halfValues = 0;
  for (const TfliteTensor& t : model.tensors) {
    // Half-precision constants have their numbers in values like any float tensor, so the sum
    // counts weights and not bytes.
    if (t.constant && t.type == static_cast<int>(TfliteType::kFloat16)) halfValues += t.values.size();
  }
  EXPECT_EQ(halfValues, 106401u);
}

TEST(TfliteModel, ReadsTheOptionsOfEachOperatorKind) {
  const TfliteModel& model = testsupport::SelfieModel();
  const TfliteOperator* firstConv = nullptr;
  const TfliteOperator* depthwise5x5 = nullptr;
  const TfliteOperator* resize = nullptr;
  const TfliteOperator* pool = nullptr;
  const TfliteOperator* transposed = nullptr;
  for (const TfliteOperator& op : model.operators) {
    // One branch is a temporary, so the expression yields a copy of the shape, and the const
    // reference keeps it alive for this round of the loop. Operators with fewer than two inputs
    // get an empty shape.
    const std::vector<int32_t>& weights =
        op.inputs.size() > 1 ? model.tensors[static_cast<size_t>(op.inputs[1])].shape : std::vector<int32_t>{};
    if (op.builtin == tflite_op::kConv2d && firstConv == nullptr) firstConv = &op;
    // Index 1 of the weight shape is the kernel height. The size is tested first, so the index is
    // never out of range.
    if (op.builtin == tflite_op::kDepthwiseConv2d && weights.size() == 4 && weights[1] == 5 && depthwise5x5 == nullptr)
      depthwise5x5 = &op;
    if (op.builtin == tflite_op::kResizeBilinear && resize == nullptr) resize = &op;
    if (op.builtin == tflite_op::kAveragePool2d && pool == nullptr) pool = &op;
    // No null check is needed: the histogram above allows a single custom operator.
    if (op.builtin == tflite_op::kCustom) transposed = &op;
  }
  // Stops the test before a missing operator would be dereferenced.
  ASSERT_TRUE(firstConv && depthwise5x5 && resize && pool && transposed);
  EXPECT_EQ(firstConv->padding, TflitePadding::kSame);
  EXPECT_EQ(firstConv->strideH, 2);
  EXPECT_EQ(firstConv->strideW, 2);
  EXPECT_EQ(firstConv->dilationH, 1);
  EXPECT_EQ(firstConv->activation, TfliteActivation::kNone);
  EXPECT_EQ(depthwise5x5->strideH, 2);
  EXPECT_EQ(depthwise5x5->depthMultiplier, 1);
  EXPECT_TRUE(resize->halfPixelCenters);
  EXPECT_FALSE(resize->alignCorners);
  EXPECT_EQ(model.tensors[static_cast<size_t>(resize->inputs[1])].integers, (std::vector<int32_t>{32, 32}));
  EXPECT_EQ(pool->padding, TflitePadding::kValid);
  EXPECT_EQ(pool->filterH, 64);
  EXPECT_EQ(pool->filterW, 64);
  EXPECT_EQ(transposed->customCode, "Convolution2DTransposeBias");
  // Three little-endian 32-bit integers: 1, 2, 2.
  EXPECT_EQ(transposed->customOptions, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(TfliteModel, RejectsTruncatedFilesWithAnError) {
  const std::vector<uint8_t> bytes = ModelBytes();
  ASSERT_EQ(bytes.size(), 249024u);
  // The sizes run from nothing, through less than the four bytes of the root offset, to a file
  // lacking just its last byte.
  for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{64}, bytes.size() / 2, bytes.size() - 1}) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(ReadTfliteModel(cut), ConversionError) << size;
  }
}

// Damaged bytes anywhere must give a model or an error, never a read outside
// the buffer (the sanitizer build watches for that).
TEST(TfliteModel, SurvivesCorruptedBytes) {
  const std::vector<uint8_t> bytes = ModelBytes();
  // The fixed seed repeats the same damage on each run with the same standard library, so a
  // failing trial can be reproduced.
  std::mt19937 random(1234);
  std::uniform_int_distribution<size_t> position(0, bytes.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  int rejected = 0;
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<uint8_t> damaged = bytes;
    // Up to eight bytes change per trial; a position may be drawn twice, or a byte may get its old
    // value.
    for (int k = 0; k < 8; ++k) damaged[position(random)] = static_cast<uint8_t>(value(random));
    try {
      // Another exception type is not caught below and fails the test.
      ReadTfliteModel(damaged);
    } catch (const ConversionError&) {
      ++rejected;
    }
  }
  // Some trials may still parse, but if none were rejected the damage would not be exercising the
  // reader's checks.
  EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace netconv
