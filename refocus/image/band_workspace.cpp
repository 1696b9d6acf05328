/*
 * Keeps one buffer that is reused from call to call and replaced when too small, until a release
 * frees it.
 */
#include "refocus/image/band_workspace.h"

#include <cstdint>

void* BandWorkspaceReserve(BandWorkspace* ws, size_t bytes) {
  if (ws->argBuffer && bytes <= static_cast<size_t>(ws->argBufferSize)) return ws->argBuffer;
  // The old contents are not carried into the new buffer, and clearing the fields first leaves the
  // workspace empty if allocation fails.
  NuMemFree(ws->mm, ws->argBuffer);
  ws->argBuffer = nullptr;
  ws->argBufferSize = 0;
  if (bytes > static_cast<size_t>(INT32_MAX)) return nullptr;
  ws->argBuffer = NuMemAlloc(ws->mm, bytes);
  if (ws->argBuffer) ws->argBufferSize = static_cast<int32_t>(bytes);
  return ws->argBuffer;
}

void BandWorkspaceRelease(BandWorkspace* ws) {
  NuMemFree(ws->mm, ws->argBuffer);
  NuMemFree(ws->mm, ws->scratch);
  ws->argBuffer = nullptr;
  ws->argBufferSize = 0;
  ws->scratch = nullptr;
}
