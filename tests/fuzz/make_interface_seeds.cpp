// Writes the seed corpora of the public interface's fuzz targets: shape
// resources (made with the build's key, and raw ones around the size limit
// and the descramblers' 64-byte blocks) and frames for Process (every
// processed format, each kind of destination, given and detected faces, the
// three parameter types, odd sides, short pitches, missing planes).
//   make_interface_seeds SHAPE_DIR PROCESS_DIR
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/image_process_fuzz_input.h"
#include "fuzz/seed_file.h"
#include "fuzz/shape_resource_fuzz_input.h"
#include "interface/shape_resource.h"
#include "support/photo.h"
#include "tools/photo/photo_pixels.h"
#include "tools/photo/photo_yuv.h"

namespace {

// A disc (or a ring) of the shape picture's side, scrambled as a host gets it.
std::vector<uint8_t> ShapeResource(bool ring) {
  // The loops below fill kShapeSide x kShapeSide bytes, so kShapeResourceBytes must be at least
  // that.
  std::vector<uint8_t> plane(kShapeResourceBytes), resource(kShapeResourceBytes);
  for (int32_t y = 0; y < kShapeSide; ++y) {
    for (int32_t x = 0; x < kShapeSide; ++x) {
      // The centre lies between pixels 70 and 71, the middle of a side of 142. The pixel (70, 70)
      // is 0.7 away: 255 in the disc, 0 in the ring, which keeps radii above 40 and below 60.
      const double r = std::hypot(x - 70.5, y - 70.5);
      plane[y * kShapeSide + x] = r < 60 && (!ring || r > 40) ? 255 : 0;
    }
  }
  // An empty vector stands for failure; WriteShapeSeeds tests for it before it writes anything.
  if (!EncodeShapeResource(plane.data(), resource.data())) return {};
  return resource;
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  // The term i / 64 * 3 moves each 64-byte block on by 3, so the bytes do not repeat every 256:
  // byte 0 is 0, byte 256 is 12.
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 29 + i / 64 * 3) & 0xFF);
  return v;
}

bool WriteShapeSeeds(const std::string& dir) {
  struct Seed {
    const char* name;
    uint8_t control;
    std::vector<uint8_t> resource;
  };
  const std::vector<uint8_t> disc = ShapeResource(false), ring = ShapeResource(true);
  if (disc.empty() || ring.empty()) return false;
  // The control byte holds a number above its low three bits: 16 << 3 | 1 is 129, and 31 << 3 =
  // 248 is the largest number that fits. The sizes 1, 64 and 65 lie around one block, the last two
  // around the full size.
  const Seed seeds[] = {
      {"disc", 16 << 3 | 1, disc},
      {"ring-twice", 16 << 3 | 4 | 3, ring},
      {"one-byte", 1 << 3, Pattern(1)},
      {"one-block", 8 << 3 | 2, Pattern(64)},
      {"block-and-tail", 31 << 3, Pattern(65)},
      {"one-short", 16 << 3 | 4, Pattern(kShapeResourceBytes - 1)},
      {"one-long", 16 << 3 | 4, Pattern(kShapeResourceBytes + 1)},
  };
  for (const Seed& s : seeds) {
    if (!fuzzinput::WriteSeedFile(dir + "/" + s.name + ".bin",
                                  fuzzinput::ShapeResourceFuzzBytes(s.control, s.resource))) {
      return false;
    }
  }
  return true;
}

// The format is not set here: ProcessFuzzBytes takes it as a separate index and ignores the field.
// Plane bits past the format's planes do no harm, since HostImage gives those planes no rows.
fuzzinput::ProcessFuzzInput Frame(int32_t width, int32_t height, int32_t pitch0, int32_t pitch1) {
  fuzzinput::ProcessFuzzInput in;
  in.width = width;
  in.height = height;
  in.srcPitch[0] = pitch0;
  in.srcPitch[1] = in.srcPitch[2] = pitch1;
  in.planesPresent = 0xF;
  in.flag = 2;
  in.orientation = quorvel::kOrientUpright;
  in.hostFaces = true;
  in.faces.count = 1;
  // For 96 x 64 this is (32, 16, 64, 48), the middle of the frame.
  in.faces.rect[0] = quorvel::FaceRect{width / 3, height / 4, width * 2 / 3, height * 3 / 4};
  in.faces.orient[0] = quorvel::kOrientUpright;
  in.param.paramType = quorvel::kParamRefocus;
  in.param.strength = 1.0f;
  // 509 is prime, so when the pixels repeat, neighbouring rows start at different places in the
  // pattern.
  in.pixels = Pattern(509);
  return in;
}

// A small NV21 frame of a person (the astronaut, 128 x 128, face given): the
// engine finds a mask in it, so that the renderers run.
fuzzinput::ProcessFuzzInput Portrait() {
  const photo::RgbImage picture =
      photo::ResizeArea(testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png")), 128, 128);
  const photo::Yuv420Image yuv = photo::RgbToYuv420(picture, photo::Yuv420Layout::kNv21);
  fuzzinput::ProcessFuzzInput in = Frame(128, 128, 128, 128);
  in.planesPresent = 3;
  in.faces.rect[0] = quorvel::FaceRect{44, 19, 69, 44};
  // HostImage reads 128 x 128 = 16384 luma bytes and goes straight on to 8192 chroma bytes, so the
  // chroma has to follow with no gap.
  in.pixels = yuv.y;
  in.pixels.insert(in.pixels.end(), yuv.chroma.begin(), yuv.chroma.end());
  return in;
}

bool WriteProcessSeeds(const std::string& dir) {
  // The order must follow kProcessFuzzFormats, as these values are written as indices into it.
  enum FormatIndex : uint8_t { kNv21, kNv12, kI420, kYv12, kYuyv, kGray };
  struct Seed {
    const char* name;
    uint8_t format;
    fuzzinput::ProcessFuzzInput in;
  };
  std::vector<Seed> seeds;
  seeds.push_back({"nv21-still", kNv21, Frame(96, 64, 96, 96)});
  {
    Seed s{"nv12-preview-detected", kNv12, Frame(96, 64, 100, 100)};
    s.in.flag = 1;
    // Written as face count 255, which parses back to no host faces.
    s.in.hostFaces = false;
    seeds.push_back(s);
  }
  {
    Seed s{"i420-in-place", kI420, Frame(64, 64, 64, 32)};
    s.in.dst = fuzzinput::kDstIsSource;
    s.in.param.strength = 1.2f;
    seeds.push_back(s);
  }
  {
    Seed s{"yv12-shared-plane", kYv12, Frame(80, 48, 80, 40)};
    s.in.dst = fuzzinput::kDstSharesPlane;
    seeds.push_back(s);
  }
  // Two bytes a pixel in a single plane: 64 x 2 = 128, and no second pitch.
  seeds.push_back({"yuyv-still", kYuyv, Frame(64, 48, 128, 0)});
  seeds.push_back({"portrait-still", kNv21, Portrait()});
  {
    Seed s{"portrait-lens", kNv21, Portrait()};
    s.in.param.paramType = quorvel::kParamStyleLens;
    // The point (56, 32) lies inside the given face, 44 to 69 by 19 to 44.
    s.in.param.style = quorvel::StyleParam{56, 32, 60, 1, 2, 0, 0};
    seeds.push_back(s);
  }
  {
    Seed s{"portrait-zoom-in-place", kNv21, Portrait()};
    s.in.dst = fuzzinput::kDstIsSource;
    s.in.param.paramType = quorvel::kParamStyleZoom;
    s.in.param.style = quorvel::StyleParam{56, 32, 80, 1, 2, 3, 4};
    seeds.push_back(s);
  }
  {
    Seed s{"portrait-detected-strong", kNv21, Portrait()};
    s.in.hostFaces = false;
    s.in.param.strength = 3.0f;
    s.in.param.adjust[1] = -30;
    seeds.push_back(s);
  }
  {
    // Odd sides round up: 17 chroma pairs make the 34-byte pitch, and there are 9 chroma rows.
    Seed s{"nv21-odd-sides", kNv21, Frame(33, 17, 33, 34)};
    s.in.orientation = quorvel::kOrientRotated90;
    seeds.push_back(s);
  }
  {
    // One byte short of a 96-pixel row, so the source is unusable and Process must return 2.
    Seed s{"nv21-short-pitch", kNv21, Frame(96, 64, 95, 96)};
    seeds.push_back(s);
  }
  {
    // Only a bad first plane makes HostImage unusable, so the fuzz case demands no particular code
    // here.
    Seed s{"nv21-no-chroma", kNv21, Frame(96, 64, 96, 96)};
    s.in.planesPresent = 1;
    seeds.push_back(s);
  }
  {
    Seed s{"nv21-narrow-dst", kNv21, Frame(96, 64, 96, 96)};
    s.in.dst = fuzzinput::kDstNarrower;
    seeds.push_back(s);
  }
  {
    Seed s{"nv21-own-pitches-strong", kNv21, Frame(96, 64, 96, 96)};
    s.in.dst = fuzzinput::kDstOwnPitches;
    s.in.param.strength = 2.5f;
    s.in.param.adjust[0] = 40;
    s.in.dstPitch[0] = s.in.dstPitch[1] = 128;
    seeds.push_back(s);
  }
  {
    Seed s{"nv21-wild-faces", kNv21, Frame(96, 64, 96, 96)};
    // 200 exceeds the face array but is not 255, so the faces still count as given. In the first
    // three rectangles the top is below the bottom: 70 against -5 for i = 0.
    s.in.faces.count = 200;
    for (int i = 0; i < quorvel::kMaxFaces; ++i) {
      s.in.faces.rect[i] = quorvel::FaceRect{-30000 + i * 50, 70 - i * 30, 32000 - i, -5 + i};
      s.in.faces.orient[i] = i * 37;
    }
    s.in.param.strength = std::numeric_limits<float>::quiet_NaN();
    seeds.push_back(s);
  }
  {
    // Both sides fit an i16, but the 960000000 luma bytes exceed kMaxPlaneBytes; the plane is left
    // out and the expected code is 2.
    Seed s{"nv21-huge-sides", kNv21, Frame(32000, 30000, 32000, 32000)};
    seeds.push_back(s);
  }
  {
    Seed s{"gray-refused", kGray, Frame(64, 64, 64, 64)};
    seeds.push_back(s);
  }
  for (const Seed& s : seeds) {
    if (!fuzzinput::WriteSeedFile(dir + "/" + s.name + ".bin", fuzzinput::ProcessFuzzBytes(s.format, s.in)))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_interface_seeds SHAPE_DIR PROCESS_DIR\n");
    return 2;
  }
  // If the shape seeds fail, the Process seeds are not tried.
  if (!WriteShapeSeeds(argv[1]) || !WriteProcessSeeds(argv[2])) {
    std::fprintf(stderr, "make_interface_seeds: cannot write the seeds\n");
    return 1;
  }
  return 0;
}
