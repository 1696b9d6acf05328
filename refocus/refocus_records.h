// The records a host object hands to the refocus engine: the configuration
// read once at creation, and the per-frame parameters and faces that the
// engine reads during a call and never keeps.
#pragma once

#include <cstdint>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "segnet/seg_handle.h"

// Networks A (preview) and B (still) are the ones the stages run; C and D are
// made and released alike when configured. A network with a model id below 1
// is not made.
struct RefocusConfig {
  int32_t modelIdA;
  SegSetupFn setupA;
  int32_t modelIdC;
  SegSetupFn setupC;
  int32_t modelIdB;
  SegSetupFn setupB;
  int32_t modelIdD;
  SegSetupFn setupD;
  uint32_t flags;         // RefocusConfigFlag bits
  int32_t workerPeriod;   // preview frames between two segmentation worker runs
  int32_t reserved;       // kept by no one
  int32_t runParamAC;     // SegHandleSetParam of networks A and C
  int32_t runParamBD;     // SegHandleSetParam of networks B and D
  int32_t poolToKernels;  // non-zero: the engine's pool runs the banded kernels
};

struct BokehParam {
  int32_t bokehThld;             // highlight threshold, percent
  int32_t bokehLevel;            // highlight gain
  float chromaBoost;             // highlight chroma is boosted from 0.05 on
  const ImageDescriptor* shape;  // custom 142 x 142 gray bokeh shape, or null
  int32_t shapeGate;             // not read by the engine
};

// Words 4 and 5 of a render frame (refocusType 1).
struct BlurParam {
  float fStrength;  // 1.0 and above give the strongest level
  BokehParam* pBokehParam;
};

// Words 4 and 5 of a mask-blend frame (refocusType 2).
struct MaskBlendParam {
  const ImageDescriptor* rendered;  // the caller's rendered image
  const uint8_t* outlineColour;     // blue, green, red; or null
};

// A prior mask for the network: gray, or 16-bit gray (little-endian).
struct RefocusPriorRecord {
  int32_t reserved[2];  // not read by the engine
  const ImageDescriptor* mask;
};

// A subject mask the caller made itself, used in place of the network's.
struct RefocusGivenMask {
  const ImageDescriptor* mask;   // gray, any size; 255 subject
  const float* subjectFraction;  // share of subject pixels
  const int32_t* subjectRect;    // left, top, right, bottom at the fitted size
};

enum RefocusType : int32_t {
  kRefocusTypeRender = 1,
  kRefocusTypeMaskBlend = 2,
};

struct RefocusParam {
  int32_t refocusType;  // RefocusType; 0 is refused
  const RefocusPriorRecord* prior;
  const RefocusGivenMask* givenMask;
  int32_t qualityMode;  // refinement mode chosen at the host's Init
  union {
    BlurParam blurParam;        // refocusType 1
    MaskBlendParam blendParam;  // refocusType 2
  };
  int32_t restoreSharp;  // refocusType 1 scatter path; the outline width for type 2
  int32_t faceSizeSmoothing;
  int32_t doubleLevel;
  int32_t highlightMethod;  // 0 luma-only highlight weights
};

constexpr int32_t kRefocusMaxFaces = 10;

// The host object's faces of the current frame; the arrays hold ten entries.
struct FaceList {
  int32_t nFaceNum;  // 0 to 10
  int32_t* flags;    // presence flags, not read by the engine
  int32_t* orient;   // orientation codes (FaceOrient)
  FaceRect* Face;    // frame pixels, right and bottom exclusive
  int32_t reserved;
};

struct RefocusFaceInfo {
  FaceRect rtRoi;  // not read by the engine
  FaceList* pFaceList;
  int32_t imgOrient;          // the frame's orientation code
  const FaceRect* FocusRect;  // not read by the engine
};
