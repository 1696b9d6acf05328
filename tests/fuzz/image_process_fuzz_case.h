// One input of the Process fuzz target: the still object's SetParam and Process, made by the
// exported factory and initialised once by the caller, on frames that a hostile or
// careless host could describe (the layout is in image_process_fuzz_input.h):
// any sizes, pitches, formats and missing planes, destinations that are the
// source, share its planes, are narrower or of another format, any faces,
// flags, orientations and parameters. Each plane is allocated to exactly
// what its descriptor says, so that a read or write past it shows. Every
// call must return a code (3 for a format the object does not process, 2 for
// a source or destination that cannot be what it says); the source must stay
// as it was unless it is the destination. The sanitizers report everything
// else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvel/quorvel.h"

// One frame of each path through an initialised object (the refocus and
// both style types, preview and still), so that the OpenCL programs are
// built before the first timed input. Null, or the condition that failed.
const char* ImageProcessFuzzWarmUp(quorvel::ImageAlgorithm* object);

// Null when the input went as it must, else the condition that failed.
const char* ImageProcessFuzzCase(quorvel::ImageAlgorithm* object, const uint8_t* data, size_t size);
