// The C++ sources that carry the detector's built-in networks into the face
// library: a header declaring the two networks' SsdNetData, and one source
// defining their description words and the weights array they share.
#pragma once

#include <string>

#include "tools/faceconv/detector_networks.h"

namespace faceconv {

struct SourceFile {
  std::string name;  // within the output folder
  std::string text;
};

// Included as "face/data/<name>".
SourceFile DetectorNetworksHeader();

// `origin` names the model file the networks came from.
SourceFile DetectorNetworksSource(const DetectorNetworkData& data, const std::string& origin);

}  // namespace faceconv
