// The boundary of every engine operation: the image library reports failures
// by throwing, and the host reaches the engine through plain result codes.
#pragma once

#include <new>

#include "qvx/error.h"
#include "refocus/image/refocus_result.h"

// Runs `body` (returning a result code) and turns what it throws into a
// result: an allocation failure into kRefocusNoMemory, any other failure into
// kRefocusBadArgument.
template <typename Body>
int RunGuarded(Body&& body) noexcept {
  try {
    return body();
  } catch (qvx::ErrorCode code) {
    return code == qvx::ErrorCode::InsufficientMemory ? kRefocusNoMemory : kRefocusBadArgument;
  } catch (const std::bad_alloc&) {
    return kRefocusNoMemory;
  } catch (...) {
    return kRefocusBadArgument;
  }
}
