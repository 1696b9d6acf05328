// The refocus engine's operations. Per frame a caller runs RefocusSetInput,
// RefocusPrepareMask, RefocusRefineMask and RefocusRender in this order on one
// thread and stops at the first non-zero result; RefocusGetMask may follow a
// still frame. Every operation returns a RefocusResult (or a code of the
// segmentation front end, passed through) and lets no exception out.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/module_version.h"
#include "platform/nu_mem.h"
#include "refocus/refocus_context.h"
#include "refocus/refocus_records.h"

// Makes a context on `mm` from `config` into *out: its task pool, the
// configured networks, one use of the image library and the worker record.
// 2 for a null argument or a pool that cannot be made, 4 without memory, or
// the first failing network's code; everything made is released then and
// *out is not written.
int RefocusInit(MemMgr mm, const RefocusConfig* config, RefocusContext** out);

// Stops the worker, releases everything the context holds and clears
// *handle. Always 0; null (or a null context) does nothing.
int RefocusUninit(RefocusContext** handle);

// Copies the engine's version record; null does nothing.
void GetRefocusVersion(ModuleVersion* out);

// Chooses the work source and destination of the frame (used in place, viewed,
// converted or padded to sides that are multiples of 8), or copies a still
// frame of near-zero strength straight through. 3 for a source format other
// than NV12, NV21, I420, YV12 and YUYV, with nothing prepared.
int RefocusSetInput(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
                    ImageDescriptor* dst);

// The subject mask of the frame, from a given mask or the segmentation
// network, with the fitted frame, the network input and the frame pyramid.
// 0 also when the frame gets no mask (maskReady tells). `rawMaskOut`, when
// given, receives the network mask at its own size.
int RefocusPrepareMask(RefocusContext* ctx, uint32_t callFlags, RefocusFaceInfo* faceInfo, const RefocusParam* param,
                       ImageDescriptor* rawMaskOut);

// Makes the prepared masks follow the frame's edges and leaves them where the
// render reads them: quarterMask (still frames), quarterMask and halfMask
// (preview frames) or halfMask (asynchronous preview), 255 background. Still
// render frames (refocusType 1) are refined in param->qualityMode 0 to 5;
// call flag kCallFaceRampPrior builds the face ramp prior in external-mask
// mode. Returns 0 at once, touching nothing, for a frame copied through or
// without a ready mask. 2 for a null context, face record or parameter
// record, both frame kinds in `callFlags`, a refocusType other than 1 and 2,
// a still render frame in another quality mode, or a `maskOut` it may not
// write; else the first failing step's result.
// `maskOut` (or null) receives the subject mask (255 subject) at the work
// frame's size. The engine never frees a block it did not make: a descriptor
// that already holds a gray plane of that size is written where it lies, an
// empty one (plane 0 null) gets a block from the manager given to
// RefocusInit (the caller releases it with ReleaseImage on that manager),
// and any other descriptor is refused with 2 before anything is refined.
int RefocusRefineMask(RefocusContext* ctx, uint32_t callFlags, const RefocusFaceInfo* faceInfo,
                      const RefocusParam* param, ImageDescriptor* maskOut);

// Renders the frame's background blur into `dst` (the caller's destination
// of RefocusSetInput) in its format: the blur level from fStrength (limited
// to 0 .. 16, NaN as 0), an optional frame delay, a copy of the frame when
// it has no mask (preview frames with kCallPlaceholderRender render as all
// background instead), then the renderer that the call flags choose, or the
// mask blend of refocusType 2. 2 for a null argument or a frame whose input
// was not prepared; else the first failing step's result.
int RefocusRender(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
                  ImageDescriptor* dst);

// The refined still-frame mask resized into `mask`, and a copy limited by the
// frame orientation into `limitedMask` (both gray, made by the caller). 2
// without a still frame whose mask is ready.
int RefocusGetMask(RefocusContext* ctx, ImageDescriptor* mask, ImageDescriptor* limitedMask);
