/*
 * Turns a fixed list of slot numbers and kernel names into the lookup table that program building
 * works from, and holds the compiler options for the three ways a program can be built. The first
 * call of GpuKernelSlotTable constructs the table: a listed slot gets its name and labels, then
 * its name is searched among the embedded kernel definitions, and the source of the family found
 * becomes the slot's program. The float and half entries of a slot point to the same text, so only
 * the build options tell the two programs apart. Nothing is compiled here, and the table stays
 * constant once constructed.
 */
#include "segnet/kernel_table.h"

#include <cstdio>
#include <cstring>

#include "segnet/kernel_slots.h"

// The kernels are written against the DATA_TYPE and READ_IMAGET/WRITE_IMAGET macros, so these
// definitions choose the arithmetic type: DATA_TYPE4 becomes float4 here and half4 in the half
// build. MC_DECONV_BORDER is defined in this string alone. The adjacent literals join into one
// string, so each piece but the last must end in a space or two options would fuse. The end has no
// space, so an appended option must bring its own, as kGpuItemFormBuildOption does.
const char kGpuFloatBuildOptions[] =
    "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -DMC_DECONV_BORDER=1              "
    "           -DDATA_TYPE=float -DDATA_TYPE2=float2 -DDATA_TYPE3=float3 -DDATA_TYPE4=float4 "
    "-DDATA_TYPE8=float8 -DDATA_TYPE16=float16 -DREAD_IMAGET=read_imagef "
    "-DWRITE_IMAGET=write_imagef";
// Computes in half as well as storing it: half arithmetic types and read_imageh/write_imageh need
// cl_khr_fp16 on the device. A macro added to the float list that the kernel sources rely on must
// be added here and to the storage variant too.
const char kGpuHalfBuildOptions[] =
    "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -DUSE_HALF                         "
    "-DDATA_TYPE=half -DDATA_TYPE2=half2 -DDATA_TYPE3=half3 -DDATA_TYPE4=half4 -DDATA_TYPE8=half8 "
    "-DDATA_TYPE16=half16 -DREAD_IMAGET=read_imageh -DWRITE_IMAGET=write_imageh";
// USE_HALF together with float DATA_TYPEs: parameter buffers keep the layout of a half network
// while the arithmetic and the image calls are those of the float build. HALF_STORAGE_ONLY is what
// lets a kernel source tell this build from the true half one, since USE_HALF is set in both.
const char kGpuHalfStorageBuildOptions[] =
    "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -DUSE_HALF -DHALF_STORAGE_ONLY "
    "-DDATA_TYPE=float -DDATA_TYPE2=float2 -DDATA_TYPE3=float3 -DDATA_TYPE4=float4 "
    "-DDATA_TYPE8=float8 -DDATA_TYPE16=float16 -DREAD_IMAGET=read_imagef "
    "-DWRITE_IMAGET=write_imagef";

namespace {

// One row of the list below, filled by position. Rows may stand in any order because each carries
// its own slot number, but two rows with the same slot would overwrite each other, the later one
// winning.
struct NamedSlot {
  // Used directly as an index into the table without a range check, so it must lie in 0 to
  // kGpuKernelSlotCount - 1.
  int slot;
  // Must equal the kernel's name in the OpenCL source exactly, case included; a name that matches
  // no definition leaves the slot without a program.
  const char* name;
  // Decides only whether halfBinary is filled. With false it stays null, even though the slot
  // still gets a half label.
  bool half;
};

// Every named kernel of the table; a slot has a program once a kernel family
// under segnet/kernels defines its kernel.
// A kernel that reads parameter buffers (biases, slopes) has a half build:
// a half network stores those buffers as halves.
constexpr NamedSlot kNamedSlots[] = {
    {kSlotBNImg, "mcBNImg", true},
    {kSlotAddConstPad, "mcAddConstPad", true},
    {kSlotAddEdgePad, "mcAddEdgePad", false},
    {kSlotConvFullDepth, "mcConvFullDepth", true},
    {kSlotBNVec, "mcBNVec", true},
    {kSlotCutPad, "mcCutPad", false},
    {kSlotIntegral, "mcIntegral", false},
    {kSlotUpSampleNN2x2, "mcUpSampleNN2x2", true},
    {kSlotDropOutknl, "mcDropOutknl", false},
    {kSlotConv4x4S1, "mcConv4x4S1", true},
    {kSlotConv3x3S1, "mcConv3x3S1", true},
    {kSlotConv1x1S1, "mcConv1x1S1", true},
    {kSlotConv1x1S2, "mcConv1x1S2", true},
    {kSlotConv3x3S2, "mcConv3x3S2", true},
    {kSlotConv5x5S1, "mcConv5x5S1", true},
    {kSlotConv5x5S2, "mcConv5x5S2", true},
    {kSlotConv7x7S1, "mcConv7x7S1", true},
    {kSlotConv3x3S1D2, "mcConv3x3S1D2", true},
    {kSlotConv3x3S1D4, "mcConv3x3S1D4", true},
    {kSlotConv3x3S1D8, "mcConv3x3S1D8", true},
    {kSlotConv7x7S2, "mcConv7x7S2", true},
    {kSlotConv7x7S2DW, "mcConv7x7S2DW", true},
    {kSlotConvBSR1x1S1, "mcConvBSR1x1S1", true},
    {kSlotConvBSR1x1S2, "mcConvBSR1x1S2", true},
    {kSlotConvBSR1x3S1, "mcConvBSR1x3S1", true},
    {kSlotConvBSR3x1S1, "mcConvBSR3x1S1", true},
    {kSlotConvBSR3x3S1, "mcConvBSR3x3S1", true},
    {kSlotConv3x3S1D4DW, "mcConv3x3S1D4DW", true},
    {kSlotConv1x3S1, "mcConv1x3S1", true},
    {kSlotConv3x1S1, "mcConv3x1S1", true},
    {kSlotConv1x3S1DW, "mcConv1x3S1DW", true},
    {kSlotConv3x1S1DW, "mcConv3x1S1DW", true},
    {kSlotConvBSR3x3S2, "mcConvBSR3x3S2", true},
    {kSlotConv3x3S1D2DW, "mcConv3x3S1D2DW", true},
    {kSlotMaxEltImg, "mcMaxEltImg", false},
    {kSlotProdEltImg, "mcProdEltImg", false},
    {kSlotSumEltImg, "mcSumEltImg", true},
    {kSlotMadEltImg, "mcMadEltImg", false},
    {kSlotSumEltVec, "mcSumEltVec", false},
    {kSlotConvBSR3x3s1d2, "mcConvBSR3x3s1d2", true},
    {kSlotConvBSR3x3s1d4, "mcConvBSR3x3s1d4", true},
    {kSlotConvBSR3x3s1d8, "mcConvBSR3x3s1d8", true},
    {kSlotSumEltReluImg0, "mcSumEltReluImg0", false},
    {kSlotChlProdEltImg, "mcChlProdEltImg", false},
    {kSlotInnerProductKnlImg, "mcInnerProductKnlImg", true},
    {kSlotInnerProductKnlVec, "mcInnerProductKnlVec", true},
    {kSlotConv7x1S1, "mcConv7x1S1", true},
    {kSlotConv1x7S1, "mcConv1x7S1", true},
    {kSlotConv5x1S1, "mcConv5x1S1", true},
    {kSlotConv1x5S1, "mcConv1x5S1", true},
    {kSlotInnerProduct1x1KnlImg, "mcInnerProduct1x1KnlImg", true},
    {kSlotInnerProductKnlImgS1, "mcInnerProductKnlImgS1", false},
    {kSlotInnerProductKnlImgS2, "mcInnerProductKnlImgS2", true},
    {kSlotGlobalPoolingMAXImg, "mcGlobalPoolingMAXImg", false},
    {kSlotGlobalPoolingAVEImg, "mcGlobalPoolingAVEImg", false},
    {kSlotConvBSR5x5S2, "mcConvBSR5x5S2", true},
    {kSlotConvBSR7x7S1, "mcConvBSR7x7S1", true},
    {kSlotConvBSR7x7S2, "mcConvBSR7x7S2", true},
    {kSlotConvBSR1x1S1DW, "mcConvBSR1x1S1DW", true},
    {kSlotConvBSR1x1S2DW, "mcConvBSR1x1S2DW", true},
    {kSlotConvBSR1x3S1DW, "mcConvBSR1x3S1DW", true},
    {kSlotConvBSR3x1S1DW, "mcConvBSR3x1S1DW", true},
    {kSlotConvBSR3x3S1DW, "mcConvBSR3x3S1DW", true},
    {kSlotConvBSR3x3S2DW, "mcConvBSR3x3S2DW", true},
    {kSlotConvBSR5x5S2DW, "mcConvBSR5x5S2DW", true},
    {kSlotConvBSR7x7S1DW, "mcConvBSR7x7S1DW", true},
    {kSlotConvBSR7x7S2DW, "mcConvBSR7x7S2DW", true},
    {kSlotPooling2x2S2Max, "mcPooling2x2S2Max", false},
    {kSlotPooling2x2S2AVE, "mcPooling2x2S2AVE", false},
    {kSlotPooling3x3S1MAX, "mcPooling3x3S1MAX", false},
    {kSlotPooling3x3S1AVE, "mcPooling3x3S1AVE", false},
    {kSlotPooling3x3S2MAX, "mcPooling3x3S2MAX", false},
    {kSlotPooling3x3S2AVE, "mcPooling3x3S2AVE", false},
    {kSlotPooling5x5S1MAX, "mcPooling5x5S1MAX", false},
    {kSlotPooling5x4S4AVE, "mcPooling5x4S4AVE", false},
    {kSlotPooling4x4S1AVE, "mcPooling4x4S1AVE", false},
    {kSlotGlobalPoolingMAX, "mcGlobalPoolingMAX", false},
    {kSlotGlobalPoolingAVE, "mcGlobalPoolingAVE", false},
    {kSlotPooling7x7S1AVE, "mcPooling7x7S1AVE", false},
    {kSlotReluImg, "mcReluImg", true},
    {kSlotReluVec, "mcReluVec", true},
    {kSlotConv1x2S1, "mcConv1x2S1", true},
    {kSlotConv2x1S1, "mcConv2x1S1", true},
    {kSlotConv1x3S1x2, "mcConv1x3S1x2", true},
    {kSlotConv3x1S2x1, "mcConv3x1S2x1", true},
    {kSlotConv2x2S1, "mcConv2x2S1", true},
    {kSlotSoftmaxD1AxisW, "mcSoftmaxD1AxisW", false},
    {kSlotSoftmaxD2AxisH, "mcSoftmaxD2AxisH", false},
    {kSlotSoftmaxD2AxisW, "mcSoftmaxD2AxisW", false},
    {kSlotSoftmaxD3AxisC, "mcSoftmaxD3AxisC", false},
    {kSlotSoftmaxD3AxisH, "mcSoftmaxD3AxisH", false},
    {kSlotSoftmaxD3AxisW, "mcSoftmaxD3AxisW", false},
    {kSlotDeConv2x2S2, "mcDeConv2x2S2", true},
    {kSlotDeConv3x3S1, "mcDeConv3x3S1", true},
    {kSlotDeConv4x4S2, "mcDeConv4x4S2", true},
    {kSlotDeConv4x4S4, "mcDeConv4x4S4", true},
    {kSlotDeConv4x4S1, "mcDeConv4x4S1", true},
    {kSlotDeConv8x8S4, "mcDeConv8x8S4", true},
    {kSlotDeConv3x3S2, "mcDeConv3x3S2", true},
    {kSlotDeConv16x16S8, "mcDeConv16x16S8", true},
    {kSlotDeConv8x8S8, "mcDeConv8x8S8", true},
    {kSlotDeConv18x18S18, "mcDeConv18x18S18", true},
    {kSlotSubMean, "mcSubMean", true},
    {kSlotNorm, "mcNorm", true},
    {kSlotSubMeanAndNorm, "mcSubMeanAndNorm", true},
    {kSlotDeConv2x2S2DW, "mcDeConv2x2S2DW", true},
    {kSlotDeConv3x3S1DW, "mcDeConv3x3S1DW", true},
    {kSlotDeConv3x3S2DW, "mcDeConv3x3S2DW", true},
    {kSlotDeConv4x4S1DW, "mcDeConv4x4S1DW", true},
    {kSlotDeConv4x4S4DW, "mcDeConv4x4S4DW", true},
    {kSlotDeConv8x8S8DW, "mcDeConv8x8S8DW", true},
    {kSlotNVxx_to_R_G_B, "mcNVxx_to_R_G_B", true},
    {kSlotConcatDim1Axis0Knl, "mcConcatDim1Axis0Knl", false},
    {kSlotConcatDim2Axis0Knl, "mcConcatDim2Axis0Knl", false},
    {kSlotConcatDim2Axis1Knl, "mcConcatDim2Axis1Knl", false},
    {kSlotConcatDim3Axis0Knl, "mcConcatDim3Axis0Knl", false},
    {kSlotConcatDim3Axis1Knl, "mcConcatDim3Axis1Knl", false},
    {kSlotConcatDim3Axis2Knl, "mcConcatDim3Axis2Knl", false},
    {kSlotSliceDim1AxisWKnl, "mcSliceDim1AxisWKnl", false},
    {kSlotSliceDim2AxisHKnl, "mcSliceDim2AxisHKnl", false},
    {kSlotSliceDim2AxisWKnl, "mcSliceDim2AxisWKnl", false},
    {kSlotSliceDim3AxisCKnl, "mcSliceDim3AxisCKnl", false},
    {kSlotSliceDim3AxisHKnl, "mcSliceDim3AxisHKnl", false},
    {kSlotSliceDim3AxisWKnl, "mcSliceDim3AxisWKnl", false},
    {kSlotScaleOutplace, "mcScaleOutplace", true},
    {kSlotDeConv4x4S2DW, "mcDeConv4x4S2DW", true},
    {kSlotDeConv8x8S4DW, "mcDeConv8x8S4DW", true},
    {kSlotDeConv16x16S8DW, "mcDeConv16x16S8DW", true},
    {kSlotDeConv4x4S2DWHalf, "mcDeConv4x4S2DWHalf", true},
    {kSlotConv3x3S1DW, "mcConv3x3S1DW", true},
    {kSlotConv1x1S1DW, "mcConv1x1S1DW", true},
    {kSlotConv1x1S2DW, "mcConv1x1S2DW", true},
    {kSlotConv3x3S2DW, "mcConv3x3S2DW", true},
    {kSlotConv5x5S1DW, "mcConv5x5S1DW", true},
    {kSlotConv5x5S2DW, "mcConv5x5S2DW", true},
    {kSlotConv7x7S1DW, "mcConv7x7S1DW", true},
    {kSlotSigmoidVec, "mcSigmoidVec", false},
    {kSlotSigmoidImg, "mcSigmoidImg", false},
    {kSlotPixelSquare, "mcPixelSquare", false},
    {kSlotLrn, "mcLrn", false},
    {kSlotLrnWCLS3, "LrnWCLS3", false},
    {kSlotLrnWCLS5, "LrnWCLS5", false},
    {kSlotLrnWCLS7, "LrnWCLS7", false},
    {kSlotChnlShuffle, "mcChnlShuffle", false},
    {kSlotFloat2Half, "mcFloat2Half", true},
    {kSlotHalf2Float, "mcHalf2Float", true},
    {kSlotPooling1x1S2, "mcPooling1x1S2", false},
    {kSlotPooling1x1S4, "mcPooling1x1S4", false},
    {kSlotResizeBilinearUp, "mcResizeBilinearUp", true},
    {kSlotConv3x3S1MXDW, "mcConv3x3S1MXDW", true},
    {kSlotConv3x3S2MXDW, "mcConv3x3S2MXDW", true},
    {kSlotNormalizeArcossChannel, "mcNormalizeArcossChannel", true},
    {kSlotFlattenAxis0_2, "mcFlattenAxis0_2", false},
    {kSlotReshapeD1ToD3, "mcReshapeD1ToD3", false},
    {kSlotReshapeD3ToD3, "mcReshapeD3ToD3", false},
    {kSlotPriorBox, "mcPriorBox", true},
    {kSlotDeConvRelu2x2s2, "mcDeConvRelu2x2s2", true},
    {kSlotPermuteD3Type3, "mcPermuteD3Type3", false},
    {kSlotConv1x1S1EltSum, "mcConv1x1S1EltSum", true},
    {kSlotConv3x3S1EltSum, "mcConv3x3S1EltSum", true},
    {kSlotPixelMean, "mcPixelMean", true},
    {kSlotPixelVar, "mcPixelVar", true},
    {kSlotInstanceNorm, "mcInstanceNorm", true},
    {kSlotPixelMeanStep0, "mcPixelMeanStep0", false},
    {kSlotPixelMeanStep1, "mcPixelMeanStep1", false},
    {kSlotPixelVarStep0, "mcPixelVarStep0", false},
    {kSlotPixelVarStep1, "mcPixelVarStep1", false},
    {kSlotMVN, "mcMVN", true},
    {kSlotFloatCHW2UcharHWC, "mcFloatCHW2UcharHWC", true},
    {kSlotFloatCHW2NVxx, "mcFloatCHW2NVxx", true},
    {kSlotBlendImg, "mcBlendImg", true},
    {kSlotGaussFlt5x5, "mcGaussFlt5x5", true},
    {kSlotNewBlendImg, "mcNewBlendImg", true},
};

// Named slots without a program of their own: the statistics steps live in
// the programs of mcPixelMean and mcPixelVar, whose launchers create them by
// name.
constexpr int kSlotsInOtherPrograms[] = {kSlotPixelMeanStep0, kSlotPixelMeanStep1, kSlotPixelVarStep0,
                                         kSlotPixelVarStep1};

// A false result keeps the slot's family at -1 even when the kernel definitions do list its name.
// The slot then has a name and labels but null binaries, so it is not taken for a program to
// build.
bool HasOwnProgram(int slot) {
  for (int s : kSlotsInOtherPrograms) {
    if (s == slot) return false;
  }
  return true;
}

// Reserved slots that carry a one-space name and never a program.
constexpr int kPlaceholderSlots[] = {3, 11, 46, 47, 57, 91, 92, 93, 94, 95, 102, 103, 104, 105, 106};

// Labels read "gac", the kernel's stem and "Kernel"; the stem is the kernel
// name without its "mc" prefix, except where the layer has a longer name.
void FillLabels(GpuKernelSlotEntry& e, const char* name) {
  // The prefix is skipped by moving the pointer, not by copying: "mcReluImg" gives "ReluImg" and
  // the label "gacReluImgKernel". Names without the prefix pass whole, so "LrnWCLS3" gives
  // "gacLrnWCLS3Kernel".
  const char* stem = std::strncmp(name, "mc", 2) == 0 ? name + 2 : name;
  // The one exception to the rule: mcBNImg is labelled "gacBatchNormKernel", while mcBNVec keeps
  // its plain stem and becomes "gacBNVecKernel".
  if (std::strcmp(name, "mcBNImg") == 0) stem = "BatchNorm";
  std::snprintf(e.floatLabel, sizeof e.floatLabel, "gac%sKernel", stem);
  // Written for every named slot, half build or not, so a filled half label does not show that a
  // half program exists; halfBinary.data does.
  std::snprintf(e.halfLabel, sizeof e.halfLabel, "gac%sKernel_Half", stem);
}

// Scans the generated definitions from the front and returns the family of the first exact match,
// an index into kGpuKernelFamilies. The search is linear and runs once for each named slot with a
// program of its own, which is acceptable because the table is constructed a single time.
int FamilyOf(const char* kernel) {
  for (int i = 0; i < kGpuKernelDefinitionCount; ++i) {
    if (std::strcmp(kGpuKernelDefinitions[i].kernel, kernel) == 0) {
      return kGpuKernelDefinitions[i].family;
    }
  }
  // A listed kernel that no family defines yet ends here; this is a normal state, not an error.
  return -1;
}

struct SlotTable {
  GpuKernelSlotEntry entries[kGpuKernelSlotCount];

  // Value-initialising entries zeroes the whole array first. Slots that no list mentions therefore
  // keep empty strings and null binaries, and the steps below only have to write what differs from
  // that.
  SlotTable() : entries() {
    // The one-space name sets a reserved slot apart from an unlisted one, whose name is empty.
    // This runs before the named rows are applied, so a slot found in both lists would end up with
    // its kernel name.
    for (int slot : kPlaceholderSlots) std::strcpy(entries[slot].name, " ");
    // Zero is a valid family index, so the zeroed entries would all claim the first family without
    // this pass.
    for (auto& e : entries) e.family = -1;
    for (const NamedSlot& s : kNamedSlots) {
      GpuKernelSlotEntry& e = entries[s.slot];
      // snprintf bounds the copy to kGpuKernelTextLength bytes with the terminator, so a name
      // longer than 119 characters would be cut rather than run into the labels.
      std::snprintf(e.name, sizeof e.name, "%s", s.name);
      FillLabels(e, s.name);
      // The lookup uses the full name from the row, not the stored copy, so a cut name in the
      // entry could not change the family.
      e.family = HasOwnProgram(s.slot) ? FamilyOf(s.name) : -1;
      // Must come before the next line, which would otherwise index kGpuKernelFamilies with -1.
      // The name and labels are already in place, so such a slot can still be identified.
      if (e.family < 0) continue;
      const GpuKernelFamilySource& src = kGpuKernelFamilies[e.family];
      // Only the pointer and size are stored. Slots of one family share one text, and the embedded
      // source has to stay in memory as long as the table is used.
      e.floatBinary = {src.text, src.size};
      // The same source as the float entry; the half build options select the other variant when
      // it is compiled.
      if (s.half) e.halfBinary = {src.text, src.size};
    }
  }
};

}  // namespace

// The function-local static is constructed by the first caller while concurrent callers wait. The
// result points to the first of kGpuKernelSlotCount entries, is indexed by slot number, stays
// valid for the rest of the process and must not be freed.
const GpuKernelSlotEntry* GpuKernelSlotTable() {
  static const SlotTable table;
  return table.entries;
}
