// One layer under test, fed with tensors of chosen shapes and values: the
// network makes each input tensor with a zero-weight inner product (and a
// Reshape to its shape), the test writes the values into the built tensors
// and runs the layer's own forward operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cnn_reference.h"
#include "cnn_test_nets.h"
#include "support/block_manager.h"

namespace cnntest {

template <class V>
class LayerHarness {
 public:
  LayerHarness() : writer_(V::kWriter) {
    input_ = writer_.NewTensor();
    writer_.Input(1.0f, {0.0f}, input_);
  }

  // A tensor of that shape (2 to 4 dims), made before the layer under test.
  int32_t Shaped(const std::vector<int32_t>& dims) {
    int32_t count = 1;
    for (int32_t d : dims) count *= d;
    const int32_t flat = writer_.NewTensor();
    writer_.InnerProduct(count, 0, input_, flat, std::vector<float>(static_cast<size_t>(count), 0.0f));
    if (dims.size() == 2 && dims[0] == 1) return flat;
    const int32_t shaped = writer_.NewTensor();
    writer_.Reshape(0, dims, flat, shaped);
    return shaped;
  }

  cpunetdesc::CpuNetDescWriter& writer() { return writer_; }
  int32_t input() const { return input_; }

  // Builds for a 1 x 1 x 1 input; the result of the build.
  int32_t Build() {
    desc_ = writer_.Description();
    weights_ = writer_.Weights();
    net_ = std::make_unique<BuiltNet<V>>(mm_.get(), desc_, weights_, 1, 1, 1);
    return net_->result();
  }

  CnnTensor* tensor(int32_t index) const { return net_->tensor(index); }

  // Writes the values that carry data: the planes' H * W values in four
  // dimensions, the dense values otherwise.
  void Fill(int32_t index, const std::vector<float>& values) {
    CnnTensor* t = tensor(index);
    if (t->ndims == 4) {
      const int32_t plane = t->dims[2] * t->dims[3];
      ASSERT_EQ(values.size(), static_cast<size_t>(t->dims[0] * t->dims[1] * plane));
      for (size_t i = 0; i < values.size(); ++i) t->data[(i / plane) * t->rowStride + i % plane] = values[i];
    } else {
      ASSERT_LE(values.size(), static_cast<size_t>(t->capacity));
      for (size_t i = 0; i < values.size(); ++i) t->data[i] = values[i];
    }
  }

  // The last layer's forward operation alone.
  void RunLast() {
    CnnLayer* layer = &net_->get()->layers[net_->get()->layerCount - 1];
    ASSERT_EQ(layer->forward(layer), 0);
  }

  // The forward operations of the layers from `first` (a layer index) on, in order.
  void RunFrom(size_t first) {
    for (int32_t i = static_cast<int32_t>(first); i < net_->get()->layerCount; ++i) {
      CnnLayer* layer = &net_->get()->layers[i];
      ASSERT_EQ(layer->forward(layer), 0) << "layer " << i;
    }
  }

  // The reshape operation of the last layer, as a reshaping pass runs it.
  int32_t ReshapeLast() {
    CnnLayer* layer = &net_->get()->layers[net_->get()->layerCount - 1];
    return layer->reshape(mm_.get(), layer);
  }

  std::vector<float> Values(int32_t index) const { return cnnref::Logical(*tensor(index)); }
  std::vector<int32_t> Dims(int32_t index) const {
    const CnnTensor* t = tensor(index);
    return std::vector<int32_t>(t->dims, t->dims + t->ndims);
  }

 private:
  testsupport::BlockManager mm_{16 << 20};
  cpunetdesc::CpuNetDescWriter writer_;
  int32_t input_;
  std::vector<float> desc_, weights_;
  std::unique_ptr<BuiltNet<V>> net_;
};

}  // namespace cnntest
