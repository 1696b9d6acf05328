// The layer lists of the four tracker networks, and reading their weights:
// the manifest against the layers, the file against the manifest.
#include "tools/trackerconv/tracker_weights.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "support/temp_folder.h"
#include "tools/trackerconv/data_emitter.h"
#include "tools/trackerconv/json_value.h"
#include "tools/trackerconv/sha256.h"

namespace trackerconv {
namespace {

// Multiplies out each shape and adds the products, without any weight file. For net12 the first
// two shapes give 10 * 3 * 3 * 3 = 270 and 10.
long long WeightFloats(const NetworkSpec& net) {
  long long n = 0;
  for (const std::vector<long long>& shape : ExpectedWeightShapes(net)) {
    long long c = 1;
    for (long long d : shape) c *= d;
    n += c;
  }
  return n;
}

TEST(TrackerNetworks, LayerListsHaveTheTrainedFigures) {
  struct Case {
    const char* name;
    size_t layers;
    int tensors;
    long long floats;
    int score, regression;
  };
  // OrientNet leaves tensor 31 unused so that its scores are tensor 32.
  const Case cases[] = {{"net12", 11, 8, 6632, 7, 6},
                        {"net24", 14, 10, 100178, 9, 8},
                        {"net48", 17, 12, 386470, 11, 10},
                        {"orientnet", 53, 33, 9268, 32, -1}};
  for (const Case& c : cases) {
    const NetworkSpec& net = TrackerNetwork(c.name);
    EXPECT_EQ(net.layers.size(), c.layers) << c.name;
    EXPECT_EQ(net.tensorCount, c.tensors) << c.name;
    EXPECT_EQ(WeightFloats(net), c.floats) << c.name;
    EXPECT_EQ(net.scoreTensor, c.score) << c.name;
    // OrientNet has no regression output, which -1 stands for.
    EXPECT_EQ(net.regressionTensor, c.regression) << c.name;
    EXPECT_EQ(net.layers[0].kind, LayerKind::kInput);
    EXPECT_EQ(net.layers[0].outputs, std::vector<int>{0});
  }
  EXPECT_THROW(TrackerNetwork("net96"), std::runtime_error);
}

TEST(TrackerNetworks, ShapesRoundPoolingUp) {
  const std::vector<TensorShape> s24 = InferShapes(TrackerNetwork("net24"));
  EXPECT_EQ(s24[1].h, 22);
  // (22 - 3) / 2 = 9.5 is rounded up to 10, plus the first window makes 11; rounding down would
  // lose a row.
  EXPECT_EQ(s24[2].h, 11);  // 3 x 3, stride 2 over 22
  // (9 - 3) / 2 = 3 is exact, so the windows fit and none reaches past the map.
  EXPECT_EQ(s24[4].h, 4);   // over 9
  EXPECT_EQ(s24[5].count(), 576);
  const std::vector<TensorShape> so = InferShapes(TrackerNetwork("orientnet"));
  EXPECT_EQ(so[1].h, 20);
  EXPECT_EQ(so[2].h, 10);
  EXPECT_EQ(so[32].c, 4);
  EXPECT_EQ(so[32].h, 1);
  const std::vector<TensorShape> s12 = InferShapes(TrackerNetwork("net12"));
  EXPECT_EQ(s12[7].h, 1);
  EXPECT_EQ(s12[7].c, 2);
  EXPECT_EQ(s12[6].c, 4);
}

// A manifest and weight file for a network, written by the test.
class WeightsFileTest : public testing::Test {
 protected:
  // Fills floats_, bytes_ and manifest_ and writes the weight file, so it must run before Entry.
  // The manifest stays in memory, where tests edit it as text.
  void Write(const NetworkSpec& net) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    floats_.clear();
    std::string tensors;
    const std::vector<std::vector<long long>> shapes = ExpectedWeightShapes(net);
    size_t k = 0;
    for (const LayerSpec& l : net.layers) {
      for (const std::string& name : l.weights) {
        long long count = 1;
        std::string shape;
        for (long long d : shapes[k]) {
          count *= d;
          shape += (shape.empty() ? "" : ",") + std::to_string(d);
        }
        // The offset is the size of floats_ before this tensor's values are added. In net12, 270
        // weights, 10 biases and 10 slopes put the fourth tensor at 290.
        tensors += std::string(tensors.empty() ? "" : ",") + "{\"name\": \"" + name + "\", \"shape\": [" + shape +
                   "], \"offset_floats\": " + std::to_string(floats_.size()) + ", \"count\": " + std::to_string(count) +
                   "}";
        for (long long i = 0; i < count; ++i) floats_.push_back(u(rng));
        ++k;
      }
    }
    // The same bytes are written and hashed, so the digest fits the file.
    bytes_.assign(reinterpret_cast<const char*>(floats_.data()), floats_.size() * 4);
    WriteTextFile(dir_ + "/" + net.name + ".f32", bytes_);
    manifest_ = "{\"" + net.name + "\": {\"file\": \"" + net.name +
                ".f32\", \"floats\": " + std::to_string(floats_.size()) + ", \"sha256\": \"" +
                Sha256Hex(bytes_.data(), bytes_.size()) + "\", \"tensors\": [" + tensors + "]}}";
  }
  // Parses the manifest anew on each call, so a test that has altered one entry gets an unaltered
  // one next.
  ManifestEntry Entry(const std::string& name) { return ReadManifestEntry(JsonValue::Parse(manifest_), name); }

  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_ = testsupport::NewTempFolder("trackerconv");
  std::vector<float> floats_;
  std::string bytes_;
  std::string manifest_;
};

TEST_F(WeightsFileTest, ReadsAndBindsAWellFormedFile) {
  const NetworkSpec& net = TrackerNetwork("net12");
  Write(net);
  const ManifestEntry e = Entry("net12");
  EXPECT_EQ(e.tensors.size(), 13u);
  const std::vector<float> w = ReadWeightsFile(dir_, e);
  ASSERT_EQ(w, floats_);
  const NetworkSpec bound = BindWeights(net, e, w);
  EXPECT_EQ(bound.layers[1].run.size(), 280u);  // c1: 270 weights and 10 biases
  EXPECT_EQ(bound.layers[1].run[0], floats_[0]);
  EXPECT_EQ(bound.layers[2].run.size(), 10u);  // p1
  // p1 follows the 270 weights and 10 biases of c1, hence index 280.
  EXPECT_EQ(bound.layers[2].run[0], floats_[280]);
  EXPECT_TRUE(bound.layers[3].run.empty());  // the pooling
  // Flattening the bound runs must give back the file's order, which shows that no value was lost,
  // repeated or moved.
  EXPECT_EQ(WeightsArray(bound), floats_);
}

TEST_F(WeightsFileTest, RefusesFilesThatDoNotMatchTheManifest) {
  const NetworkSpec& net = TrackerNetwork("net12");
  Write(net);
  ManifestEntry e = Entry("net12");
  // Picks a digit that is sure to differ from the one there.
  e.sha256[0] = e.sha256[0] == '0' ? '1' : '0';
  EXPECT_THROW(ReadWeightsFile(dir_, e), std::runtime_error);
  e = Entry("net12");
  e.floats += 1;
  EXPECT_THROW(ReadWeightsFile(dir_, e), std::runtime_error);
  e = Entry("net12");
  e.file = "missing.f32";
  EXPECT_THROW(ReadWeightsFile(dir_, e), std::runtime_error);
  for (const char* name : {"../net12.f32", "sub/net12.f32", ""}) {
    std::string m = manifest_;
    // The first match is the value of "file", since the key "net12" has no extension. A name with
    // a folder in it, or an empty one, is refused while the entry is read, before a file is
    // opened.
    m.replace(m.find("net12.f32"), 9, name);
    EXPECT_THROW(ReadManifestEntry(JsonValue::Parse(m), "net12"), std::runtime_error) << name;
  }
}

TEST_F(WeightsFileTest, RefusesManifestsThatDoNotMatchTheLayers) {
  const NetworkSpec& net = TrackerNetwork("net12");
  Write(net);
  struct Change {
    const char* from;
    const char* to;
  };
  // A renamed tensor, a wrong shape, a gap, a wrong count, a missing tensor.
  for (const Change c :
       {Change{"\"c2.bias\"", "\"c2.b\""}, Change{"[16,10,3,3]", "[16,10,1,9]"},
        Change{"\"offset_floats\": 290", "\"offset_floats\": 291"}, Change{"\"count\": 1440", "\"count\": 1441"}}) {
    std::string m = manifest_;
    const size_t at = m.find(c.from);
    // An edit that found nothing to replace would leave the manifest valid and test nothing.
    ASSERT_NE(at, std::string::npos) << c.from;
    m.replace(at, std::strlen(c.from), c.to);
    // Each altered manifest must still read as an entry; an exception here would fail the test, as
    // the refusal belongs to the check against the layers.
    const ManifestEntry e = ReadManifestEntry(JsonValue::Parse(m), "net12");
    EXPECT_THROW(CheckManifestAgainstNetwork(e, net), std::runtime_error) << c.to;
  }
  ManifestEntry e = Entry("net12");
  // The tensors that remain still match from the start, so only their number gives the loss away.
  e.tensors.pop_back();
  EXPECT_THROW(CheckManifestAgainstNetwork(e, net), std::runtime_error);
  e = Entry("net12");
  EXPECT_THROW(CheckManifestAgainstNetwork(e, TrackerNetwork("net24")), std::runtime_error);
  EXPECT_THROW(BindWeights(net, Entry("net12"), std::vector<float>(10)), std::runtime_error);
  // Write put net12 alone into the manifest.
  EXPECT_THROW(Entry("net24"), std::runtime_error);
}

TEST(FloatArrayText, WritesExactLiterals) {
  // -0.1 has no exact binary form, 3.4028235e38 is the largest finite float and 1e-45 becomes the
  // smallest subnormal, 2 to the power -149.
  const std::vector<float> v = {1.0f, -0.1f, 0.0f, 3.4028235e38f, 1e-45f};
  const std::string text = FloatArrayText(v, 2);
  EXPECT_EQ(text, "0x1p+0f, -0x1.99999ap-4f,\n0x0p+0f, 0x1.fffffep+127f,\n0x1p-149f,\n");
  // NaN has no literal to write, so it throws.
  EXPECT_THROW(FloatArrayText({std::nanf("")}, 4), std::runtime_error);
}

}  // namespace
}  // namespace trackerconv
