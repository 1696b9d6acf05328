/*
 * Drives the renderers through one handle. StyleRenderSetMode makes the handle usable: it starts
 * the OpenCL environment if there is none, creates the renderer of the mode and builds its program
 * against that environment. The setters and StyleRenderProcess then forward by virtual call, and
 * answer kStyleNoRenderer while no renderer is held. The handle stores no parameters itself, so
 * values given before a mode are refused, not queued.
 */
#include "style/style_render.h"

#include <new>

#include "style/cl_environment.h"
#include "style/kel_renderer.h"
#include "style/style_result.h"
#include "style/vur_renderer.h"

namespace {

constexpr int32_t kModeKel = 1;
constexpr int32_t kModeVur = 2;
constexpr int32_t kModeKelMode3 = 3;

const char kLegalNotice[] =
    "Quorvel style renderer: lens and zoom blur effects for still pictures. Copyright the Quorvel authors.";

const ModuleVersion kVersion = {
    1, 0, 120213003, 22, "Veltrum_Lunavel_1.0.120213003.22", "08/20/2019", kLegalNotice,
};

// The environment of the handle, started when it has none. A failed start is
// not kept, so that a later mode selection tries again.
int32_t StartEnvironment(StyleRenderHandle* h) {
  if (h->env) return kStyleOk;
  ClEnvironment* env = new (std::nothrow) ClEnvironment;
  if (!env) return kStyleNoMemory;
  const int32_t err = ClEnvironmentInit(env);
  if (err != kStyleOk) {
    // Release also follows a failed init, and must come before the struct it works on is deleted.
    ClEnvironmentRelease(env);
    delete env;
    return err;
  }
  h->env = env;
  return kStyleOk;
}

template <typename Renderer, typename Build>
int32_t MakeRenderer(StyleRenderHandle* h, Build build, Renderer** made) {
  Renderer* r = new (std::nothrow) Renderer;
  if (!r) return kStyleNoMemory;
  // Stored before the build, so the handle owns the renderer and frees it even when the build
  // fails.
  h->renderer = r;
  *made = r;
  return build(r, h->env);
}

}  // namespace

void StyleRenderGetVersion(ModuleVersion* out) {
  if (out) *out = kVersion;
}

int32_t StyleRenderCreate(StyleRenderHandle** out) {
  StyleRenderHandle* h = new (std::nothrow) StyleRenderHandle{nullptr, -1, nullptr};
  if (out) *out = h;
  if (!h) return kStyleNoMemory;
  // With no place to return the handle nobody could free it, so it is deleted and the call still
  // succeeds.
  if (!out) delete h;
  return kStyleOk;
}

int32_t StyleRenderDestroy(StyleRenderHandle** handle) {
  if (!handle || !*handle) return kStyleOk;
  StyleRenderHandle* h = *handle;
  // The renderer goes first, because its program was built against the environment released below.
  delete h->renderer;
  h->renderer = nullptr;
  if (h->env) {
    ClEnvironmentRelease(h->env);
    delete h->env;
    h->env = nullptr;
  }
  delete h;
  return kStyleOk;
}

int32_t StyleRenderSetMode(StyleRenderHandle* h, int32_t mode) {
  if (!h) return kStyleBadArgument;
  if (h->renderer) {
    // The mode is compared only while a renderer is held; after a failed environment start the
    // same mode therefore runs the whole path again.
    if (mode == h->mode) return kStyleOk;
    delete h->renderer;
    h->renderer = nullptr;
  }
  h->mode = mode;
  // By now the old renderer is gone: going from mode 1 to 5 leaves the handle without one, though
  // its environment stays for the next valid mode.
  if (mode != kModeKel && mode != kModeVur && mode != kModeKelMode3) return kStyleUnsupported;
  const int32_t err = StartEnvironment(h);
  if (err != kStyleOk) return err;
  if (mode == kModeVur) {
    VurRenderer* vur = nullptr;
    return MakeRenderer(h, BuildVurProgram, &vur);
  }
  KelRenderer* kel = nullptr;
  const int32_t built = MakeRenderer(h, BuildKelProgram, &kel);
  // Modes 1 and 3 share a class and differ by this flag, yet switching between them makes a new
  // renderer, so parameters must be set again. kel is null only when the allocation failed; after
  // a failed build the flag is still set.
  if (kel) kel->ApplyMode3(mode == kModeKelMode3 ? 1 : 0);
  return built;
}

int32_t StyleRenderSetAdjust(StyleRenderHandle* h, const int32_t* adjust) {
  if (!h) return kStyleBadArgument;
  return h->renderer ? h->renderer->SetAdjust(adjust) : kStyleNoRenderer;
}

int32_t StyleRenderSetParams(StyleRenderHandle* h, const int32_t* params) {
  if (!h) return kStyleBadArgument;
  return h->renderer ? h->renderer->SetParams(params) : kStyleNoRenderer;
}

int32_t StyleRenderSetMask(StyleRenderHandle* h, const ImageDescriptor* image, const ImageDescriptor* aux,
                           const ImageDescriptor* mask) {
  if (!h) return kStyleBadArgument;
  return h->renderer ? h->renderer->SetMask(image, aux, mask) : kStyleNoRenderer;
}

int32_t StyleRenderSetStrength(StyleRenderHandle* h, int32_t strength) {
  if (!h) return kStyleBadArgument;
  return h->renderer ? h->renderer->SetStrength(strength) : kStyleNoRenderer;
}

int32_t StyleRenderSetCorrection(StyleRenderHandle* h, int32_t value) {
  if (!h) return kStyleBadArgument;
  return h->renderer ? h->renderer->SetCorrection(value) : kStyleNoRenderer;
}

int32_t StyleRenderSetPercent(StyleRenderHandle* h, int32_t value) {
  if (!h) return kStyleBadArgument;
  return h->renderer ? h->renderer->SetPercent(value) : kStyleNoRenderer;
}

int32_t StyleRenderProcess(StyleRenderHandle* h, const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!h) return kStyleBadArgument;
  // The images are passed on unchecked; judging them is left to the renderer.
  return h->renderer ? h->renderer->Process(src, dst) : kStyleNoRenderer;
}
