/*
 * Keeps one OpenCV DNN network for the whole process and runs a still through it. The constructor
 * builds that network and the disc kernel ahead of time, so Run carries only per-frame work. Run
 * makes mask and blur at half size, then takes sharp pixels from the full frame where the doubled
 * mask is high. Inference sets the inputs of the shared network before each forward pass, so calls
 * must come one at a time, even from different OpenCvStill objects.
 */
#include "bench/refocus/opencv_still_peer.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <cstring>
#include <stdexcept>

#include "bench/segnet/opencv_peer.h"
#include "refocus/still_render_paths.h"
#include "tools/netconv/segmentation_networks.h"
#include "tools/netconv/tflite_model.h"

namespace stillpeer {
namespace {

// The still network (model 5) as the build converts it, built in OpenCV DNN.
struct PeerModel {
  netconv::LayerGraph graph;
  segbench::PeerNetwork net;
};

PeerModel& StillPeer() {
  static PeerModel* model = [] {
    netconv::ConversionOptions options;
    options.premaskWeight = static_cast<float>(QV_SEGNET_PREMASK_WEIGHT);
    auto* m = new PeerModel;
    // The graph is stored beside the network because PeerSegment reads the input list and channel
    // counts from it on each call.
    m->graph = netconv::BuildSegmentationNetwork(netconv::ReadTfliteFile(QV_SELFIE_MODEL_PATH), 5, options);
    m->net = segbench::BuildOpenCvPeer(m->graph);
    return m;
  }();
  return *model;
}

constexpr int kNetSide = 288;

// The subject mask (255 subject) of a BGR image, stretched between the
// output's minimum and maximum as the front end does.
cv::Mat PeerSegment(PeerModel& model, const cv::Mat& bgr) {
  cv::Mat input;
  cv::resize(bgr, input, cv::Size(kNetSide, kNetSide), 0, 0, cv::INTER_AREA);
  // An input blob of three channels gets the resized image. Any other gets this plane of zeros,
  // 288 x 288 = 82944 bytes, which covers one channel.
  static const std::vector<uint8_t> premask(kNetSide * kNetSide, 0);
  for (size_t i = 0; i < model.graph.inputs.size(); ++i) {
    const netconv::NetworkInput& in = model.graph.inputs[i];
    const int channels = model.graph.blobs.at(static_cast<size_t>(in.blob)).channels;
    model.net.net.setInput(
        segbench::PeerInputBlob(in, channels, kNetSide, kNetSide, channels == 3 ? input.data : premask.data()),
        model.net.inputNames[i]);
  }
  cv::Mat out = model.net.net.forward(model.net.outputName);
  const size_t n = static_cast<size_t>(kNetSide) * kNetSide;
  // The two planes are read through raw pointers below, so the output must hold exactly 2 x 82944
  // = 165888 values.
  if (out.total() != 2 * n) throw std::runtime_error("the peer's output is not two planes of the input's side");
  // The subject's share of the two-way softmax: 1 / (1 + exp(c0 - c1)).
  const cv::Mat c0(kNetSide, kNetSide, CV_32F, out.ptr<float>());
  const cv::Mat c1(kNetSide, kNetSide, CV_32F, out.ptr<float>() + n);
  cv::Mat e, subject, mask;
  cv::exp(c0 - c1, e);
  cv::divide(1.0, 1.0 + e, subject);
  // The stretch is relative to this image: with shares from 0.2 to 0.6, a share of 0.3 becomes 64,
  // and 255 marks the highest share found, not certainty.
  cv::normalize(subject, mask, 0, 255, cv::NORM_MINMAX, CV_8U);
  return mask;
}

// The lens aperture of radius r: a filled disc, normalised.
cv::Mat DiscKernel(int r) {
  // The odd side gives the disc a centre pixel at (r, r); radius 0 leaves a single 1, which blurs
  // nothing.
  cv::Mat k = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_32F);
  cv::circle(k, cv::Point(r, r), r, cv::Scalar(1.0), cv::FILLED);
  // Weights that sum to 1 keep flat areas at their brightness.
  return k / cv::sum(k)[0];
}

// out = a x w + b x (1 - w) with w = mask / 255, per channel.
void BlendByMaskPeer(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask, cv::Mat& out) {
  cv::Mat w, inv;
  mask.convertTo(w, CV_32F, 1.0 / 255);
  inv = 1.0f - w;
  // A mask value of 51 gives weights 0.2 and 0.8, so a = 200 and b = 100 blend to about 120.
  cv::blendLinear(a, b, w, inv, out);
}

}  // namespace

// The disc is built from radius_, which is declared before disc_ and so is initialised first; that
// order must stay.
OpenCvStill::OpenCvStill(int32_t width, int32_t height)
    : width_(width),
      height_(height),
      radius_(ReducedPathBlurSize(256, width / 2, height / 2) >> 1),
      disc_(DiscKernel(radius_)) {
  StillPeer();
}

double OpenCvStill::Run(const ImageDescriptor& f, std::vector<uint8_t>* out) {
  out->resize(static_cast<size_t>(width_) * height_ * 3 / 2);
  const cv::Mat y(height_, width_, CV_8UC1, f.plane[0], f.pitch[0]);
  const cv::Mat vu(height_ / 2, width_ / 2, CV_8UC2, f.plane[1], f.pitch[1]);
  cv::Mat bgr, half, mask, halfMask, refined, blurred, composed, full, fullMask, result, i420;
  cv::cvtColorTwoPlane(y, vu, bgr, cv::COLOR_YUV2BGR_NV21);
  cv::resize(bgr, half, cv::Size(width_ / 2, height_ / 2), 0, 0, cv::INTER_AREA);
  mask = PeerSegment(StillPeer(), half);
  cv::resize(mask, halfMask, half.size(), 0, 0, cv::INTER_LINEAR);
  // The regularisation is scaled by 255 squared, to 1300.5, because the guide holds 0 to 255
  // rather than 0 to 1.
  cv::ximgproc::guidedFilter(half, halfMask, refined, 8, 0.02 * 255 * 255);
  cv::filter2D(half, blurred, -1, disc_, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
  const double subject = cv::countNonZero(refined > 127) / static_cast<double>(refined.total());
  BlendByMaskPeer(half, blurred, refined, composed);
  cv::resize(composed, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(refined, fullMask, bgr.size(), 0, 0, cv::INTER_LINEAR);
  // Where the mask is 255 the original full-size pixels come through, so the subject does not lose
  // detail to the halving and doubling.
  BlendByMaskPeer(bgr, full, fullMask, result);
  cv::cvtColor(result, i420, cv::COLOR_BGR2YUV_I420);
  // I420 to NV21: the luma as it is, V and U interleaved.
  std::memcpy(out->data(), i420.data, static_cast<size_t>(width_) * height_);
  // The planes lie back to back: at 4000 x 3000, U starts at byte 12000000 and V at 15000000. The
  // quarter-size planes rely on even width and height.
  const uint8_t* u = i420.data + static_cast<size_t>(width_) * height_;
  const uint8_t* v = u + static_cast<size_t>(width_) * height_ / 4;
  uint8_t* c = out->data() + static_cast<size_t>(width_) * height_;
  for (size_t i = 0; i < static_cast<size_t>(width_) * height_ / 4; ++i) {
    c[2 * i] = v[i];
    c[2 * i + 1] = u[i];
  }
  return subject;
}

}  // namespace stillpeer
