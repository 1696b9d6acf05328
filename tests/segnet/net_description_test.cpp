// The description reader: header, name tables, packed ids, every record type
// and the bounds of a malformed description.
#include <gtest/gtest.h>

#include <vector>

#include "segnet/forward_table.h"
#include "segnet/layer_params.h"
#include "segnet/net_description.h"
#include "support/segnet_nets.h"

using netdesc::NetDescWriter;
using segtest::HostNet;
using segtest::InputDesc;

namespace {

// Runs the reader on a description held in memory. Both counts come from the vectors, so
// shortening either one is enough to test a bounds case, and an empty `inputs` passes a count of
// zero. Only the status is returned; what was read stays in `h.net` and `h.ctx`, so the caller
// keeps `h` alive while checking it.
int32_t Parse(const std::vector<float>& desc, HostNet& h,
              const std::vector<GpuNetInputDesc>& inputs = {InputDesc("data", 2)}) {
  return GpuNetParseDescription(desc.data(), static_cast<int32_t>(desc.size()), static_cast<int32_t>(inputs.size()),
                                inputs.data(), &h.net);
}

// The smallest description these tests start from: an input layer feeding a dropout with scale 1,
// one named input and one named output. The variant and the 31 come back as header words 0 and 3.
// Several tests patch words of the result by position, so adding a record or a name here moves
// their targets.
NetDescWriter TwoLayers(int32_t variant = 1) {
  NetDescWriter w(variant, 1, 1, 31, 0);
  const auto data = w.AddBlob({3, 3, 8, 8}, netdesc::kClassInput);
  const auto out = w.AddBlob({3, 3, 8, 8}, netdesc::kClassOutput);
  w.Input(data);
  w.Dropout(1.0f, data, out);
  w.NameInput(data, "data");
  w.NameOutput(out, "topout");
  return w;
}

TEST(NetDescription, HeaderWords) {
  // Variant 1 is stored as 170, while 187 and 5 are stored unchanged, so later code has to compare
  // against the translated value.
  for (const auto& [variant, stored] : {std::pair{1, 170}, std::pair{187, 187}, std::pair{5, 5}}) {
    HostNet h;
    ASSERT_EQ(Parse(TwoLayers(variant).Description(), h), kGpuOk);
    EXPECT_EQ(h.ctx.headerWords[0], stored);
    EXPECT_EQ(h.ctx.headerWords[3], 31);
    EXPECT_EQ(h.net.layerCount, 2);
  }
  std::vector<float> desc = TwoLayers().Description();
  // A nonzero word 5 is refused with the header's own error code. The null checks below show that
  // the refusal comes before any layers or input names are attached.
  desc[5] = 1.0f;
  // A new HostNet, so that the null pointers checked below can't be affected by the successful
  // parses above.
  HostNet h;
  EXPECT_EQ(Parse(desc, h), kGpuErrDescHeader);
  EXPECT_EQ(h.net.layers, nullptr);
  EXPECT_EQ(h.ctx.inputNames, nullptr);
  HostNet shortNet;
  // These seven words still contain the bad word 5, yet the result is the general error, so the
  // length is checked before that word is judged.
  EXPECT_EQ(Parse(std::vector<float>(desc.begin(), desc.begin() + 7), shortNet), kGpuErrBadNetwork);
}

// Each case damages a copy of one good description in a single respect, and all of them must end
// in the same error code instead of a read past the vector.
TEST(NetDescription, StructuralErrors) {
  const std::vector<float> good = TwoLayers().Description();
  struct Case {
    const char* what;
    std::vector<float> desc;
  };
  std::vector<float> noMarker = good, moreLayers = good, truncated = good, longTable = good;
  // Every word equal to the marker is cleared, not just the first, because a single remaining
  // match could still be taken as the start of the name tables.
  for (float& w : noMarker) {
    if (w == static_cast<float>(kGpuDescMarker)) w = 0.0f;
  }
  // Word 6 holds the layer count. The description has two records, so a count of 3 sends the
  // reader looking for a layer code that isn't there.
  moreLayers[6] = 3.0f;
  truncated.resize(20);
  longTable.back() = 70000.0f;             // the last name word now says nothing, but the count...
  // The single output name entry fills the last 11 words, which puts its count at size - 12. A
  // count of 5 would need 55 words where 11 remain.
  longTable[good.size() - 11 - 1] = 5.0f;  // ...of output names runs past the end
  const Case cases[] = {{"no marker", noMarker},
                        {"more layers than codes", moreLayers},
                        {"record past the end", truncated},
                        {"name table past the end", longTable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case parses into its own HostNet, so nothing left by one failed parse can influence
    // the next.
    HostNet h;
    EXPECT_EQ(Parse(c.desc, h), kGpuErrBadNetwork);
  }
}

TEST(NetDescription, NamesAndPackedIds) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 6}, netdesc::kClassInput);
  w.Input(data);
  w.NameInput(data, "abcdefghijklmnopqrst");  // 20 characters: no terminator
  w.NameOutput(data, "top out");              // cut at the space
  HostNet h;
  ASSERT_EQ(Parse(w.Description(), h, {InputDesc("abcdefghijklmnopqrst", 2)}), kGpuOk);
  // A name that fills all 20 characters has no terminator, so it is compared by explicit length;
  // reading it as a C string would run on into whatever follows.
  EXPECT_EQ(std::string(h.ctx.inputNames[0].name, 20), "abcdefghijklmnopqrst");
  EXPECT_STREQ(h.ctx.outputNames[0].name, "top");
  // Cutting at the space ends the string at index 3 but leaves the later characters in place:
  // index 4 still holds the 'o' of "out". Code that reads names must stop at the terminator.
  EXPECT_EQ(h.ctx.outputNames[0].name[4], 'o');
  // The input name's value is the same packed id that the layer's output descriptor carries below,
  // which is what ties a name to its tensor.
  EXPECT_EQ(h.ctx.inputNames[0].value, 0x877001u);
  EXPECT_EQ(GpuNetFindBlob("top", 1, h.ctx.outputNames), 1);
  // A lookup needs the whole name: "to" is only a prefix of "top" and gives -1. With a count of
  // zero the table isn't searched, even though its first entry would match.
  EXPECT_EQ(GpuNetFindBlob("to", 1, h.ctx.outputNames), -1);
  EXPECT_EQ(GpuNetFindBlob("top", 0, h.ctx.outputNames), -1);
  const GpuTensorDesc& out = h.net.layers[0].outputs[0];
  EXPECT_EQ(out.rank, 3);
  EXPECT_EQ(out.packedId, 0x877001u);
  EXPECT_EQ(out.height, 4);
  EXPECT_EQ(out.width, 6);
  EXPECT_EQ(out.channels, 3);
}

TEST(NetDescription, MarkerInsideARecordDoesNotHideTheTables) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
  const auto out = w.AddBlob({3, 3, 4, 4}, netdesc::kClassOutput);
  w.Input(data);
  // The scale equals the marker value and lies ahead of the real marker. A reader that stopped at
  // the first matching word would read the name tables from the middle of this record.
  w.Dropout(static_cast<float>(kGpuDescMarker), data, out);
  w.NameInput(data, "data");
  w.NameOutput(out, "out");
  HostNet h;
  ASSERT_EQ(Parse(w.Description(), h), kGpuOk);
  EXPECT_EQ(static_cast<DropoutParams*>(h.net.layers[1].params)->scale, 43690.0f);
  EXPECT_STREQ(h.ctx.outputNames[0].name, "out");
}

TEST(NetDescription, InputMatchingErrors) {
  const std::vector<float> desc = TwoLayers().Description();
  GpuNetInputDesc badMode = InputDesc("data", 2);
  badMode.meanMode = 3;
  // Three ways to fail: no inputs at all, an input whose name matches nothing, and a matching name
  // with a mean mode of 3.
  const std::vector<std::vector<GpuNetInputDesc>> cases = {{}, {InputDesc("other", 2)}, {badMode}};
  for (const auto& inputs : cases) {
    HostNet h;
    EXPECT_EQ(Parse(desc, h, inputs), kGpuErrBadNetwork);
  }
  HostNet h;
  // Inputs are matched by name, not by position: "x" matches nothing and does no harm as long as
  // "data" is also present. The values expected below all come from this second entry.
  GpuNetInputDesc second = InputDesc("data", 4, 1, 1);
  second.option = 9;
  ASSERT_EQ(Parse(desc, h, {InputDesc("x", 2), second}), kGpuOk);
  const auto* p = static_cast<InputLayerParams*>(h.net.layers[0].params);
  EXPECT_EQ(p->pixelFormat, 4);
  EXPECT_EQ(p->subtractMean, 1);
  EXPECT_EQ(p->applyScale, 1);
  EXPECT_EQ(p->option, 9);
}

TEST(NetDescription, UnknownCodeLeavesAnEmptySlot) {
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
  w.AddRecord(0x550d);  // sized like a layer, but without a reader
  w.Input(data);
  w.NameInput(data, "data");
  HostNet h;
  ASSERT_EQ(Parse(w.Description(), h), kGpuOk);
  EXPECT_EQ(h.net.layers[0].type, 0);
  EXPECT_EQ(h.net.layers[0].params, nullptr);
  EXPECT_EQ(h.net.layers[1].type, kLayerInput);  // read at the word after the unknown code
  // The unknown code takes up an array slot but no layer index. The input layer sits in slot 1 and
  // still gets the first index, 0x505000, so slot and index can differ.
  EXPECT_EQ(h.net.layers[1].index, 0x505000);
}

TEST(NetDescription, EntriesBeyondTheDescriptorArraysAreRejected) {
  // An input entry whose id lacks the consumer marker is not counted when the
  // arrays are sized; the reader must not write past them.
  NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassInput);
  const auto out = w.AddBlob({3, 3, 4, 4}, netdesc::kClassOutput);
  w.Input(data);
  netdesc::LayerRecord& r = w.AddRecord(netdesc::kSigmoid);
  // The input entry is written by hand to control its id: 0x000001 has none of the upper digits
  // seen in ids such as 0x888001. The output is added the normal way, so this entry is the only
  // irregular one.
  r.Tensor(0x000001, w.ShapeOf(data));
  w.Out(r, out);
  w.NameInput(data, "data");
  HostNet h;
  EXPECT_EQ(Parse(w.Description(), h), kGpuErrBadNetwork);
}

// One layer of every record type: the fields land in their blocks, and each
// layer gets its index, counts, flag and forward entry.
TEST(NetDescription, EveryRecordTypeRoundTrips) {
  // The order of the calls below fixes the layer numbers used in the checks: the input layer is 0
  // and the blend is 29. A record inserted in between shifts every later `P(i)`, so new ones are
  // easiest to add at the end.
  NetDescWriter w;
  const netdesc::Shape img{3, 4, 6, 8};
  // Makes a new blob for each output. Channels 4, height 6 and width 8 all differ, so a mix-up of
  // dimensions would show.
  auto B = [&](netdesc::Shape s = {3, 4, 6, 8}) { return w.AddBlob(s); };
  const auto data = w.AddBlob(img, netdesc::kClassInput);
  w.Input(data);
  // The two directions get different values, such as a 3x5 kernel and pads only at the top and
  // right, so that swapped fields are caught. The same spec also serves the combined convolution
  // and sum.
  netdesc::ConvSpec conv;
  conv.kernelH = 3;
  conv.kernelW = 5;
  conv.strideH = 2;
  conv.dilationW = 2;
  conv.groups = 2;
  conv.padTop = 1;
  conv.padRight = 2;
  conv.padMode = 1;
  conv.padEnabled = 1;
  conv.padValue = 7;
  conv.fullDepth = 1;
  w.Convolution(conv, data, B(), {});
  w.ConvEltSum(conv, 3, data, data, B(), {});
  netdesc::DeconvSpec dec;
  dec.cropLeft = 1;
  dec.cropEnabled = 1;
  w.Deconvolution(dec, data, B(), {});
  w.BatchNorm(data, B(), {1, 2, 3, 4}, {1, 2, 3, 4});
  w.Dropout(0.5f, data, B());
  w.Eltwise(1, {data, data, data}, B(), {});
  w.InnerProduct(0, data, B({1, 1, 1, 10}), {}, {});
  w.LRN(5, 0.25f, 0.75f, 1, data, B());
  netdesc::PoolSpec pool;
  pool.kernelH = 3;
  pool.method = 1;
  w.Pooling(pool, data, B());
  w.ReLU(2, data, B(), {1, 2, 3, 4});
  w.Softmax(768, data, B());
  w.Concat({data, data}, B(), 769);
  w.Scale(0, data, B(), {1, 2, 3, 4}, {});
  w.Sigmoid(data, B());
  w.Upsample(2, data, B(), {2.0f});
  w.Slice(data, {B(), B(), B()}, 770);
  w.Normalize(0, 1, 1, 1e-5f, data, B(), {2.0f});
  w.Flatten(1, 3, data, B());
  netdesc::DetectionSpec det;
  det.keepTopK = 7;
  w.DetectionOutput(det, {data, data, data}, B());
  w.Reshape(data, B());
  w.Integral(3, data, B());
  netdesc::PriorBoxSpec prior;
  prior.minSizes = {30.0f};
  prior.stepW = 8.0f;
  w.PriorBox(prior, {data, data}, B());
  w.ChannelShuffle(2, data, B());
  w.Permute(3, data, B());
  w.Resize(1, data, B());
  w.InstanceNorm(1e-3f, data, B(), {1, 1, 1, 1}, {}, {0, 0, 0, 0}, {1, 1, 1, 1});
  w.MVN(1, 0, 1e-9f, data, B());
  w.OutputConvert(2, data, B());
  w.Blend({data, data, data}, B());
  w.NameInput(data, "data");
  HostNet h;
  // These two checks stop the test on failure, because everything after them dereferences layer
  // slots and their parameter blocks.
  ASSERT_EQ(Parse(w.Description(), h), kGpuOk);
  ASSERT_EQ(h.net.layerCount, 30);

  const GpuForwardEntry* table = GpuLayerForwardTable();
  for (int32_t i = 0; i < h.net.layerCount; ++i) {
    const GpuLayerRecord& l = h.net.layers[i];
    EXPECT_EQ(l.index, 0x505000 + i);
    EXPECT_EQ(l.flag, 1);
    // Layer types start at `kLayerTypeBase`, so the base is subtracted to get the position in the
    // forward table.
    EXPECT_EQ(l.forward, table[l.type - kLayerTypeBase]);
    EXPECT_NE(l.params, nullptr);
  }
  // Hands out the parameter block without its type. Each cast below has to fit the record written
  // at that position, and nothing verifies it at run time.
  auto P = [&](int i) { return h.net.layers[i].params; };
  const auto* c = static_cast<ConvLayerParams*>(P(1));
  EXPECT_EQ(c->conv.kernelH, 3);
  EXPECT_EQ(c->conv.kernelW, 5);
  EXPECT_EQ(c->conv.strideH, 2);
  EXPECT_EQ(c->conv.dilationW, 2);
  EXPECT_EQ(c->conv.groups, 2);
  EXPECT_EQ(c->conv.fullDepth, 1);
  EXPECT_EQ(c->pad.padTop, 1);
  EXPECT_EQ(c->pad.padRight, 2);
  EXPECT_EQ(c->pad.padMode, 1);
  EXPECT_EQ(c->pad.padEnabled, 1);
  EXPECT_EQ(c->pad.padValue, 7.0f);
  EXPECT_EQ(c->in.channels, 4);
  const auto* ces = static_cast<ConvEltSumParams*>(P(2));
  EXPECT_EQ(ces->reluType, 3);
  // The tensor to add counts as a second input beside the convolved one. Both are `data` here.
  EXPECT_EQ(h.net.layers[2].inputCount, 2);
  EXPECT_EQ(ces->addend.packedId, 0x888001u);
  const auto* d = static_cast<DeconvLayerParams*>(P(3));
  // The crop amounts of a deconvolution are kept in fields with pad names, so `cropLeft` arrives
  // as `padLeft`.
  EXPECT_EQ(d->crop.padLeft, 1);
  EXPECT_EQ(d->crop.padEnabled, 1);
  EXPECT_EQ(static_cast<DropoutParams*>(P(5))->scale, 0.5f);
  EXPECT_EQ(static_cast<EltwiseParams*>(P(6))->operation, 1);
  EXPECT_EQ(h.net.layers[6].inputCount, 3);
  EXPECT_EQ(static_cast<InnerProductParams*>(P(7))->out.width, 10);
  const auto* lrn = static_cast<LrnParams*>(P(8));
  EXPECT_EQ(lrn->localSize, 5);
  EXPECT_EQ(lrn->alpha, 0.25f);
  EXPECT_EQ(lrn->beta, 0.75f);
  EXPECT_EQ(lrn->normRegion, 1);
  const auto* pl = static_cast<PoolingLayerParams*>(P(9));
  EXPECT_EQ(pl->pool.kernelH, 3);
  EXPECT_EQ(pl->pool.method, 1);
  EXPECT_EQ(pl->pool.padValue, 0.0f);
  const auto* relu = static_cast<ReluParams*>(P(10));
  EXPECT_EQ(relu->reluType, 2);
  EXPECT_EQ(relu->slopes.count, 4);
  EXPECT_EQ(static_cast<SoftmaxParams*>(P(11))->layerCode, 768);
  EXPECT_EQ(static_cast<ConcatParams*>(P(12))->layerCode, 769);
  EXPECT_EQ(h.net.layers[12].inputCount, 2);
  EXPECT_EQ(static_cast<ScaleParams*>(P(13))->biasTerm, 0);
  const auto* up = static_cast<UpsampleParams*>(P(15));
  // The single factor 2 given to the record fills both directions.
  EXPECT_EQ(up->scaleH, 2);
  EXPECT_EQ(up->scaleW, 2);
  EXPECT_EQ(up->scales.count, 1);
  EXPECT_EQ(static_cast<SliceParams*>(P(16))->layerCode, 770);
  EXPECT_EQ(h.net.layers[16].outputCount, 3);
  const auto* nrm = static_cast<NormalizeParams*>(P(17));
  EXPECT_EQ(nrm->secondSwitch, 1);
  EXPECT_EQ(nrm->channelShared, 1);
  EXPECT_EQ(nrm->eps, 1e-5f);
  // One scale value was passed with the shared switch on, yet the block reports four, the channel
  // count of the input.
  EXPECT_EQ(nrm->scale.count, 4);
  const auto* fl = static_cast<FlattenParams*>(P(18));
  EXPECT_EQ(fl->firstAxis, 1);
  EXPECT_EQ(fl->lastAxis, 3);
  const auto* det2 = static_cast<DetectionOutputLayerParams*>(P(19));
  EXPECT_EQ(det2->settings.keepTopK, 7);
  // Only `keepTopK` was set above, so this threshold checks a value that arrives without being
  // given here.
  EXPECT_EQ(det2->settings.nmsThreshold, 0.45f);
  EXPECT_EQ(h.net.layers[19].inputCount, 3);
  EXPECT_EQ(static_cast<IntegralParams*>(P(21))->stride, 3);
  const auto* pb = static_cast<PriorBoxLayerParams*>(P(22));
  EXPECT_EQ(pb->minSizes.count, 1);
  // The image height, variance and offset were likewise not set by this test; only the minimum
  // size and `stepW` were.
  EXPECT_EQ(pb->imageHeight, -123);
  EXPECT_EQ(pb->stepW, 8.0f);
  EXPECT_EQ(pb->variance[2], 0.2f);
  EXPECT_EQ(pb->offset, 0.5f);
  EXPECT_EQ(static_cast<ChannelShuffleParams*>(P(23))->groups, 2);
  EXPECT_EQ(static_cast<PermuteParams*>(P(24))->permutation, 3);
  EXPECT_EQ(static_cast<ResizeLayerParams*>(P(25))->resizeMode, 1);
  const auto* in = static_cast<InstanceNormParams*>(P(26));
  EXPECT_EQ(in->affine, 0);
  EXPECT_EQ(in->eps, 1e-3f);
  const auto* mvn = static_cast<MvnParams*>(P(27));
  EXPECT_EQ(mvn->normalizeVariance, 1);
  EXPECT_EQ(mvn->eps, 1e-9f);
  EXPECT_EQ(static_cast<OutputConvertParams*>(P(28))->mode, 2);
  EXPECT_EQ(h.net.layers[29].inputCount, 3);
}

}  // namespace
