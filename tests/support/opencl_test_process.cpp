// Linked into every test program that uses OpenCL (qv_add_test's OPENCL):
// settings for the driver (PoCL) under the sanitizers.

// The sanitizer runtime looks these functions up by name, hence the default
// visibility; outside the sanitizer build nothing calls them.
//
// PoCL loads and unloads the kernel libraries it compiles; the leak checker's
// walk over the dynamic TLS of those unloaded libraries can crash, so dynamic
// TLS is not tracked (the project's code keeps no heap pointers there).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}

// The driver (PoCL and the LLVM it compiles kernels with) keeps allocations of
// its own until the process exits; only the driver's libraries are listed,
// never the project's code.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libpocl.so\n"
         "leak:libpocl-devices-\n"
         "leak:libLLVM-\n";
}
