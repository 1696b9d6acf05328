// The kernel slot table: names, labels, placeholders, programs of the
// embedded families and the build options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "segnet/kernel_slots.h"
#include "segnet/kernel_table.h"

namespace {

TEST(KernelTable, NamesLabelsAndPlaceholders) {
  const GpuKernelSlotEntry* t = GpuKernelSlotTable();
  int named = 0, placeholders = 0;
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    const std::string name = t[s].name;
    if (name == " ") {
      ++placeholders;
      EXPECT_EQ(t[s].floatBinary.data, nullptr);
    } else if (!name.empty()) {
      ++named;
      EXPECT_GE(std::strlen(t[s].floatLabel), 4u);
      EXPECT_EQ(std::string(t[s].halfLabel), std::string(t[s].floatLabel) + "_Half");
    }
  }
  EXPECT_EQ(named, 173);
  EXPECT_EQ(placeholders, 15);
  EXPECT_STREQ(t[kSlotBNImg].name, "mcBNImg");
  EXPECT_STREQ(t[kSlotBNImg].floatLabel, "gacBatchNormKernel");
  EXPECT_STREQ(t[kSlotConvBSR3x3S2DW].name, "mcConvBSR3x3S2DW");
  EXPECT_STREQ(t[kSlotPooling2x2S2Max].name, "mcPooling2x2S2Max");
}

TEST(KernelTable, SlotsTakeTheProgramsOfTheFamiliesThatDefineThem) {
  const GpuKernelSlotEntry* t = GpuKernelSlotTable();
  for (int slot :
       {kSlotSubMean, kSlotNorm, kSlotSubMeanAndNorm, kSlotNVxx_to_R_G_B, kSlotFloat2Half, kSlotHalf2Float}) {
    SCOPED_TRACE(t[slot].name);
    ASSERT_NE(t[slot].floatBinary.data, nullptr);
    EXPECT_NE(t[slot].halfBinary.data, nullptr);
    EXPECT_NE(std::strstr(t[slot].floatBinary.data, t[slot].name), nullptr);
  }
  // A kernel with a float program only has no half binary.
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    if (t[s].halfBinary.data != nullptr) {
      EXPECT_NE(t[s].floatBinary.data, nullptr) << s;
    }
  }
}

TEST(KernelTable, BuildOptions) {
  EXPECT_STREQ(kGpuFloatBuildOptions,
               "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -DMC_DECONV_BORDER=1"
               "                         -DDATA_TYPE=float -DDATA_TYPE2=float2 -DDATA_TYPE3=float3"
               " -DDATA_TYPE4=float4 -DDATA_TYPE8=float8 -DDATA_TYPE16=float16"
               " -DREAD_IMAGET=read_imagef -DWRITE_IMAGET=write_imagef");
  EXPECT_STREQ(kGpuHalfBuildOptions,
               "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -DUSE_HALF"
               "                         -DDATA_TYPE=half -DDATA_TYPE2=half2 -DDATA_TYPE3=half3"
               " -DDATA_TYPE4=half4 -DDATA_TYPE8=half8 -DDATA_TYPE16=half16"
               " -DREAD_IMAGET=read_imageh -DWRITE_IMAGET=write_imageh");
}

}  // namespace
