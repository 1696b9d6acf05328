// The three face arrays of an algorithm object's FaceList (presence flags,
// orientations, rectangles; ten entries each), and the ways faces get into
// them.
#pragma once

#include <cstdint>

#include "interface/module_holder.h"
#include "quorvel/records.h"
#include "refocus/refocus_records.h"

// Allocates and clears the arrays from the general heap: true, or false with
// none kept.
bool AllocFaceArrays(FaceList* list);
// Frees the arrays and clears their pointers; nFaceNum keeps its value.
void FreeFaceArrays(FaceList* list);

// The first min(count, 10) faces (none for a count below 1) into the list,
// each marked present. Entries past them keep what earlier frames left.
void TakeHostFaces(const quorvel::FaceInput& faces, FaceList* list);
void TakeFoundFaces(const FoundFaces& faces, FaceList* list);
