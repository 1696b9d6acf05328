#include "fuzz/image_process_fuzz_case.h"

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/image_process_fuzz_input.h"
#include "quorvel/quorvel.h"

namespace {

using quorvel::ImageDescriptor;

// The failed condition's text, from the function that checks it.
#define FUZZ_EXPECT(condition)           \
  do {                                   \
    if (!(condition)) return #condition; \
  } while (0)

// Planes above this are left out: a host cannot hand over memory it lacks.
constexpr int64_t kMaxPlaneBytes = 1 << 18;

bool ProcessedFormat(uint32_t format) {
  return format == 0x501 || format == 0x601 || format == 0x605 || format == 0x801 || format == 0x802;
}

// Rows of each plane of `format` (planes past the format's get none); the
// chroma planes of 4:2:0 formats have half the rows, rounded up.
int64_t PlaneRows(uint32_t format, int32_t height, int plane) {
  const int64_t half = (static_cast<int64_t>(height) + 1) / 2;
  switch (format) {
    case 0x601:
    case 0x605:
      return plane == 0 ? height : plane < 3 ? half : 0;
    case 0x801:
    case 0x802:
      return plane == 0 ? height : plane == 1 ? half : 0;
    default:
      return plane == 0 ? height : 0;
  }
}

// The bytes a row of a plane holds at least.
int64_t RowBytes(uint32_t format, int32_t width, int plane) {
  const int64_t halfWidth = (static_cast<int64_t>(width) + 1) / 2;
  switch (format) {
    case 0x501:
      return 2 * halfWidth;
    case 0x601:
    case 0x605:
      return plane == 0 ? width : halfWidth;
    case 0x801:
    case 0x802:
      return plane == 0 ? width : 2 * halfWidth;
    case 0x201:
      return 3 * static_cast<int64_t>(width);
    default:
      return width;
  }
}

// A host image: planes of exactly pitch x rows bytes each.
struct HostImage {
  ImageDescriptor desc{};
  std::vector<std::unique_ptr<uint8_t[]>> planes;
  std::vector<int64_t> sizes;
  // Sides below 1 or no first plane: nothing a frame can be read from. (A
  // left-out chroma plane is refused too, but which rows a one-row frame's
  // chroma has is the object's own business.)
  bool unusable = false;

  HostImage(uint32_t format, int32_t width, int32_t height, const int32_t (&pitch)[4], uint8_t present,
            const std::vector<uint8_t>& pixels) {
    desc.format = format;
    desc.width = width;
    desc.height = height;
    size_t next = 0;  // the pixels run on from plane to plane
    for (int p = 0; p < 4; ++p) {
      desc.pitch[p] = pitch[p];
      const int64_t rows = width >= 1 && height >= 1 ? PlaneRows(format, height, p) : 0;
      const int64_t bytes = static_cast<int64_t>(pitch[p]) * rows;
      const bool needed = rows > 0;
      const bool fits = pitch[p] >= RowBytes(format, width, p) && bytes > 0 && bytes <= kMaxPlaneBytes;
      if (p == 0 && needed && (!fits || !(present & 1))) unusable = true;
      if (!(present & (1 << p)) || !fits) {
        sizes.push_back(0);
        planes.emplace_back();
        continue;
      }
      planes.emplace_back(new uint8_t[bytes]);
      sizes.push_back(bytes);
      for (int64_t i = 0; i < bytes; ++i, ++next) {
        planes.back()[i] = pixels.empty() ? static_cast<uint8_t>(next * 7) : pixels[next % pixels.size()];
      }
      desc.plane[p] = planes.back().get();
    }
    if (width < 1 || height < 1) unusable = true;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (size_t p = 0; p < planes.size(); ++p) {
      if (planes[p]) all.insert(all.end(), planes[p].get(), planes[p].get() + sizes[p]);
    }
    return all;
  }
};

}  // namespace

// One frame of each path through the object, so that the OpenCL programs
// are built before the first timed input.
const char* ImageProcessFuzzWarmUp(quorvel::ImageAlgorithm* object) {
  // The size of the seeds' preview frame: the engine keeps the first one's.
  const int32_t width = 96, height = 64;
  const int32_t pitch[4] = {width, width, 0, 0};
  HostImage src(0x802, width, height, pitch, 3, {}), dst(0x802, width, height, pitch, 3, {});
  quorvel::FaceInput faces{};
  faces.count = 1;
  faces.rect[0] = quorvel::FaceRect{32, 16, 64, 48};
  faces.orient[0] = quorvel::kOrientUpright;
  quorvel::FrameInput frame{quorvel::kOrientUpright, &faces};
  for (int32_t type : {quorvel::kParamRefocus, quorvel::kParamStyleLens, quorvel::kParamStyleZoom}) {
    quorvel::AlgorithmParam param{};
    param.paramType = type;
    if (type == quorvel::kParamRefocus) {
      param.strength = 1.0f;
    } else {
      param.style = quorvel::StyleParam{width / 2, height / 2, 50, 0, 0, 0, 0};
    }
    FUZZ_EXPECT(object->SetParam(&param) == 0);
    for (uint32_t flag : {1u, 2u}) object->Process(&src.desc, flag, &frame, &dst.desc);
  }
  return nullptr;
}

const char* ImageProcessFuzzCase(quorvel::ImageAlgorithm* object, const uint8_t* data, size_t size) {
  const fuzzinput::ProcessFuzzInput in = fuzzinput::ParseProcessFuzzInput(data, size);
  HostImage src(in.format, in.width, in.height, in.srcPitch, in.planesPresent, in.pixels);

  // The destination, as the input says.
  uint32_t dstFormat = in.format;
  int32_t dstWidth = in.width;
  const int32_t* dstPitch = in.srcPitch;
  if (in.dst == fuzzinput::kDstNarrower) dstWidth = in.width - 1;
  if (in.dst == fuzzinput::kDstOtherFormat) dstFormat = in.format == 0x802 ? 0x801 : 0x802;
  if (in.dst == fuzzinput::kDstOwnPitches) dstPitch = in.dstPitch;
  int32_t pitch[4];
  std::memcpy(pitch, dstPitch, sizeof(pitch));
  HostImage ownDst(dstFormat, dstWidth, in.height, pitch, in.planesPresent, {});
  ImageDescriptor sharing = src.desc;
  ImageDescriptor* dst = &ownDst.desc;
  if (in.dst == fuzzinput::kDstIsSource) dst = &src.desc;
  if (in.dst == fuzzinput::kDstSharesPlane) dst = &sharing;
  const bool sourceIsWritten = in.dst == fuzzinput::kDstIsSource || in.dst == fuzzinput::kDstSharesPlane;
  const std::vector<uint8_t> before = sourceIsWritten ? std::vector<uint8_t>() : src.Bytes();

  FUZZ_EXPECT(object->SetParam(&in.param) == 0);
  quorvel::FaceInput faces = in.faces;
  quorvel::FrameInput frame{in.orientation, in.hostFaces ? &faces : nullptr};
  const int32_t r = object->Process(&src.desc, in.flag, &frame, dst);

  if (!ProcessedFormat(in.format)) {
    FUZZ_EXPECT(r == 3);
  } else if (src.unusable || (dst == &ownDst.desc && ownDst.unusable) || dstWidth != in.width ||
             dstFormat != in.format) {
    FUZZ_EXPECT(r == 2);
  }
  if (!sourceIsWritten) FUZZ_EXPECT(src.Bytes() == before);
  return nullptr;
}
