// The network description (32-bit float words) and its reader: the header,
// the layer records, the marker and the input- and output-name tables.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

constexpr int32_t kGpuDescMarker = 0xAAAA;
constexpr int32_t kGpuDescHeaderWords = 7;
constexpr int32_t kGpuDescNameWords = 10;           // two characters per word
constexpr int32_t kGpuDescTensorWords = 5;          // id, rank, channels, height, width
constexpr int32_t kGpuDescVariantStored = 170;      // header word 0 of 1 is stored so
constexpr int32_t kGpuDescVariantDeconvRows = 187;  // selects the row-per-output deconv layout
constexpr uint32_t kGpuLayerIndexBase = 0x505000;
constexpr int32_t kGpuDescMaxSide = 1 << 20;  // largest tensor side a description may give

// Description words hold integers as floats; they are read toward zero and
// clamped to the type's range (NaN reads as 0).
int32_t GpuDescInt(float word);
uint32_t GpuDescUInt(float word);

// Header, marker and array sizing; reads the name tables. 0, -1 (header word 5
// not 0), kGpuErrBadNetwork or kGpuErrHostMemory.
int32_t GpuNetScanDescription(const float* desc, int32_t descWords, GpuNet* net);

// The input- and output-name tables at tablePos (the word after the marker).
// 0, kGpuErrHostMemory, or kGpuErrBadNetwork for tables past the description's end.
int32_t GpuNetReadBlobTables(const float* desc, int32_t descWords, int32_t tablePos, GpuNet* net);

// Blob number of the first of the first `count` entries named `name` (at most
// 20 characters compared), or -1.
int32_t GpuNetFindBlob(const char* name, int32_t count, const GpuBlobName* table);

// Index of the first host input whose name resolves to `blob`, or -1.
int32_t GpuNetMatchInput(const GpuNet* net, uint32_t blob, int32_t hostCount, const GpuNetInputDesc* hostInputs);

// Scans the description and reads every layer record. 0 or a code.
int32_t GpuNetParseDescription(const float* desc, int32_t descWords, int32_t inputCount, const GpuNetInputDesc* inputs,
                               GpuNet* net);
