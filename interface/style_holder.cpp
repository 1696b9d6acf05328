/*
 * Keeps a style renderer in a heap-allocated holder and runs it on one frame per call. Rendering
 * needs a holder that creation has filled; the renderer's handle stays in it between frames, so
 * each call sends the settings again before it processes. A result of 0 means success, and other
 * codes go back to the caller.
 */
#include "interface/module_holder.h"
#include "style/style_render.h"

namespace {

// What the still-image object always asks of the lens blur: its correction
// and percentage settings.
constexpr int32_t kStyleCorrection = -50;
constexpr int32_t kStylePercent = 90;
constexpr int32_t kLensParamWords = 5;
constexpr int32_t kZoomParamWords = 7;

}  // namespace

int32_t CreateStyleHolder(ModuleHolder** slot) {
  if (!slot) return 2;
  *slot = nullptr;
  auto* holder = static_cast<ModuleHolder*>(NuMemAlloc(nullptr, sizeof(ModuleHolder)));
  if (!holder) return 4;
  *holder = ModuleHolder{};
  // A null handle counts as a failure even with result 0; it is then reported as 4, like a failed
  // allocation. The slot stays null on either failure.
  const int32_t r = StyleRenderCreate(&holder->style);
  if (r != 0 || !holder->style) {
    NuMemFree(nullptr, holder);
    return r != 0 ? r : 4;
  }
  *slot = holder;
  return 0;
}

int32_t DestroyStyleHolder(ModuleHolder** slot) {
  // The slot is nulled at the end, so a second call finds nothing to free and also returns 0.
  if (!slot || !*slot) return 0;
  ModuleHolder* holder = *slot;
  if (holder->style) {
    StyleRenderDestroy(&holder->style);
    holder->style = nullptr;
  }
  NuMemFree(nullptr, holder);
  *slot = nullptr;
  return 0;
}

int32_t RenderStyle(ModuleHolder* holder, const ImageDescriptor* src, const ImageDescriptor* aux,
                    const ImageDescriptor* mask, int32_t paramType, const StyleSettings* settings,
                    ImageDescriptor* dst) {
  if (!holder || !holder->style || !settings || !src || !mask) return 2;
  StyleRenderHandle* h = holder->style;
  // paramType counts from 1 and the mode from 0: paramType 3 selects mode 2.
  int32_t r = StyleRenderSetMode(h, paramType - 1);
  if (r != 0) return r;
  StyleRenderSetAdjust(h, settings->adjust);
  StyleRenderSetCorrection(h, kStyleCorrection);
  r = StyleRenderSetPercent(h, kStylePercent);
  if (paramType == 2 || paramType == 3) {
    // paramType 2 fills five of the seven words, and the last two go in as 0.
    int32_t words[kZoomParamWords] = {};
    const int32_t n = paramType == 3 ? kZoomParamWords : kLensParamWords;
    for (int32_t i = 0; i < n; ++i) words[i] = settings->param[i];
    r = StyleRenderSetParams(h, words);
  }
  if (r != 0) return r;
  if ((r = StyleRenderSetMask(h, src, aux, mask)) != 0) return r;
  // The third parameter word is sent as the strength for every paramType, including those that
  // skip the block above.
  if ((r = StyleRenderSetStrength(h, settings->param[2])) != 0) return r;
  return StyleRenderProcess(h, src, dst);
}
