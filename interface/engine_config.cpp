/*
 * Fills the engine configuration for still and video use from one common base. Stills set up
 * network B by quality, video sets up network A. The refinement mode goes out through a pointer
 * because the callers keep it in their RefocusParam.
 */
#include "interface/engine_config.h"

#include "segnet/seg_models.h"

namespace {

RefocusConfig CommonConfig(bool nullOption) {
  RefocusConfig config{};
  config.flags = nullOption ? kObjectConfigFlagsNullOption : kObjectConfigFlags;
  config.runParamAC = 1;
  config.runParamBD = 4;
  return config;
}

}  // namespace

RefocusConfig StillEngineConfig(bool nullOption, int32_t quality, int32_t* qualityMode) {
  RefocusConfig config = CommonConfig(nullOption);
  switch (quality) {
    case 1:
      config.modelIdB = 3;
      config.setupB = GetSegNetSetupMaskGuided();
      *qualityMode = 2;
      break;
    case 3:
      config.modelIdB = 5;
      config.setupB = GetSegNetSetup288();
      *qualityMode = 3;
      break;
    // Same network as level 3; only the refinement mode differs, 5 instead of 3.
    case 4:
      config.modelIdB = 5;
      config.setupB = GetSegNetSetup288();
      *qualityMode = 5;
      break;
    default:
      config.modelIdB = 4;
      config.setupB = GetSegNetSetup192();
      *qualityMode = 3;
      break;
  }
  return config;
}

RefocusConfig VideoEngineConfig(bool nullOption, int32_t* qualityMode) {
  RefocusConfig config = CommonConfig(nullOption);
  config.modelIdA = 3;
  config.setupA = GetSegNetSetupMaskGuided();
  config.workerPeriod = 5;
  *qualityMode = 3;
  return config;
}
