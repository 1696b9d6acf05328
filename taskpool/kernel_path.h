// Which row kernels a plane driver runs: the NEON kernels, or their plain
// scalar twins (the definition of the bytes; tests and benchmarks set the two
// against each other). Both paths produce the same bytes.
#pragma once

enum class KernelPath { kNeon, kScalar };
