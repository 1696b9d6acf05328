// The style renderer module: the two stylised blur effects of still images,
// rendered on the GPU, behind one handle. The handle holds at most one
// renderer (chosen by the mode) and one OpenCL environment, which outlives
// mode changes; every setter and StyleRenderProcess forward to the renderer.
//
// Modes: 1 the Kel lens blur, 3 the Kel lens blur with its mode-3 factors
// (hexagonal bokeh, a steeper falloff), 2 the Vur zoom burst.
//
// Results: kStyleOk; kStyleBadArgument for a null handle, image, plane or
// array, or images of sizes that do not fit together; kStyleUnsupported for
// another mode, an operation the renderer does not have, or a format other
// than NV12 and NV21; kStyleNoRenderer before a valid mode is set (or when
// the OpenCL start failed: the next StyleRenderSetMode tries it again);
// kStyleNoProgram; kStyleBadProgramText; kStyleNoMemory; and OpenCL error
// codes, among them CL_DEVICE_NOT_FOUND (-1) when there is no OpenCL device.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/module_version.h"

class StyleRenderer;
struct ClEnvironment;

struct StyleRenderHandle {
  StyleRenderer* renderer;  // owned; null until a valid mode is set
  int32_t mode;             // the last mode given, -1 after creation
  ClEnvironment* env;       // owned; made with the first renderer
};

// Copies the module's version record; null does nothing.
void StyleRenderGetVersion(ModuleVersion* out);

// A new empty handle into *out (when out is non-null): kStyleOk, or
// kStyleNoMemory with *out set to null.
int32_t StyleRenderCreate(StyleRenderHandle** out);

// Deletes the renderer, releases the environment and deletes the handle; the
// caller clears its pointer. A null pointer or a pointer to null does nothing.
// Always kStyleOk.
int32_t StyleRenderDestroy(StyleRenderHandle** handle);

// Keeps the renderer (with its parameters and work images) when the mode is
// the current one; otherwise replaces it with the mode's renderer, whose
// program build status is returned.
int32_t StyleRenderSetMode(StyleRenderHandle* h, int32_t mode);

// The four adjustment values: contrast, saturation, sharpening and a fourth,
// each limited to [-100, 100].
int32_t StyleRenderSetAdjust(StyleRenderHandle* h, const int32_t* adjust);

// StyleParam words: focusX, focusY, strength, p3, p4 (and, in mode 2, p5, p6).
int32_t StyleRenderSetParams(StyleRenderHandle* h, const int32_t* params);

// The picture (NV12 or NV21) and its mask (gray, 255 blurred background, 0
// sharp subject, any size of the picture's aspect ratio); `aux` may be null.
int32_t StyleRenderSetMask(StyleRenderHandle* h, const ImageDescriptor* image, const ImageDescriptor* aux,
                           const ImageDescriptor* mask);

int32_t StyleRenderSetStrength(StyleRenderHandle* h, int32_t strength);
// Modes 1 and 3 only (mode 2: kStyleUnsupported).
int32_t StyleRenderSetCorrection(StyleRenderHandle* h, int32_t value);
int32_t StyleRenderSetPercent(StyleRenderHandle* h, int32_t value);

// Renders the picture of the last StyleRenderSetMask into dst (the same size).
int32_t StyleRenderProcess(StyleRenderHandle* h, const ImageDescriptor* src, ImageDescriptor* dst);
