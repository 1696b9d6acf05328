// Conversions between packed YUYV (Y0, U, Y1, V per pixel pair) and NV12.
// Frames reach them with even sides; only whole pixel pairs and, from YUYV,
// whole row pairs are converted, so an odd side never reads or writes past
// the planes. Both return kRefocusBadArgument for a null plane, else 0.
#pragma once

#include <cstdint>

// Y is copied; each NV12 chroma pair is the mean of the two rows' samples. The
// columns in whole blocks of 16 pixels from the left edge round the mean up,
// the rest (and every column of an image narrower than 16) round it down.
int ConvertYuyvToNv12Planes(const uint8_t* yuyv, int32_t width, int32_t height, int32_t yuyvPitch, uint8_t* y,
                            int32_t yPitch, uint8_t* uv, int32_t uvPitch);

// A pure byte copy: output row r takes Y row r and chroma row r / 2.
int ConvertNv12ToYuyvPlanes(const uint8_t* y, int32_t yPitch, const uint8_t* uv, int32_t uvPitch, int32_t width,
                            int32_t height, uint8_t* yuyv, int32_t yuyvPitch);
