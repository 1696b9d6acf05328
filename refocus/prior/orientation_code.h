// Face orientation codes as the face modules report them, folded into the
// four turns of the frame: 1 upright, 2 turned 90 degrees (body at the
// right), 3 turned 270 degrees (body at the left), 4 turned 180 degrees (body
// at the top). Code 0 is treated as upright by the priors.
#pragma once

#include <cstdint>

extern const int32_t OrientationCodeMap[13];

// The folded code of `code`; 0 for codes above 12.
int32_t MapOrientationCode(uint32_t code);

// True when the body side lies along the columns (turns of 90 and 270
// degrees), so that the priors work column by column.
inline bool OrientationAlongColumns(int32_t folded) { return folded == 2 || folded == 3; }
