// The records a camera host hands to the Quorvel algorithm objects and gets
// back from them, with the pixel format codes and the result codes.
//
// Records made of 32-bit words only (AlgorithmParam, StyleParam, FaceInput,
// FaceRect) have the same layout on every platform; the records that hold
// pointers (ImageDescriptor, FrameInput, ModuleVersion) hold native pointers.
#ifndef QUORVEL_RECORDS_H
#define QUORVEL_RECORDS_H

#include <cstdint>

namespace quorvel {

// Results of the algorithm objects. Codes of the modules underneath (the
// refocus engine, the segmentation runtime, the style renderer, OpenCL) are
// passed through unchanged beside these.
enum Result : int32_t {
  kResultOk = 0,
  kResultBadArgument = 2,  // a missing record or image, an image that does not fit, a call out of order
  kResultUnsupported = 3,  // a pixel format or kind the call does not take
  kResultNoMemory = 4,
  kResultResourceRefused = -1,  // LoadResource: a resource that cannot be used
};

// Pixel formats of host images. Process takes YUYV, I420, YV12, NV12 and NV21;
// formats with 4:2:0 or 4:2:2 chroma need even sides.
enum PixelFormat : uint32_t {
  kPixelFormatBgr = 0x201,   // 3 bytes a pixel: blue, green, red
  kPixelFormatYuyv = 0x501,  // packed 4:2:2
  kPixelFormatI420 = 0x601,  // planes Y, U, V
  kPixelFormatYv12 = 0x605,  // planes Y, V, U
  kPixelFormatGray = 0x701,
  kPixelFormatNv12 = 0x801,  // plane Y, then interleaved U, V at half height
  kPixelFormatNv21 = 0x802,  // plane Y, then interleaved V, U at half height (Android camera)
};

// An image in the host's memory; the objects never keep it past a call.
struct ImageDescriptor {
  uint32_t format;    // a PixelFormat code
  int32_t width;      // pixels
  int32_t height;     // pixels
  uint8_t* plane[4];  // null for planes the format does not have
  int32_t pitch[4];   // bytes from one row of a plane to the next
};

// A rectangle in pixels: right and bottom are exclusive.
struct FaceRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Orientation codes of frames and faces.
enum FaceOrient : int32_t {
  kOrientUpright = 1,
  kOrientRotated90 = 2,
  kOrientRotated270 = 3,
  kOrientRotated180 = 4,
};

constexpr int32_t kMaxFaces = 10;

// Faces the host found itself (a count above kMaxFaces counts as kMaxFaces;
// 0 means the frame has no face, and it comes out unchanged).
struct FaceInput {
  int32_t count;
  int32_t orient[kMaxFaces];  // FaceOrient code of each face
  FaceRect rect[kMaxFaces];
};
static_assert(sizeof(FaceInput) == 204, "FaceInput is 51 words");

// The per-frame record of Process.
struct FrameInput {
  int32_t orientation;  // FaceOrient code of the frame
  FaceInput* faces;     // the host's faces, or null to have the object find them
};

// Parameters of the two stylised renderers (parameter types 2 and 3).
struct StyleParam {
  int32_t focusX;  // focus point, pixels of the full picture
  int32_t focusY;
  int32_t strength;  // 0..100
  int32_t p3;        // further renderer parameters; p5 and p6 with type 3 only
  int32_t p4;
  int32_t p5;
  int32_t p6;
};
static_assert(sizeof(StyleParam) == 28, "StyleParam is 7 words");

enum ParamType : int32_t {
  kParamRefocus = 1,    // the engine's lens blur, strength in `strength`
  kParamStyleLens = 2,  // the stylised lens blur: style words focusX .. p4
  kParamStyleZoom = 3,  // the stylised zoom burst: all seven style words
};

// The record of SetParam. The still-image object reads words 0 to 5 of a
// type-1 record, 0 to 9 of type 2 and 0 to 11 of type 3; the video object
// reads `strength` only, whatever the type.
struct AlgorithmParam {
  int32_t paramType;  // ParamType
  int32_t adjust[4];  // contrast, saturation, sharpening, a fourth value; each -100..100
  union {
    float strength;  // blur strength: 0 none, 1 a wide open lens; up to 16 blurs wider still
    StyleParam style;
  };
};
static_assert(sizeof(AlgorithmParam) == 48, "AlgorithmParam is 12 words");

// A version record; the texts are the library's own and live as long as it.
struct ModuleVersion {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
  const char* versionText;
  const char* buildDate;
  const char* legalNotice;
};

}  // namespace quorvel

#endif  // QUORVEL_RECORDS_H
