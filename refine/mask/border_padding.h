// Copies of engine images and matrices with extra pixels on every side, so
// that filters reading far neighbours need no border tests in their inner
// loops.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "qvx/mat.h"

// How the margins are filled. This numbering is the engine's own and differs
// from the image library's border types (where 0 replicates and 1 is a
// constant); the two are never mixed.
enum PadBorder : int32_t {
  kPadBorderNone = 0,        // the destination is only created, its margins are not written
  kPadBorderReplicate = 1,   // aaa|abcd|ddd
  kPadBorderReflect = 2,     // cba|abcd|dcb
  kPadBorderWrap = 3,        // bcd|abcd|abc
  kPadBorderReflect101 = 4,  // dcb|abcd|cba
};

// The index in [0, n) that stands for p under border type 1 to 4 (n >= 1);
// indices inside the line are returned unchanged. For an index outside it,
// another border type throws std::invalid_argument.
int32_t PadBorderIndex(int32_t p, int32_t n, int32_t borderType);

// dst is created (Mat::create) as src with `top`, `bottom`, `left` and `right`
// extra rows and columns of src's type; for border types 1 to 4, src is copied
// into its middle and the margins are filled. A header over caller memory must
// already have that shape (the image library reports it otherwise).
// Throws std::invalid_argument, leaving dst alone, for a negative margin, a
// border type outside 0 to 4, a destination too large to address, dst being
// src, or (types 1 to 4) a source without data; std::bad_alloc when the
// column table cannot be had.
void PadMatWithBorder(const qvx::Mat& src, qvx::Mat& dst, int32_t top, int32_t bottom, int32_t left, int32_t right,
                      int32_t borderType);

// Creates dst on `mm` in src's format, larger by the margins, and fills it
// plane by plane: gray, BGR, NV12, NV21 (chroma pairs kept together) and I420;
// the chroma planes get half the margins. Returns 0; 2 for a null image, a dst
// that already holds a plane (it is kept), an odd margin of a YUV format, a
// negative margin, a border type outside 0 to 4, an empty source or a
// destination too large; CheckImage's result for an invalid src; 3 for another
// format; CreateImage's result when dst cannot be made; 4 when a column table
// cannot be had (dst is released again).
int PadImageWithBorder(MemMgr mm, const ImageDescriptor* src, ImageDescriptor* dst, int32_t top, int32_t bottom,
                       int32_t left, int32_t right, int32_t borderType);
