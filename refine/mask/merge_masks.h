// Merging a refined mask with a second estimate of the same mask.
#pragma once

#include "platform/image_descriptor.h"

// dst = the screen of A and b, kept within [2A - 255, 2A], where A is a, or
// max(a, c) when c is given: the second estimate b fills holes and softens
// edges without moving the mask far from A. All masks are gray planes of a's
// size; dst may be a. Returns 0, or 2 (nothing written) when an image or a
// plane is missing, when b, dst or c differ from a in size, or when a or b is
// not gray.
int MergeMasks(const ImageDescriptor* a, const ImageDescriptor* b, ImageDescriptor* dst, const ImageDescriptor* c);
