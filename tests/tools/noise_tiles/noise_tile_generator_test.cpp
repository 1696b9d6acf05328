#include "tools/noise_tiles/noise_tile_generator.h"

#include <gtest/gtest.h>

#include "refine/grain/noise_tiles.h"

namespace {

// The committed tiles are what the generator makes, so they can be remade.
TEST(NoiseTileGenerator, RemakesTheLibrarysTiles) {
  const std::vector<uint8_t> tiles = MakeNoiseTiles();
  ASSERT_EQ(tiles.size(), size_t(kNoiseTileBytes));
  EXPECT_TRUE(std::equal(tiles.begin(), tiles.end(), NoiseTiles[0]));
}

}  // namespace
