// The kernel slot table: names, labels, placeholders, programs of the
// embedded families and the build options.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "segnet/kernel_cache.h"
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

namespace {

// The lines of a kernel source that a build with or without `macro` defined
// compiles: conditionals on the macro are resolved, every other one is kept.
std::string SourceWith(const std::string& text, const std::string& macro, bool defined) {
  struct Branch {
    bool ours, taking;
  };
  std::vector<Branch> open;
  std::istringstream in(text);
  std::string line, kept;
  const auto active = [&open] {
    for (const Branch& b : open) {
      if (b.ours && !b.taking) return false;
    }
    return true;
  };
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(' ');
    const std::string directive = start == std::string::npos ? "" : line.substr(start);
    if (directive.rfind("#if", 0) == 0) {
      const bool ifdef = directive == "#ifdef " + macro, ifndef = directive == "#ifndef " + macro;
      open.push_back({ifdef || ifndef, ifdef ? defined : !defined});
      if (ifdef || ifndef) continue;
    } else if (directive.rfind("#else", 0) == 0 && !open.empty() && open.back().ours) {
      open.back().taking = !open.back().taking;
      continue;
    } else if (directive.rfind("#endif", 0) == 0 && !open.empty()) {
      const bool ours = open.back().ours;
      open.pop_back();
      if (ours) continue;
    }
    if (active()) kept += line + "\n";
  }
  return kept;
}

// In the item form no kernel leaves its group's block to one item: the
// convolution and padding kernels find their blocks from their global ids
// alone (and have a block form besides), and no family asks whether an item
// is its group's first.
TEST(KernelForm, TheItemFormGivesEveryItemItsOwnBlock) {
  const std::string option = kGpuItemFormBuildOption;
  ASSERT_EQ(option, " -DMC_PER_ITEM_BLOCKS");
  for (int f = 0; f < kGpuKernelFamilyCount; ++f) {
    SCOPED_TRACE(kGpuKernelFamilies[f].name);
    const std::string text(kGpuKernelFamilies[f].text, kGpuKernelFamilies[f].size);
    const std::string item = SourceWith(text, "MC_PER_ITEM_BLOCKS", true);
    EXPECT_EQ(item.find("first_item"), std::string::npos);
    const std::string family = kGpuKernelFamilies[f].name;
    if (family == "convolution" || family == "padding") {
      EXPECT_EQ(item.find("get_group_id"), std::string::npos);
      EXPECT_EQ(item.find("get_local_id"), std::string::npos);
      EXPECT_NE(item.find("get_global_id"), std::string::npos);
      const std::string block = SourceWith(text, "MC_PER_ITEM_BLOCKS", false);
      EXPECT_NE(block.find("get_local_id"), std::string::npos);
    }
  }
}

}  // namespace
