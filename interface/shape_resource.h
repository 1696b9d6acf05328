// The custom bokeh shape: a 142 x 142 gray picture that a host hands over
// scrambled (interface/shape_resource_key.h), and its turn to the frame's
// orientation.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

constexpr int32_t kShapeSide = 142;
constexpr uint32_t kShapeResourceBytes = kShapeSide * kShapeSide;

// Decodes a resource into `shape`, made 142 x 142 gray first when it is not
// (cleared when new, so that a shorter resource leaves no undefined bytes; a
// shorter resource over an existing shape replaces only its start). 0; -1
// for null data, a size of 0 or above kShapeResourceBytes, no descrambler or
// no memory (the shape's pixels are then as before, or it is empty).
int32_t LoadShapeResource(const uint8_t* data, uint32_t size, ImageDescriptor* shape);

// Scrambles a 142 x 142 shape plane (kShapeResourceBytes bytes) into a
// resource with the build's key: true, or false for null buffers.
bool EncodeShapeResource(const uint8_t* plane, uint8_t* resource);

// Turns plane 0 of `src` into plane 0 of `dst` by a multiple of a quarter
// turn: `degrees` (below 0: 360 added once) from 45 up to 135 a quarter turn
// counter-clockwise, up to 225 a half turn, up to 315 a quarter turn
// clockwise; other values leave dst as it was. 0.
int32_t RotateShapeImage(const ImageDescriptor* src, int32_t degrees, ImageDescriptor* dst);
