// Turning a segmentation network's two output planes into the 8-bit person
// mask, and the feedback masks some runners keep for the next frame. Every
// value that reaches a byte is finite and inside 0..255: the softmax is taken
// in a form that cannot overflow, and a stretch over equal values gives 0.
#pragma once

#include <cstdint>

// p = exp(a) / (exp(a) + exp(b)), without overflow for any finite inputs;
// 0 when a - b is not a number (a NaN input, or two equal infinities).
float SegTwoWaySoftmax(float a, float b);

// v truncated towards zero into 0..255; NaN gives 0.
uint8_t SegTruncToByte(float v);

// The post-processing of model `modelId` over n pixels of the output planes
// c0 and c1 (c0 is overwritten with the per-pixel probability on the way):
// model 18 writes trunc(c0 x 255); model 17 stretches c1; models 25, 28, 29
// and 30 stretch the softmax of c0; every other model the softmax of c1.
void SegMaskFromOutput(int32_t modelId, float* c0, const float* c1, int32_t n, uint8_t* mask);

// Maps p onto 0..255 between its minimum and maximum: the running minimum
// starts at -1 and takes every p while it is negative, then only smaller
// ones; the maximum starts at 0. Equal values (no finite scale) give 0.
void SegStretchToMask(const float* p, int32_t n, uint8_t* mask);

// Feedback of the byte runners: 127 where c0 - c1 <= 0, else 0.
void SegFeedbackFromLogits(const float* c0, const float* c1, int32_t n, uint8_t* feedback);
// Feedback of the float runners: 1 where c0 > c1, else 0.
void SegFeedbackFromScores(const float* c0, const float* c1, int32_t n, uint8_t* feedback);
