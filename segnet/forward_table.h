// LayerForwardTable: one forward entry per layer type, indexed by the type code
// - 0x5500. Constant: the readers copy a layer's entry into its record and the
// runner calls it with the layer's parameter block. A type whose entry is
// still null has no run support yet (the run stops with 0x1101006).
#pragma once

#include "segnet/gpu_records.h"

const GpuForwardEntry* GpuLayerForwardTable();

// The entry of a convolution fused with the ReLU that follows it; it receives
// the four-word block {convolution block, 0, 0, ReLU block}.
GpuForwardEntry GpuFusedConvReluEntry();
