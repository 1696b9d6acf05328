// Where the samples of a window fall: a box given as fractions of a picture,
// sampled nearest-neighbour onto a grid of nW x nH, and the grid columns and
// rows whose samples lie inside the picture. Both face modules cut their
// network inputs with it.
#pragma once

#include <cstdint>

struct WindowSampling {
  float xp, yp, wp, hp;  // the window in pixels
  float stepX, stepY;    // pixels per grid step
  int32_t x0, x1;        // grid columns [x0, x1) sample inside the picture
  int32_t y0, y1;        // grid rows [y0, y1) likewise
};

// The sampling of the window (x, y, w, h), in fractions of a W x H picture,
// on nW x nH samples. The ranges are limited to the grid (empty for a window
// of no size or one that is not a number).
WindowSampling ComputeWindowSampling(int32_t W, int32_t H, float x, float y, float w, float h, int32_t nW, int32_t nH);

// Source column (row) of grid column i (row j): the truncation of
// xp + stepX * i, limited to the picture.
int32_t WindowSourceColumn(const WindowSampling& s, int32_t i, int32_t W);
int32_t WindowSourceRow(const WindowSampling& s, int32_t j, int32_t H);
