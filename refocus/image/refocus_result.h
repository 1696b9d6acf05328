// The result of every refocus engine operation and of the refinement and
// rendering stages it drives. Results of the segmentation front end pass
// through these functions unchanged.
#pragma once

#include <cstdint>

enum RefocusResult : int32_t {
  kRefocusOk = 0,
  // A null pointer, a size or format mismatch, a call in the wrong state,
  // call flags with both frame kinds, or a task pool that cannot be made.
  kRefocusBadArgument = 2,
  // An unsupported format or filter kind.
  kRefocusUnsupported = 3,
  kRefocusNoMemory = 4,
  // The subject rectangle reaches beyond the network image.
  kRefocusSubjectOutside = 5,
  // No usable mask for this frame; the segmentation stage keeps it to itself.
  kRefocusNoMask = 51,
};
