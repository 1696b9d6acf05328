// The C++ sources that carry the built-in segmentation networks into the
// library: a header declaring one SegNetBuiltInData per network, and one
// source per network defining its description words and weight bytes.
#pragma once

#include <string>
#include <vector>

#include "tools/netconv/description_emitter.h"

namespace netconv {

struct GeneratedFile {
  std::string name;  // file name within the output folder
  std::string text;
};

// The header the network sources include (as "segnet/data/<header>").
GeneratedFile BuiltInNetworksHeader();

// The source of model `modelId`'s network data; `origin` names the model
// file it came from, for the file's opening comment.
GeneratedFile BuiltInNetworkSource(int modelId, const NetworkData& data, const std::string& origin);

}  // namespace netconv
