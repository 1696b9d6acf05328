/*
 * Drives one fuzz input's resource bytes through the exported image object, both descramblers and
 * the shape decoder with its rotation. ShapeResourceFuzzCase parses the input once and runs the
 * helpers in turn until one gives back the text of a failed condition. The helpers share nothing
 * but that parsed input, whose resource pointer leads into the caller's data, so the data must
 * stay in place until the call returns.
 */
#include "fuzz/shape_resource_fuzz_case.h"

#include <cstring>
#include <vector>

#include "fuzz/shape_resource_fuzz_input.h"
#include "interface/descrambler.h"
#include "interface/image_planes.h"
#include "interface/shape_resource.h"
#include "interface/shape_resource_key.h"
#include "quorvel/quorvel.h"

namespace {

// The failed condition's text, from the function that checks it.
#define FUZZ_EXPECT(condition)           \
  do {                                   \
    if (!(condition)) return #condition; \
  } while (0)

// No frame is processed here, so the object is released with its resources just as LoadResource
// left them.
const char* LoadThroughTheObject(const fuzzinput::ShapeResourceFuzzInput& in) {
  quorvel::ImageAlgorithm* object = nullptr;
  FUZZ_EXPECT(Create_Quorvel_Image_Algorithm(0, &object) == 0);
  const bool usable = in.resourceSize >= 1 && in.resourceSize <= kShapeResourceBytes;
  FUZZ_EXPECT(object->LoadResource(in.resource, in.resourceSize) == (usable ? 0 : -1));
  if (in.loadTwice) {
    // The second size has its own limits: a resource of 1 byte loads but its half, 0, is refused,
    // while one of 20,165 bytes is refused and its half, 10,082, loads.
    const uint32_t half = in.resourceSize / 2;
    FUZZ_EXPECT(object->LoadResource(in.resource, half) == (half >= 1 && half <= kShapeResourceBytes ? 0 : -1));
  }
  FUZZ_EXPECT(object->Release() == 0);
  return nullptr;
}

const char* RoundTrip(int32_t type, const fuzzinput::ShapeResourceFuzzInput& in) {
  Descrambler* d = nullptr;
  FUZZ_EXPECT(CreateDescrambler(type, &d) == 0);
  // With key size 31 and a 10-byte resource, the build's key and its own size take over. Key size
  // 0 always stays 0, which tests the refusal of an empty key.
  const uint8_t* key = in.resourceSize >= in.keySize ? in.resource : kShapeResourceKey;
  const uint32_t keySize = in.resourceSize >= in.keySize ? in.keySize : kShapeResourceKeySize;
  const uint32_t n = in.resourceSize;
  const bool works = n > 0 && keySize > 0;
  // One byte past the end shows a write beyond `size`.
  std::vector<uint8_t> plain(n + 1, 0xA5), scrambled(n + 1, 0x5A);
  // Decode comes first because any bytes count as scrambled data; Encode must then lead back to
  // them.
  FUZZ_EXPECT(d->Decode(in.resource, n, key, keySize, plain.data(), 0) == (works ? 1u : 0u));
  FUZZ_EXPECT(plain[n] == 0xA5);
  if (works) {
    FUZZ_EXPECT(d->Encode(plain.data(), n, key, keySize, scrambled.data(), 0) == 1);
    FUZZ_EXPECT(scrambled[n] == 0x5A && std::memcmp(scrambled.data(), in.resource, n) == 0);
    // In place: the same bytes.
    std::vector<uint8_t> inPlace(in.resource, in.resource + n);
    FUZZ_EXPECT(d->Decode(inPlace.data(), n, key, keySize, inPlace.data(), 0) == 1);
    FUZZ_EXPECT(std::memcmp(inPlace.data(), plain.data(), n) == 0);
  } else {
    // A refused call must leave the whole output at its fill value.
    for (uint32_t i = 0; i < n; ++i) {
      FUZZ_EXPECT(plain[i] == 0xA5);
    }
  }
  FUZZ_EXPECT(d->Release() == 0);
  return nullptr;
}

// False when the plane cannot be allocated; after true the caller frees it with FreeImagePlanes.
bool ShapeImage(ImageDescriptor* image) {
  *image = ImageDescriptor{};
  image->format = kPixelFormatGray;
  image->width = kShapeSide;
  image->height = kShapeSide;
  return AllocImagePlanes(image, 0) != 0;
}

const char* TurnTheShape(const fuzzinput::ShapeResourceFuzzInput& in) {
  ImageDescriptor shape{};
  const int32_t loaded = LoadShapeResource(in.resource, in.resourceSize, &shape);
  FUZZ_EXPECT(loaded == (in.resourceSize >= 1 && in.resourceSize <= kShapeResourceBytes ? 0 : -1));
  if (loaded == 0) {
    FUZZ_EXPECT(shape.plane[0] && shape.width == kShapeSide && shape.height == kShapeSide);
    // Copied because the second turn writes its result over shape.
    const std::vector<uint8_t> original(shape.plane[0], shape.plane[0] + kShapeResourceBytes);
    ImageDescriptor turned{};
    FUZZ_EXPECT(ShapeImage(&turned));
    // A turn of one to three quarters (two for 0), then the rest of the full turn.
    const int32_t first = 90 * (in.quarterTurns == 0 ? 2 : in.quarterTurns);
    // quarterTurns 1 gives 90 and then 270 degrees; 0 gives 180 twice, so a real turn is made for
    // every input.
    FUZZ_EXPECT(RotateShapeImage(&shape, first, &turned) == 0);
    FUZZ_EXPECT(RotateShapeImage(&turned, 360 - first, &shape) == 0);
    FUZZ_EXPECT(std::memcmp(shape.plane[0], original.data(), kShapeResourceBytes) == 0);
    FreeImagePlanes(&turned);
  }
  FreeImagePlanes(&shape);
  return nullptr;
}

}  // namespace

const char* ShapeResourceFuzzCase(const uint8_t* data, size_t size) {
  // An empty input has no control byte to parse; a single byte is a valid case with an empty
  // resource.
  if (size == 0 || size > kShapeResourceFuzzMaxBytes) return nullptr;
  const fuzzinput::ShapeResourceFuzzInput in = fuzzinput::ParseShapeResourceFuzzInput(data, size);
  const char* failure = LoadThroughTheObject(in);
  if (!failure) failure = RoundTrip(kDescramblerXorPermute, in);
  if (!failure) failure = RoundTrip(kDescramblerBlowfish, in);
  if (!failure) failure = TurnTheShape(in);
  return failure;
}
