// The engine's uses of the image library: each engine context starts one use
// and ends exactly that one, so that separate contexts keep the library's use
// count balanced.
#pragma once

#include "platform/nu_mem.h"

// Starts one use with qvx::init: with a null mm no allocator hooks (the
// library allocates from the heap), else NuMemAlloc and NuMemFree on mm.
// Throws the library's qvx::ErrorCode when another use installed other hooks.
void InitImageLibrary(MemMgr mm);

// Ends one use with qvx::shutdown.
void ShutdownImageLibrary();
