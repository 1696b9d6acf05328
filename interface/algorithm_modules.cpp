/*
 * Builds the table of real module functions on first use and hands out the same one afterwards.
 */
#include "interface/algorithm_modules.h"

#include "refocus/refocus.h"
#include "style/image_adjust.h"

const AlgorithmModules& RealAlgorithmModules() {
  // Entries match the struct's fields by position. Swapping two of equal signature, such as
  // RefocusSetInput and RefocusRender, would still compile.
  static const AlgorithmModules modules = {
      RefocusInit,        RefocusUninit,       RefocusSetInput,      RefocusPrepareMask,   RefocusRefineMask,
      RefocusRender,      RefocusGetMask,      ImageAdjust,          CreateDetectorHolder, DestroyDetectorHolder,
      DetectFaces,        CreateTrackerHolder, DestroyTrackerHolder, TrackFaces,           CreateStyleHolder,
      DestroyStyleHolder, RenderStyle,
  };
  return modules;
}
