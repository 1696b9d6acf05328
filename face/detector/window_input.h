// The still-image detector's network input: one window of the picture,
// sampled nearest-neighbour onto the network's nW x nH grid and written as
// three planes of floats (blue, green, red, 0..255), each value of column i
// and row j at j * nW + i of its plane. Samples outside the picture stay 0.
#pragma once

#include <cstdint>

#include "face/detector/face_candidate.h"
#include "platform/image_descriptor.h"

// Samples `window` (x and w in units of the picture's width, y and h of its
// height; it may reach beyond the picture) into input, which is cleared
// first. Every format the detector accepts is read by the face modules'
// reading rules (chroma rows at their own plane's pitch), RGB (0x204) as
// red, green, blue; 16-bit gray windows are stretched so that their least
// and greatest samples become 0 and 255. 0, or 2 for a null argument or a
// format without a reading rule (the input then all zeros when it exists).
int32_t ConvertWindowToInput(const ImageDescriptor* picture, float* input, int32_t nW, int32_t nH,
                             const FaceCandidate* window);

// Stores each value, limited to 0..255, at j * nW + i of the blue, green and
// red planes.
void PutInputPixel(float* input, int32_t nW, int32_t nH, int32_t i, int32_t j, int32_t blue, int32_t green,
                   int32_t red);

// Over columns [x0, x1) and rows [y0, y1) of a plane nW floats wide, v
// becomes (255 / (max - min)) * (v - min), or 127.5 when max equals min.
void StretchInputArea(float* plane, int32_t nW, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float min, float max);
