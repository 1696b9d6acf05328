#include "tools/photo/photo_orientation.h"

#include <libexif/exif-data.h>

#include <cstring>

namespace photo {

int ExifOrientation(const std::vector<uint8_t>& exifBlock) {
  if (exifBlock.empty()) return 1;
  ExifData* data = exif_data_new();
  if (data == nullptr) return 1;
  // Read the block as it is: libexif would otherwise add the tags the
  // standard requires, with their default values.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, exifBlock.data(), static_cast<unsigned int>(exifBlock.size()));
  int orientation = 1;
  const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
  }
  exif_data_unref(data);
  return orientation;
}

RgbImage ApplyOrientation(const RgbImage& stored, int orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  // Where the stored rows and columns go in the upright picture: 5..8 turn
  // rows into columns, then the upright picture may be mirrored either way.
  struct Turn {
    bool transpose, mirrorX, mirrorY;
  };
  static const Turn kTurns[9] = {
      {false, false, false}, {false, false, false},  // 0 unused, 1 as stored
      {false, true, false},  {false, true, true},   {false, false, true}, {true, false, false},
      {true, true, false},   {true, true, true},    {true, false, true},
  };
  const Turn turn = kTurns[orientation];
  RgbImage out;
  out.width = turn.transpose ? stored.height : stored.width;
  out.height = turn.transpose ? stored.width : stored.height;
  out.rgb.resize(stored.rgb.size());
  for (int sy = 0; sy < stored.height; ++sy) {
    for (int sx = 0; sx < stored.width; ++sx) {
      int x = turn.transpose ? sy : sx;
      int y = turn.transpose ? sx : sy;
      if (turn.mirrorX) x = out.width - 1 - x;
      if (turn.mirrorY) y = out.height - 1 - y;
      std::memcpy(&out.rgb[(static_cast<size_t>(y) * out.width + x) * 3],
                  &stored.rgb[(static_cast<size_t>(sy) * stored.width + sx) * 3], 3);
    }
  }
  return out;
}

}  // namespace photo
