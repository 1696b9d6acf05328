/*
 * Turns the cells of a score map into square face boxes in frame pixels. Each cell that passes the
 * threshold is taken back through padding and scale, then through the placement its image was
 * stored in, and is corrected by the four regression values of the same cell. Suppression runs
 * once at the end, because it compares boxes from the whole map.
 */
#include "face/tracker/pnet_boxes.h"

#include "face/tracker/cascade_geometry.h"
#include "face/tracker/patch_sampling.h"
#include "face/tracker/tracked_face.h"

namespace {

constexpr float kWindow = 12.0f;  // the 12-net's window side

// The spacing is derived from the map's real size: a side of 24 with 7 cells gives 12 / 6 = 2. A
// single cell sits at 0, which also avoids a division by zero.
float Step(int32_t inputSide, int32_t cells) {
  return cells > 1 ? static_cast<float>(inputSide - 12) / static_cast<float>(cells - 1) : 0.0f;
}

}  // namespace

void PnetBoxesFromMaps(MemMgr mgr, CandidateList* out, const MapView& score, const MapView& regression,
                       const PnetPlacement& at, float scoreThreshold, float nmsThreshold, int32_t maxKeep) {
  CandidateListClear(out);
  if (score.data == nullptr || regression.data == nullptr || score.channels < 2 || regression.channels < 4 ||
      regression.rows != score.rows || regression.cols != score.cols) {
    return;
  }
  const int32_t rows = score.rows;
  const int32_t cols = score.cols;
  const float stepX = Step(at.inputWidth, cols);
  const float stepY = Step(at.inputHeight, rows);
  const float side = kWindow / at.scale;
  const float pad = static_cast<float>(at.pad);
  const float* faceMap = score.data + score.planeStride;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t cell = r * cols + c;
      const float p = faceMap[cell];
      // Written as a negation so that a NaN score is skipped too.
      if (!(p >= scoreThreshold)) continue;
      // u follows the stored rows and v the stored columns. With step 2, row 5, padding 6 and
      // scale 0.5, u is (10 - 6) / 0.5 = 8 and side is 24.
      const float u = (stepY * static_cast<float>(r) - pad) / at.scale;
      const float v = (stepX * static_cast<float>(c) - pad) / at.scale;
      TrackedFace box{};
      // Transposed placements swap the axes, so u becomes x. Flipped ones measure from the far
      // edge: in a region 100 wide, v = 10 and side 24 give 99 - 34 = 65.
      switch (at.code) {
        case kPlacementRowMajor:
          box.x = v + at.offsetX;
          box.y = u + at.offsetY;
          break;
        case kPlacementMirrored:
          box.x = (at.regionWidth - 1.0f) - (side + v) + at.offsetX;
          box.y = u + at.offsetY;
          break;
        case kPlacementTransposedFlipped:
          box.x = u + at.offsetX;
          box.y = (at.regionHeight - 1.0f) - (side + v) + at.offsetY;
          break;
        default:
          box.x = u + at.offsetX;
          box.y = v + at.offsetY;
          break;
      }
      box.w = side;
      box.h = side;
      box.orient = at.code;
      box.score = p;
      box.detected = 1;
      const float reg[4] = {regression.data[cell], regression.data[regression.planeStride + cell],
                            regression.data[2 * regression.planeStride + cell],
                            regression.data[3 * regression.planeStride + cell]};
      ApplyBoxRegression(&box, at.code, at.inputWidth, at.inputHeight, &box, reg);
      // Drops boxes that the regression shrank below a pixel or turned into NaN, before squaring
      // can change their sides.
      if (!(box.w >= 1.0f && box.h >= 1.0f)) continue;
      SquareAboutCentre(&box);
      CandidateListAppend(out, &box, mgr);
    }
  }
  SuppressTrackedFaces(mgr, out, nmsThreshold, kOverlapUnion, kSortByScore, maxKeep);
}
