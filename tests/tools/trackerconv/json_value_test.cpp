// The converter's JSON reader on the shapes of the manifest, and on broken
// text.
#include "tools/trackerconv/json_value.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace trackerconv {
namespace {

TEST(JsonValue, ReadsNestedValues) {
  const JsonValue v = JsonValue::Parse(
      R"({"net": {"file": "a\"b.f32", "floats": 6632, "shape": [10, 3, 3, 3],
          "prob": [0.9999837875366211, 1.6200523532461375e-05, -2E+2], "ok": true, "none": null}})");
  const JsonValue& net = v.at("net");
  EXPECT_EQ(net.at("file").string(), "a\"b.f32");
  EXPECT_EQ(net.at("floats").number(), 6632.0);
  EXPECT_EQ(net.at("shape").integers(), (std::vector<long long>{10, 3, 3, 3}));
  // floats() narrows to single precision, so the expected values carry an f and compare exactly.
  const std::vector<float> prob = net.at("prob").floats();
  ASSERT_EQ(prob.size(), 3u);
  EXPECT_EQ(prob[0], 0.9999837875366211f);
  EXPECT_EQ(prob[1], 1.6200523532461375e-05f);
  EXPECT_EQ(prob[2], -200.0f);
  EXPECT_EQ(net.at("ok").kind(), JsonValue::Kind::kBool);
  EXPECT_EQ(net.at("none").kind(), JsonValue::Kind::kNull);
  EXPECT_TRUE(net.has("file"));
  EXPECT_FALSE(net.has("missing"));
  EXPECT_TRUE(JsonValue::Parse("[]").array().empty());
  EXPECT_TRUE(JsonValue::Parse(" {} ").members().empty());
}

TEST(JsonValue, RefusesBrokenTextAndWrongKinds) {
  for (const char* bad : {"", "{", "[1, 2", R"({"a" 1})", R"({"a": 1,})", "[1] 2", "\"open", "[1e999]", "[nan]",
                          "[--1]", R"("\u0041")", "tru"}) {
    EXPECT_THROW(JsonValue::Parse(bad), std::runtime_error) << bad;
  }
  // The 200 brackets are balanced, so nothing but the depth can be the reason for refusal.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_THROW(JsonValue::Parse(deep), std::runtime_error);
  const JsonValue v = JsonValue::Parse(R"({"n": 1.5, "s": "x"})");
  EXPECT_THROW(v.at("n").string(), std::runtime_error);
  EXPECT_THROW(v.at("s").number(), std::runtime_error);
  EXPECT_THROW(v.at("missing"), std::runtime_error);
  // A fraction is an error, not cut down to 1.
  EXPECT_THROW(JsonValue::Parse("[1.5]").integers(), std::runtime_error);
  EXPECT_THROW(ReadTextFile("/nonexistent/manifest.json"), std::runtime_error);
}

}  // namespace
}  // namespace trackerconv
