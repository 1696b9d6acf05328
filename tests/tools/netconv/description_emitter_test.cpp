/*
 * Pins the exact output of EmitNetwork for one small graph: a description made of floats and a
 * byte run of 32-bit weight words. SmallNetwork builds, numbers and validates the graph, and both
 * tests emit it afresh. The first test walks the header, the three layer records and the weight
 * chunks by absolute index; the second takes over after the 0xAAAA word at index 64 and checks the
 * names up to the end. A record that changes its length therefore shifts the indexes of everything
 * after it.
 */
#include "tools/netconv/description_emitter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tools/netconv/graph_passes.h"

namespace netconv {
namespace {

// The index counts 4-byte words and is not checked against the size, so the size has to be
// asserted first. memcpy avoids alignment and aliasing problems.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t index) {
  uint32_t w;
  std::memcpy(&w, bytes.data() + 4 * index, 4);
  return w;
}

float FloatWord(const std::vector<uint8_t>& bytes, size_t index) {
  float f;
  std::memcpy(&f, bytes.data() + 4 * index, 4);
  return f;
}

// Input "data" -> Convolution -> Deconvolution "out", numbered like a built-in network.
LayerGraph SmallNetwork() {
  LayerGraph graph;
  const int data = graph.AddLayer(InputLayer{}, {}, 3, 4, 4);
  graph.blobs[static_cast<size_t>(data)].name = "data";
  graph.blobs[static_cast<size_t>(data)].number = 12;
  NetworkInput in;
  in.blob = data;
  graph.inputs.push_back(in);
  ConvolutionLayer conv;
  conv.kernelH = 3;
  conv.kernelW = 1;
  conv.strideH = 2;
  conv.padTop = 1;
  conv.padBottom = 2;
  conv.padLeft = 3;
  conv.padRight = 4;
  conv.padEnabled = true;
  conv.padValue = -128;
  // 2 outputs x 3 inputs x a 3x1 kernel make 18 weights. The output height is (4 + 1 + 2 - 3) / 2
  // + 1 = 3, and the width, with stride 1, is (4 + 3 + 4 - 1) / 1 + 1 = 11.
  conv.weights.assign(2 * 3 * 3, 0.5f);
  conv.bias = {1.0f, 2.0f};
  const int mid = graph.AddLayer(conv, {data}, 2, 3, 11);
  DeconvolutionLayer deconv;
  deconv.kernelH = deconv.kernelW = deconv.strideH = deconv.strideW = 2;
  deconv.weights.assign(2 * 1 * 4, -1.0f);
  const int out = graph.AddLayer(deconv, {mid}, 1, 6, 22);
  graph.blobs[static_cast<size_t>(out)].name = "out";
  graph.blobs[static_cast<size_t>(out)].number = 20;
  graph.outputs.push_back(out);
  // Fills in the number of mid, the one blob still without one. It becomes 14, seen as the final
  // 00e of its ids in the records, while 12 and 20 stay as set.
  NumberBlobs(graph);
  ValidateGraph(graph);
  return graph;
}

TEST(EmitNetwork, WritesRecordsWithTheGraphsBlobNumbers) {
  const NetworkData data = EmitNetwork(SmallNetwork());
  const std::vector<float>& d = data.description;
  ASSERT_GT(d.size(), 80u);
  EXPECT_EQ(data.layerCount, 3);
  const std::vector<float> header = {1, 1, 1, 30, 0, 0, 3};
  EXPECT_EQ(std::vector<float>(d.begin(), d.begin() + 7), header);
  EXPECT_EQ(d[7], static_cast<float>(0x550a));
  // Ids survive as floats because they are below 2^24: 0x87700c is exactly 8876044. The last three
  // values are channels, height and width.
  EXPECT_EQ(std::vector<float>(d.begin() + 8, d.begin() + 13), (std::vector<float>{0x87700c, 3, 3, 4, 4}));
  EXPECT_EQ(d[13], static_cast<float>(0x5501));
  // kernel 3x1, strides 2 and 1, dilations 1, bias, 1 group, pads 1 2 3 4,
  // constant mode, enabled, pad value -128, not full depth.
  const std::vector<float> conv = {3, 1, 2, 1, 1, 1, 1, 1, 1, 2, 3, 4, 0, 1, -128, 0};
  EXPECT_EQ(std::vector<float>(d.begin() + 14, d.begin() + 30), conv);
  EXPECT_EQ(std::vector<float>(d.begin() + 30, d.begin() + 35), (std::vector<float>{0x88800c, 3, 3, 4, 4}));
  EXPECT_EQ(std::vector<float>(d.begin() + 35, d.begin() + 40), (std::vector<float>{0x7700e, 3, 2, 3, 11}));
  EXPECT_EQ(d[40], static_cast<float>(0x5509));
  EXPECT_EQ(std::vector<float>(d.begin() + 41, d.begin() + 54),
            (std::vector<float>{2, 2, 2, 2, 1, 1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<float>(d.begin() + 54, d.begin() + 59), (std::vector<float>{0x8800e, 3, 2, 3, 11}));
  EXPECT_EQ(std::vector<float>(d.begin() + 59, d.begin() + 64), (std::vector<float>{0x777014, 3, 1, 6, 22}));
  EXPECT_EQ(d[64], static_cast<float>(0xAAAA));

  // Convolution chunk: format 0, 18 weights, 2 biases; deconvolution: format 0, 8 weights, no bias.
  const std::vector<uint8_t>& w = data.weights;
  ASSERT_EQ(w.size(), 4u * (2 + 18 + 1 + 2 + 2 + 8));
  EXPECT_EQ(Word(w, 0), 0u);
  EXPECT_EQ(Word(w, 1), 18u);
  EXPECT_EQ(FloatWord(w, 2), 0.5f);
  EXPECT_EQ(Word(w, 20), 2u);
  EXPECT_EQ(FloatWord(w, 22), 2.0f);
  // The second chunk starts at word 2 + 18 + 1 + 2 = 23. Without a bias it ends at its eighth
  // weight, word 32, and no zero bias count follows.
  EXPECT_EQ(Word(w, 23), 0u);
  EXPECT_EQ(Word(w, 24), 8u);
  EXPECT_EQ(FloatWord(w, 32), -1.0f);
}

TEST(EmitNetwork, NamesTheInputsAndOutputs) {
  const NetworkData data = EmitNetwork(SmallNetwork());
  const std::vector<float>& d = data.description;
  // Each table is a count of 1, the blob's id and ten words of name, two characters to a word with
  // the first in the low byte: 'd' | 'a' << 8 is 0x6164. Unused words are zero.
  const std::vector<float> names = {1, 0x87700c, 'd' | 'a' << 8, 't' | 'a' << 8, 0,   0, 0, 0, 0, 0, 0,
                                    0, 1,        0x777014,       'o' | 'u' << 8, 't', 0, 0, 0, 0, 0, 0,
                                    0, 0};
  EXPECT_EQ(std::vector<float>(d.begin() + 65, d.end()), names);
}

}  // namespace
}  // namespace netconv
