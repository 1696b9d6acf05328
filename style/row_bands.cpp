/*
 * Cuts rows into contiguous bands: 10 by 4 gives 2, 2, 2, 4.
 */
#include "style/row_bands.h"

RowRange BandRows(int32_t band, int32_t count, int32_t rows) {
  const int32_t q = rows / count;
  return RowRange{band * q, band + 1 == count ? rows : (band + 1) * q};
}
