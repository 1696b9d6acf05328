// The modules under the algorithm objects, reached through one table: the
// refocus engine's operations, the image adjustment and the holders of the
// face modules and the style renderer. The factories' objects use the real
// modules; tests hand an object a table of their own to watch its calls.
#pragma once

#include <cstdint>

#include "interface/module_holder.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/refocus_records.h"

struct RefocusContext;

struct AlgorithmModules {
  int (*refocusInit)(MemMgr mm, const RefocusConfig* config, RefocusContext** out);
  int (*refocusUninit)(RefocusContext** handle);
  int (*refocusSetInput)(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
                         ImageDescriptor* dst);
  int (*refocusPrepareMask)(RefocusContext* ctx, uint32_t callFlags, RefocusFaceInfo* faceInfo,
                            const RefocusParam* param, ImageDescriptor* rawMaskOut);
  int (*refocusRefineMask)(RefocusContext* ctx, uint32_t callFlags, const RefocusFaceInfo* faceInfo,
                           const RefocusParam* param, ImageDescriptor* maskOut);
  int (*refocusRender)(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
                       ImageDescriptor* dst);
  int (*refocusGetMask)(RefocusContext* ctx, ImageDescriptor* mask, ImageDescriptor* limitedMask);
  int32_t (*imageAdjust)(ImageDescriptor* image, const ImageDescriptor* mask, const int32_t* params);

  int32_t (*createDetectorHolder)(ModuleHolder** slot);
  int32_t (*destroyDetectorHolder)(ModuleHolder** slot);
  int32_t (*detectFaces)(ModuleHolder* holder, const ImageDescriptor* image, int32_t frameOrientation,
                         FoundFaces* faces);
  int32_t (*createTrackerHolder)(ModuleHolder** slot, const ImageDescriptor* image);
  int32_t (*destroyTrackerHolder)(ModuleHolder** slot);
  int32_t (*trackFaces)(ModuleHolder* holder, const ImageDescriptor* image, int32_t frameOrientation,
                        FoundFaces* faces);
  int32_t (*createStyleHolder)(ModuleHolder** slot);
  int32_t (*destroyStyleHolder)(ModuleHolder** slot);
  int32_t (*renderStyle)(ModuleHolder* holder, const ImageDescriptor* src, const ImageDescriptor* aux,
                         const ImageDescriptor* mask, int32_t paramType, const StyleSettings* settings,
                         ImageDescriptor* dst);
};

// The engine, the style renderer's adjustment and the real holders.
const AlgorithmModules& RealAlgorithmModules();
