/*
 * Follows a shape resource from its encoded bytes to the turned plane that the renderer is given.
 * The first tests load and turn bare images; the later ones drive a whole algorithm object over
 * fake modules and read back the calls these recorded. The object's state shows in shapePending
 * and shapeLoaded: LoadResource sets both, the next refocus frame turns the shape and clears the
 * first, and Init forgets a shape loaded before it. A test that wants its shape applied therefore
 * calls Init, then LoadResource, then runs a frame.
 */
#include "interface/shape_resource.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fake_modules.h"
#include "host_images.h"
#include "interface/bokeh_image_algorithm.h"
#include "interface/image_planes.h"
#include "platform/nu_mem.h"
#include "support/random_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A shape with one marked pixel, so that every turn shows where it went.
Bytes MarkedShape(int32_t x, int32_t y) {
  Bytes plane(kShapeResourceBytes, 10);
  // Rows are kShapeSide bytes without padding, so with a side of 142 the pixel (70, 3) is byte 3 *
  // 142 + 70 = 496.
  plane[static_cast<size_t>(y) * kShapeSide + x] = 200;
  return plane;
}

Bytes Encoded(const Bytes& plane) {
  Bytes resource(kShapeResourceBytes);
  // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(EncodeShapeResource(plane.data(), resource.data()));
  return resource;
}

// Owns the planes of its image and frees them even when an ASSERT leaves the test early. It must
// not be copied, as both copies would free the same plane. Plane and At need a loaded image, since
// they read plane[0] unchecked.
struct ShapeImage {
  ImageDescriptor image{};
  ~ShapeImage() { FreeImagePlanes(&image); }
  Bytes Plane() const { return Bytes(image.plane[0], image.plane[0] + kShapeResourceBytes); }
  uint8_t At(int32_t x, int32_t y) const { return image.plane[0][static_cast<size_t>(y) * kShapeSide + x]; }
};

TEST(ShapeResource, DecodesTheBuildsResources) {
  const Bytes plane = RandomBytes(kShapeResourceBytes, 21);
  const Bytes resource = Encoded(plane);
  // Without this, an encoder and a loader that merely copied their input would pass the round
  // trip.
  EXPECT_NE(resource, plane);
  ShapeImage shape;
  ASSERT_EQ(LoadShapeResource(resource.data(), kShapeResourceBytes, &shape.image), 0);
  EXPECT_EQ(shape.image.format, 0x701u);
  EXPECT_EQ(shape.image.width, 142);
  EXPECT_EQ(shape.image.pitch[0], 142);
  EXPECT_EQ(shape.Plane(), plane);
}

TEST(ShapeResource, RefusedResources) {
  const Bytes resource(kShapeResourceBytes + 1, 1);
  ShapeImage shape;
  EXPECT_EQ(LoadShapeResource(nullptr, 100, &shape.image), -1);
  EXPECT_EQ(LoadShapeResource(resource.data(), 0, &shape.image), -1);
  // Longer than the shape: refused rather than written past the plane.
  EXPECT_EQ(LoadShapeResource(resource.data(), kShapeResourceBytes + 1, &shape.image), -1);
  EXPECT_EQ(shape.image.plane[0], nullptr);
  NuMemTestFailNth(nullptr, 1);  // the shape's block
  // 64 bytes is an acceptable length, so the -1 here comes from the refused allocation.
  EXPECT_EQ(LoadShapeResource(resource.data(), 64, &shape.image), -1);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(shape.image.plane[0], nullptr);
}

TEST(ShapeResource, ShorterResourceFillsTheStart) {
  const Bytes plane = RandomBytes(kShapeResourceBytes, 22);
  const Bytes resource = Encoded(plane);
  // A fresh shape holds no undefined bytes past a short resource.
  ShapeImage shape;
  ASSERT_EQ(LoadShapeResource(resource.data(), 1000, &shape.image), 0);
  const Bytes got = shape.Plane();
  EXPECT_TRUE(std::equal(got.begin() + 1000, got.end(), Bytes(kShapeResourceBytes - 1000, 0).begin()));
  // Over an existing shape, only the start is replaced.
  ShapeImage full;
  ASSERT_EQ(LoadShapeResource(resource.data(), kShapeResourceBytes, &full.image), 0);
  const Bytes other = Encoded(RandomBytes(kShapeResourceBytes, 23));
  // full already has its plane, so this load writes into it: bytes 0 to 63 change and the rest
  // stay those of the first resource.
  ASSERT_EQ(LoadShapeResource(other.data(), 64, &full.image), 0);
  const Bytes mixed = full.Plane();
  EXPECT_TRUE(std::equal(mixed.begin() + 64, mixed.end(), plane.begin() + 64));
}

struct TurnCase {
  int32_t degrees;
  int32_t x, y;  // where the pixel marked at (10, 0) goes
};

TEST(ShapeResource, RotationByQuarterTurns) {
  // With a last index of 141, a quarter turn counter-clockwise takes (x, y) to (y, 141 - x), so
  // (10, 0) goes to (0, 131). A half turn gives (141 - x, 141 - y) = (131, 141), and a clockwise
  // quarter gives (141 - y, x) = (141, 10). A negative x marks an angle that must leave the
  // destination untouched.
  const TurnCase cases[] = {
      {90, 0, 131},     // counter-clockwise
      {-270, 0, 131},   // the same
      {180, 131, 141},  // half way
      {270, 141, 10},   // clockwise
      {44, -1, -1},     // none
      {315, -1, -1},
  };
  for (const TurnCase& c : cases) {
    ShapeImage src, dst;
    const Bytes resource = Encoded(MarkedShape(10, 0));
    ASSERT_EQ(LoadShapeResource(resource.data(), kShapeResourceBytes, &src.image), 0);
    const Bytes blank(kShapeResourceBytes, 0);
    // The destination needs a plane before the turn. It is all 0 while the source is 10 and 200,
    // so even a plain copy would show in the cases that expect no turn.
    ASSERT_EQ(LoadShapeResource(Encoded(blank).data(), kShapeResourceBytes, &dst.image), 0);
    EXPECT_EQ(RotateShapeImage(&src.image, c.degrees, &dst.image), 0);
    if (c.x < 0) {
      EXPECT_EQ(dst.Plane(), blank) << c.degrees;
    } else {
      EXPECT_EQ(dst.At(c.x, c.y), 200) << c.degrees;
    }
  }
}

class ImageObjectShape : public testing::Test {
 protected:
  ImageObjectShape() : obj(new BokehImageAlgorithm(fake.table())) {
    obj->AddRef();
    faces.count = 1;
    faces.rect[0] = quorvel::FaceRect{10, 10, 30, 30};
    faces.orient[0] = 1;
    quorvel::AlgorithmParam p{};
    p.paramType = 1;
    p.strength = 2.0f;
    obj->SetParam(&p);
  }
  ~ImageObjectShape() override { obj->Release(); }
  int32_t Frame(int32_t orientation) {
    quorvel::FrameInput frame{orientation, &faces};
    return obj->Process(src.desc(), 2, &frame, dst.desc());
  }

  // Must stay above obj: the constructor passes fake.table() to the new object, and fake has to
  // outlive the Release in the destructor.
  FakeModules fake;
  BokehImageAlgorithm* obj;
  int option = 0;
  quorvel::FaceInput faces{};
  HostImage src{quorvel::kPixelFormatNv21, 64, 48}, dst{quorvel::kPixelFormatNv21, 64, 48};
};

TEST_F(ImageObjectShape, AppliedOnTheNextRefocusFrameTurnedOnce) {
  ASSERT_EQ(obj->Init(&option, 2), 0);
  const Bytes resource = Encoded(MarkedShape(10, 0));
  ASSERT_EQ(obj->LoadResource(resource.data(), kShapeResourceBytes), 0);
  // Loading only decodes the shape and marks it pending; the turn has to wait for a frame, which
  // brings the orientation.
  EXPECT_EQ(obj->shapePending, 1);
  EXPECT_EQ(obj->shapeLoaded, 1);
  ASSERT_EQ(Frame(3), 0);
  const FakeCall* render = fake.last("render");
  EXPECT_EQ(render->bokehLevel, 64);
  EXPECT_EQ(render->bokehThld, 2);
  // The engine gets the address of the object's own image, not a copy, which is why Uninit has to
  // clear the pointer as well.
  EXPECT_EQ(render->shape, &obj->shapeImage);
  EXPECT_EQ(obj->bokehParam.shapeGate, 60);
  EXPECT_EQ(obj->shapePending, 0);
  // Orientation 3 turned it by 90 degrees: counter-clockwise.
  EXPECT_EQ(obj->shapeImage.plane[0][131 * 142 + 0], 200);
  // A loaded shape holds the adjustment back even at a high strength.
  EXPECT_EQ(fake.last("adjust"), nullptr);
  // The next frame does not turn it again.
  ASSERT_EQ(Frame(2), 0);
  EXPECT_EQ(obj->shapeImage.plane[0][131 * 142 + 0], 200);
  // A new resource is turned by its own first frame: orientation 1 a half turn.
  ASSERT_EQ(obj->LoadResource(resource.data(), kShapeResourceBytes), 0);
  ASSERT_EQ(Frame(1), 0);
  EXPECT_EQ(obj->shapeImage.plane[0][141 * 142 + 131], 200);
  ASSERT_EQ(obj->LoadResource(resource.data(), kShapeResourceBytes), 0);
  ASSERT_EQ(Frame(4), 0);
  // Orientation 4 leaves the mark at byte 10, where (10, 0) was encoded.
  EXPECT_EQ(obj->shapeImage.plane[0][10], 200);
  // Gone with Uninit: the engine is not pointed at the emptied image.
  ASSERT_EQ(obj->Uninit(), 0);
  EXPECT_EQ(obj->bokehParam.shape, nullptr);
  EXPECT_EQ(obj->shapeLoaded, 0);
}

TEST_F(ImageObjectShape, LoadResourceResults) {
  const Bytes resource = Encoded(MarkedShape(1, 1));
  EXPECT_EQ(obj->LoadResource(nullptr, 100), -1);
  EXPECT_EQ(obj->LoadResource(resource.data(), 0), -1);
  // Before Init it is taken, but Init forgets it.
  ASSERT_EQ(obj->LoadResource(resource.data(), kShapeResourceBytes), 0);
  ASSERT_EQ(obj->Init(&option, 2), 0);
  EXPECT_EQ(obj->shapePending, 0);
  EXPECT_EQ(obj->shapeLoaded, 0);
  const Bytes tooLong(kShapeResourceBytes + 1, 0);
  EXPECT_EQ(obj->LoadResource(tooLong.data(), kShapeResourceBytes + 1), -1);
  EXPECT_EQ(obj->shapePending, 0);
  // No shape to apply: the frame keeps the round bokeh.
  ASSERT_EQ(Frame(1), 0);
  EXPECT_EQ(fake.last("render")->shape, nullptr);
  // The level is 24 for the round bokeh, against 64 when a shape is applied.
  EXPECT_EQ(fake.last("render")->bokehLevel, 24);
}

TEST_F(ImageObjectShape, NoShapeStepWithoutAFrameOrOnTheStylePath) {
  ASSERT_EQ(obj->Init(&option, 2), 0);
  const Bytes resource = Encoded(MarkedShape(1, 1));
  ASSERT_EQ(obj->LoadResource(resource.data(), kShapeResourceBytes), 0);
  EXPECT_EQ(obj->Process(src.desc(), 2, nullptr, dst.desc()), 2);
  // A frame refused for its missing input must not use up the shape.
  EXPECT_EQ(obj->shapePending, 1);
  quorvel::AlgorithmParam lens{};
  lens.paramType = 2;
  obj->SetParam(&lens);
  ASSERT_EQ(Frame(1), 0);
  // With parameter type 2 the frame succeeds but takes the style path, so the shape keeps waiting
  // for a refocus frame.
  EXPECT_EQ(obj->shapePending, 1);
  // No memory for the turned copy: 4, and the shape waits for the next frame.
  quorvel::AlgorithmParam refocus{};
  refocus.paramType = 1;
  obj->SetParam(&refocus);
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(Frame(1), 4);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(obj->shapePending, 1);
  ASSERT_EQ(Frame(1), 0);
  EXPECT_EQ(obj->shapePending, 0);
}

TEST_F(ImageObjectShape, MutatedResourcesGiveACodeAndNeverMore) {
  ASSERT_EQ(obj->Init(&option, 2), 0);
  std::mt19937 rng(20240601);
  const Bytes good = Encoded(MarkedShape(70, 3));
  for (int round = 0; round < 400; ++round) {
    Bytes resource = good;
    switch (round % 4) {
      case 0:  // flipped bytes
        for (int k = 0; k < 32; ++k) resource[rng() % resource.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // cut short
        // The new length may be 0, which is then passed as a null pointer and must be refused.
        resource.resize(rng() % resource.size());
        break;
      case 2:  // grown past the shape
        resource.resize(resource.size() + 1 + rng() % 5000, static_cast<uint8_t>(rng()));
        break;
      default:  // noise of any length
        resource = RandomBytes(rng() % (kShapeResourceBytes + 64), static_cast<uint32_t>(round));
        break;
    }
    const int32_t pendingBefore = obj->shapePending;
    const int32_t r =
        obj->LoadResource(resource.empty() ? nullptr : resource.data(), static_cast<uint32_t>(resource.size()));
    // Length alone decides: flipped or random bytes decode to some other picture and are accepted,
    // while an empty or overlong resource gives -1 and leaves the pending mark as it was.
    if (!resource.empty() && resource.size() <= kShapeResourceBytes) {
      ASSERT_EQ(r, 0) << round;
      EXPECT_EQ(obj->shapePending, 1);
    } else {
      ASSERT_EQ(r, -1) << round;
      EXPECT_EQ(obj->shapePending, pendingBefore);
    }
    // A frame after every load sends the mutated shape through the turn too. The orientation runs
    // from 1 to 5, so it also covers a value beyond the four valid ones, which must still give 0.
    ASSERT_EQ(Frame(1 + static_cast<int32_t>(rng() % 5)), 0) << round;
  }
}

}  // namespace
