/*
 * Folds codes by table; negative codes, cast to unsigned, give 0.
 */
#include "refocus/prior/orientation_code.h"

const int32_t OrientationCodeMap[13] = {1, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};

int32_t MapOrientationCode(uint32_t code) { return code <= 12 ? OrientationCodeMap[code] : 0; }
