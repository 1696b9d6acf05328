// The converter's descriptions on the CPU network library: networks of the
// four layer lists with random weights, lifted and written as descriptions,
// compute what the trained networks compute; and the program end to end on
// a design folder written by the test.
#include "tools/trackerconv/cpu_description.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "face/cnn/cnn_net.h"
#include "random_runs.h"
#include "reference_forward.h"
#include "support/block_manager.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "tools/trackerconv/data_emitter.h"
#include "tools/trackerconv/json_value.h"
#include "tools/trackerconv/pooling_lift.h"
#include "tools/trackerconv/sha256.h"
#include "tools/trackerconv/tracker_weights.h"

namespace trackerconv {
namespace {

// Told apart from the shared function by its two arguments. Biases centred on -0.3 make negative
// values common, and those are the ones a zero border in max pooling would change.
NetworkSpec RandomlyBound(const NetworkSpec& net, unsigned seed) { return RandomlyBound(net, seed, 0.2f, -0.3f); }

// Element k of a library output, its channel planes rowStride apart.
float Element(const CnnTensor* t, int32_t k) {
  // An output without four dimensions is read as dense, with k as its index.
  if (t->ndims != 4) return t->data[k];
  const int32_t plane = t->dims[2] * t->dims[3];
  // k / plane is the channel and k % plane the place within it. With planes of 2 x 2 and rowStride
  // 8, element 5 is at 1 * 8 + 1 = 9, past the gap after channel 0.
  return t->data[(k / plane) * t->rowStride + k % plane];
}

TEST(CpuDescriptionOf, LiftedNetworksOnTheLibraryComputeTheTrainedFunction) {
  for (const NetworkSpec& spec : TrackerNetworks()) {
    const NetworkSpec trained = RandomlyBound(spec, 6);
    // The lift has to come before the description, because the library pools against a border of
    // zeros while the networks were trained with clipped windows.
    const CpuNetworkData data = CpuDescriptionOf(LiftPoolingInputs(trained));
    EXPECT_EQ(data.weights.size(), WeightsArray(LiftPoolingInputs(trained)).size());
    // Build, forward and release all take this manager, so it has to outlive the network.
    testsupport::BlockManager mgr(16 << 20);
    cnn_b::CnnNet* net = nullptr;
    ASSERT_EQ(
        cnn_b::CnnNetBuild(mgr.get(), &net, data.description.data(), static_cast<int32_t>(data.description.size()),
                           data.weights.data(), static_cast<int32_t>(data.weights.size()), 3, spec.width, spec.height),
        0)
        << spec.name;
    std::mt19937 rng(2);
    std::vector<float> input(static_cast<size_t>(3 * spec.width * spec.height));
    for (float& v : input) v = static_cast<float>(rng() % 256);
    ASSERT_EQ(cnn_b::CnnNetForward(mgr.get(), net, input.data(), 3, spec.width, spec.height, 0), 0);
    // The reference runs the network without the lift and with clipped windows, so agreement
    // covers the lift, the description and the library at once.
    const auto want = ReferenceForward(trained, input, PoolingEdge::kClipWindows);
    for (int t : {spec.scoreTensor, spec.regressionTensor}) {
      // A negative number marks an output the network does not have, as OrientNet's regression.
      if (t < 0) continue;
      // The lift puts its tensor after the trained ones, so t names the same output in the
      // library's network and in the reference.
      const CnnTensor* out = cnn_b::CnnNetGetTensor(net, t);
      ASSERT_NE(out, nullptr);
      const std::vector<double>& w = want[static_cast<size_t>(t)];
      ASSERT_EQ(CnnTensorCount(out), static_cast<int32_t>(w.size())) << spec.name;
      for (size_t i = 0; i < w.size(); ++i) {
        // The library's floats are held against doubles, so the tolerance grows with the value:
        // 1e-4 up to magnitude 1, 5e-3 at 50.
        EXPECT_NEAR(Element(out, static_cast<int32_t>(i)), w[i], 1e-4 * std::max(1.0, std::fabs(w[i])))
            << spec.name << " tensor " << t << " at " << i;
      }
    }
    cnn_b::CnnNetRelease(mgr.get(), net);
  }
}

TEST(DescriptionText, IntegersAsTheyAreOtherValuesExactly) {
  // Hexadecimal literals hold a float's binary value without rounding: 0.0078125 is 2 to the power
  // -7, hence 0x1p-7f. Four values fill a line, and the shorter last line still ends in a comma.
  EXPECT_EQ(DescriptionText({12, 9, 0, 0.0078125f, 20001, -1, 0.017f}, 4),
            "12, 9, 0, 0x1p-7f,\n20001, -1, 0x1.16872cp-6f,\n");
}

// The program on a design folder of synthetic weights.
class TrackerconvProgramTest : public testing::Test {
 protected:
  // Writes one weight file per network and a manifest that describes them. Offsets, counts and
  // digests are derived from the data written, so the folder is consistent until a test damages
  // it.
  void SetUp() override {
    std::string manifest = "{";
    for (const NetworkSpec& spec : TrackerNetworks()) {
      const std::vector<float> floats = WeightsArray(RandomlyBound(spec, 1));
      const std::string bytes(reinterpret_cast<const char*>(floats.data()), floats.size() * 4);
      WriteTextFile(in_ + "/" + spec.name + ".f32", bytes);
      std::string tensors;
      size_t offset = 0;
      size_t k = 0;
      const std::vector<std::vector<long long>> shapes = ExpectedWeightShapes(spec);
      for (const LayerSpec& l : spec.layers) {
        for (const std::string& name : l.weights) {
          long long count = 1;
          std::string shape;
          // k runs on across the layers, one shape per weight name. The range expression is
          // evaluated once per loop, so k moves by one per name, not per dimension.
          for (long long d : shapes[k++]) {
            count *= d;
            shape += (shape.empty() ? "" : ",") + std::to_string(d);
          }
          tensors += std::string(tensors.empty() ? "" : ",") + "{\"name\":\"" + name + "\",\"shape\":[" + shape +
                     "],\"offset_floats\":" + std::to_string(offset) + ",\"count\":" + std::to_string(count) + "}";
          // Offsets count floats, not bytes, and each tensor starts where the one before it ends.
          offset += static_cast<size_t>(count);
        }
      }
      // A manifest of one character holds just the opening brace, so the first network gets no
      // comma before it.
      manifest += std::string(manifest.size() > 1 ? "," : "") + "\"" + spec.name + "\":{\"file\":\"" + spec.name +
                  ".f32\",\"floats\":" + std::to_string(floats.size()) + ",\"sha256\":\"" +
                  Sha256Hex(bytes.data(), bytes.size()) + "\",\"tensors\":[" + tensors + "]}";
    }
    WriteTextFile(in_ + "/manifest.json", manifest + "}");
  }
  testsupport::ProgramRun Run(const std::string& in) {
    return testsupport::RunProgram(std::string(QV_TRACKERCONV_PROGRAM) + " " + in + " " + out_);
  }

  void TearDown() override { std::filesystem::remove_all(in_); }

  // Members are initialised in the order they are declared, so in_ must stay ahead of out_, which
  // copies it. As both name one folder, TearDown removes the output too.
  std::string in_ = testsupport::NewTempFolder("trackerconv");
  std::string out_ = in_;
};

TEST_F(TrackerconvProgramTest, WritesTheFragmentsAndTheirProvenance) {
  const testsupport::ProgramRun run = Run(in_);
  ASSERT_EQ(run.exitCode, 0) << run;
  const std::string provenance = ReadTextFile(out_ + "/PROVENANCE.md");
  const std::string net12 = ReadTextFile(in_ + "/net12.f32");
  EXPECT_NE(provenance.find(Sha256Hex(net12.data(), net12.size())), std::string::npos);
  EXPECT_NE(provenance.find("| orientnet | orientnet.f32 |"), std::string::npos);
  const std::string description = ReadTextFile(out_ + "/net24_description.inc");
  // rfind from position 0 can match only at the start, which makes this a test of the prefix.
  EXPECT_EQ(description.rfind("// Description of net24, generated by quorvel-trackerconv", 0), 0u);
  EXPECT_NE(description.find("\n15, 11, 0, 0x1p-7f, 1, 128,"), std::string::npos);
  // A weights file that is not the manifest's is refused.
  WriteTextFile(in_ + "/net48.f32", "not the weights");
  // This comes last because the run above needs net48.f32 intact. The second folder does not
  // exist, so it has no manifest to read.
  for (const std::string& in : {in_, in_ + "/missing"}) {
    const testsupport::ProgramRun refused = Run(in);
    EXPECT_NE(refused.exitCode, 0) << in << "\n" << refused;
  }
}

}  // namespace
}  // namespace trackerconv
