// The version record of a module: the library, the engine, the segmentation
// networks, the tracker and the style renderer each have one.
#pragma once

#include <cstdint>

struct ModuleVersion {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
  const char* versionText;
  const char* buildDate;
  const char* legalNotice;
};
