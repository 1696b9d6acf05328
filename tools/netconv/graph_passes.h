// Rewritings of a lowered layer graph that make it a valid segmentation
// network of the runtime.
#pragma once

#include "tools/netconv/layer_graph.h"

namespace netconv {

// The runtime's "data" input gives v = byte - 128 per channel in the stored
// B, G, R order, while the model wants x = RGB / 255. Since x = (v + 128) / 255
// with the channel order reversed, the first convolution after `inputBlob`
// (possibly behind Resize layers, which commute with this affine map) absorbs
// the difference: w'[o][c] = w[o][2 - c] / 255, b'[o] = b[o] + 128/255 * sum(w[o]),
// and its constant padding becomes -128, the v of x = 0.
void FoldInputNormalisation(LayerGraph& graph, int inputBlob);

// Removes every Scale layer without a bias term whose factors its readers can
// take over exactly: a per-channel factor passes through global and window
// pools (a maximum only for positive factors), resizes and element-wise
// products with one scaled operand, and ends in the weights of the
// convolutions it reaches (w[o][c] * s[c]; zero or edge padding only, since a
// constant pad would need the factor too) or, for a factor equal in every
// channel, in the coefficient of a sum's input. A Scale whose factors would
// reach anything else (a concatenation, a network output, a layer reached by
// two of its paths) stays. Returns the number of layers removed.
int FoldScaleLayers(LayerGraph& graph);

// Rewrites every Scale layer whose only reader is a ReLU as the depthwise 1x1
// convolution it is (weight scale[c], bias bias[c]), so that the runtime runs
// the pair as one fused convolution and ReLU (the hard-swish's relu6(x + 3)).
// Returns the number of layers rewritten.
int ScalesBeforeRelusAsConvolutions(LayerGraph& graph);

// Folds each two-input sum (coefficients 1) that adds a convolution's output
// to another tensor into a ConvEltSum layer that convolves and adds in one
// launch: the convolution must be ungrouped with a window the runtime has a
// conv-plus-sum kernel for (1x1 or 3x3, stride and dilation 1), and the sum
// its only reader. Returns the number of sums folded.
int FoldConvolutionSums(LayerGraph& graph);

// Reorders the layers so that every ReLU whose input is a convolution's only
// consumer directly follows that convolution, which is what lets the runtime
// fuse the pair. Throws when the result would put a ReLU directly after a
// convolution it must not be fused with.
void OrderLayersForFusion(LayerGraph& graph);

// Gives every blob without a number the next free one from 14 upwards
// (12 and 13 are the inputs' numbers), in layer order.
void NumberBlobs(LayerGraph& graph);

// Throws unless the graph is well formed: Input layers first and only there,
// every blob written once and read only after it is written, blob numbers
// unique and within 12 bits, outputs written by a layer.
void ValidateGraph(const LayerGraph& graph);

}  // namespace netconv
