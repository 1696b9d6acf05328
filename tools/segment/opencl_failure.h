// Setting up a model on the OpenCL device fails for reasons a user can mend
// (no driver installed, no device, a kernel cache folder the driver cannot
// write): say which in words instead of a bare code.
#pragma once

#include <cstdint>
#include <string>

// The kernel cache folder of PoCL (POCL_CACHE_DIR, else its default under the
// user's cache folder); empty when there is no telling.
std::string PoclKernelCacheFolder();

// What a failure code of setting up or running a model means for the user,
// with what mends it where that is known.
std::string DescribeOpenClFailure(int32_t code);
