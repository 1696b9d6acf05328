/*
 * Feeds host images and masks to the GPU networks and collects their float output planes. Each
 * runner describes its tensors with Tensor, passes them to RunSet under the blob names held in the
 * handle, and returns the network's code. The float runners first convert bytes into scratch
 * planes that live for one call, and the feedback runners rewrite the handle's feedback plane only
 * after a successful run. The two-stage runner chains a small network, trimap filtering and a
 * second network at full size.
 */
#include "segnet/seg_runners.h"

#include <cstring>
#include <initializer_list>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_net.h"
#include "segnet/seg_images.h"
#include "segnet/seg_mask.h"
#include "taskpool/minmax_filter.h"
#include "taskpool/resize_bilinear.h"

namespace {

constexpr int32_t kGrayWorkBytesPerColumn = 12;

// A block from the handle's manager for the length of one call.
template <typename T>
class Scratch {
 public:
  // The allocation can fail, so get() has to be checked before use. A runner may test several
  // blocks together, since each destructor gives back its own block on every return path. Copying
  // is deleted because two owners would free one block twice.
  Scratch(MemMgr mgr, size_t count) : mgr_(mgr), p_(static_cast<T*>(NuMemAlloc(mgr, count * sizeof(T)))) {}
  ~Scratch() { NuMemFree(mgr_, p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* get() const { return p_; }

 private:
  MemMgr mgr_;
  T* p_;
};

size_t Pixels(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// A host tensor of the model's size. Catalogue sides are multiples of 4, so
// the row pitch is the width and planes follow each other without gaps.
GpuNetIoEntry Tensor(const char (&name)[kSegNameLength], uint32_t elemType, int32_t channels, int32_t width,
                     int32_t height, const void* data) {
  GpuNetIoEntry e{};
  e.elemType = elemType;
  static_assert(sizeof e.name == sizeof name, "blob names of one length");
  std::memcpy(e.name, name, sizeof e.name);
  e.name[sizeof e.name - 1] = '\0';
  e.channels = channels;
  e.height = height;
  e.width = width;
  // The pitch counts elements, for bytes and floats alike. ToPlanes packs planes width x height
  // apart, which matches only while the width is a multiple of 4: 112 keeps a pitch of 112, but
  // 110 would also get 112 and every row after the first would be read shifted.
  e.rowPitch = (width + 3) / 4 * 4;
  e.planeSize = e.rowPitch * height;
  e.data = const_cast<void*>(data);  // inputs are only read
  return e;
}

int32_t RunSet(GpuNet** set, std::initializer_list<GpuNetIoEntry> inputs, const GpuNetIoEntry& output) {
  GpuNetIoRecord record{};
  // Inputs keep the order of the list, and the run covers one network with one output tensor.
  for (const GpuNetIoEntry& e : inputs) record.inputs[record.inputCount++] = e;
  record.outputCount = 1;
  record.outputs[0] = output;
  return GpuNetSetRun(set, 1, &record);
}

GpuNetIoEntry Image(const SegHandle* h, const uint8_t* image) {
  return Tensor(h->inName0, kGpuElemU8, 3, h->width, h->height, image);
}
GpuNetIoEntry Plane(const SegHandle* h, const char (&name)[kSegNameLength], const uint8_t* plane) {
  return Tensor(name, kGpuElemU8, 1, h->width, h->height, plane);
}
GpuNetIoEntry Output(const SegHandle* h, float* out) {
  return Tensor(h->outName, kGpuElemF32, 2, h->width, h->height, out);
}

// The byte runners that feed their mask back: 127 where the person wins.
int32_t KeepLogitFeedback(SegHandle* h, int32_t err, const float* out) {
  // After a failed run the planes in out may be unwritten, so the feedback plane keeps the mask of
  // the last good frame and the network's code passes through unchanged.
  const size_t n = Pixels(h->width, h->height);
  if (err == kGpuOk) SegFeedbackFromLogits(out, out + n, static_cast<int32_t>(n), h->feedbackPlane);
  return err;
}

int32_t KeepScoreFeedback(SegHandle* h, int32_t err, const float* out) {
  const size_t n = Pixels(h->width, h->height);
  if (err == kGpuOk) SegFeedbackFromScores(out, out + n, static_cast<int32_t>(n), h->feedbackPlane);
  return err;
}

// Interleaved pixels into three planes (plane c holds byte c of each pixel).
template <typename Convert>
void ToPlanes(const uint8_t* image, size_t n, float* planes, Convert convert) {
  // With n = 2, the pixels (1, 2, 3) and (4, 5, 6) become 1, 4, 2, 5, 3, 6.
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < 3; ++c) planes[c * n + i] = convert(image[i * 3 + c]);
  }
}

template <typename Convert>
void ToFloats(const uint8_t* plane, size_t n, float* out, Convert convert) {
  for (size_t i = 0; i < n; ++i) out[i] = convert(plane[i]);
}

float AsFloat(uint8_t v) { return static_cast<float>(v); }
// The product is formed in double and narrowed once: 51 gives 0.2 and 255 gives 1. Signed works
// the same way and takes 0 to -1 and 255 to 1.
float Unit(uint8_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 255.0)); }
float Signed(uint8_t v) { return static_cast<float>(static_cast<double>(v) * (2.0 / 255.0) - 1.0); }

}  // namespace

// The caller may pass the handle's own feedback plane as the input, because the plane is
// overwritten only after RunSet has returned.
int32_t SegRunWithFeedbackMask(SegHandle* h, const uint8_t* image, const uint8_t* feedback, float* out) {
  const int32_t err = RunSet(h->netSet, {Image(h, image), Plane(h, h->inName1, feedback)}, Output(h, out));
  return KeepLogitFeedback(h, err, out);
}

int32_t SegRunImage(SegHandle* h, const uint8_t* image, float* out) {
  return RunSet(h->netSet, {Image(h, image)}, Output(h, out));
}

// Without a feedback mask the rectangles take the second blob name. When feedback is present it
// takes that name and the rectangles move to the third.
int32_t SegRunImageAndRects(SegHandle* h, const uint8_t* image, const uint8_t* rects, float* out) {
  return RunSet(h->netSet, {Image(h, image), Plane(h, h->inName1, rects)}, Output(h, out));
}

int32_t SegRunWithRectsFeedback(SegHandle* h, const uint8_t* image, const uint8_t* feedback, const uint8_t* rects,
                                float* out) {
  const int32_t err =
      RunSet(h->netSet, {Image(h, image), Plane(h, h->inName1, feedback), Plane(h, h->inName2, rects)}, Output(h, out));
  return KeepLogitFeedback(h, err, out);
}

int32_t SegRunWithPriorImageFeedback(SegHandle* h, const uint8_t* image, const uint8_t* feedback, const uint8_t* prior,
                                     float* out) {
  const int32_t err =
      RunSet(h->netSet, {Image(h, image), Plane(h, h->inName1, feedback), Plane(h, h->inName2, prior)}, Output(h, out));
  return KeepLogitFeedback(h, err, out);
}

int32_t SegRunWithPriorImageAndRects(SegHandle* h, const uint8_t* image, const uint8_t* rects, const uint8_t* prior,
                                     float* out) {
  return RunSet(h->netSet, {Image(h, image), Plane(h, h->inName1, rects), Plane(h, h->inName2, prior)}, Output(h, out));
}

int32_t SegRunFloatImage(SegHandle* h, const uint8_t* image, float* out) {
  const size_t n = Pixels(h->width, h->height);
  Scratch<float> planes(h->mgr, 3 * n);
  if (planes.get() == nullptr) return kSegNoMemory;
  const float mean = h->inMean, deviation = h->inStd;
  // The mean and deviation come from the handle and hold for all three channels. With 127.5 for
  // both, byte 0 would become -1 and byte 255 would become 1.
  ToPlanes(image, n, planes.get(), [=](uint8_t v) { return (static_cast<float>(v) - mean) / deviation; });
  return RunSet(h->netSet, {Tensor(h->inName0, kGpuElemF32, 3, h->width, h->height, planes.get())}, Output(h, out));
}

int32_t SegRunFloatWithPrior(SegHandle* h, const uint8_t* image, const uint8_t* feedback, float* out) {
  const size_t n = Pixels(h->width, h->height);
  Scratch<float> planes(h->mgr, 3 * n);
  Scratch<float> previous(h->mgr, n);
  if (planes.get() == nullptr || previous.get() == nullptr) return kSegNoMemory;
  const float mean = h->inMean, deviation = h->inStd;
  ToPlanes(image, n, planes.get(), [=](uint8_t v) { return (static_cast<float>(v) - mean) / deviation; });
  // The stored mask holds 0 or 1 from SegFeedbackFromScores, so it goes in as plain floats without
  // scaling.
  ToFloats(feedback, n, previous.get(), AsFloat);
  const int32_t err = RunSet(h->netSet,
                             {Tensor(h->inName0, kGpuElemF32, 3, h->width, h->height, planes.get()),
                              Tensor(h->inName1, kGpuElemF32, 1, h->width, h->height, previous.get())},
                             Output(h, out));
  return KeepScoreFeedback(h, err, out);
}

int32_t SegRunFloatWithPriorAndRects(SegHandle* h, const uint8_t* image, const uint8_t* feedback, const uint8_t* rects,
                                     float* out) {
  const size_t n = Pixels(h->width, h->height);
  Scratch<float> planes(h->mgr, 3 * n);
  Scratch<float> previous(h->mgr, n);
  Scratch<float> faces(h->mgr, n);
  if (planes.get() == nullptr || previous.get() == nullptr || faces.get() == nullptr) return kSegNoMemory;
  // This kind uses a fixed -1 to 1 range and ignores the handle's mean and deviation.
  ToPlanes(image, n, planes.get(), Signed);
  ToFloats(feedback, n, previous.get(), AsFloat);
  ToFloats(rects, n, faces.get(), Unit);
  const int32_t err = RunSet(h->netSet,
                             {Tensor(h->inName0, kGpuElemF32, 3, h->width, h->height, planes.get()),
                              Tensor(h->inName1, kGpuElemF32, 1, h->width, h->height, previous.get()),
                              Tensor(h->inName2, kGpuElemF32, 1, h->width, h->height, faces.get())},
                             Output(h, out));
  return KeepScoreFeedback(h, err, out);
}

// Here m counts pixels at the first-stage size and n at full size. Only plane 0 of out is written,
// and any failing step returns its own code before the later ones run.
int32_t SegRunTwoStage(SegHandle* h, const uint8_t* image, float* out) {
  const int32_t sw = h->stage1Width, sh = h->stage1Height;
  const size_t m = Pixels(sw, sh), n = Pixels(h->width, h->height);
  Scratch<uint8_t> small(h->mgr, 3 * m);
  Scratch<float> smallPlanes(h->mgr, 3 * m);
  Scratch<float> coarse(h->mgr, 2 * m);
  Scratch<float> fullPlanes(h->mgr, 3 * n);
  Scratch<float> trimapFloats(h->mgr, n);
  Scratch<uint8_t> trimap(h->mgr, m), inner(h->mgr, m), outer(h->mgr, m), filterScratch(h->mgr, m);
  Scratch<uint8_t> fullTrimap(h->mgr, n);
  if (small.get() == nullptr || smallPlanes.get() == nullptr || coarse.get() == nullptr ||
      fullPlanes.get() == nullptr || trimapFloats.get() == nullptr || trimap.get() == nullptr ||
      inner.get() == nullptr || outer.get() == nullptr || filterScratch.get() == nullptr ||
      fullTrimap.get() == nullptr) {
    return kSegNoMemory;
  }
  // The threshold loop below writes only the 255 entries of these two maps, so the rest has to
  // start at 0.
  NuMemSet(inner.get(), 0, m);
  NuMemSet(outer.get(), 0, m);

  int32_t err = ResizeRgb24Image(h->mgr, image, h->width, h->height, small.get(), sw, sh);
  if (err != kSegOk) return err;
  ToPlanes(small.get(), m, smallPlanes.get(), Unit);
  err = RunSet(h->netSet, {Tensor(h->inName0, kGpuElemF32, 3, sw, sh, smallPlanes.get())},
               Tensor(h->outName, kGpuElemF32, 2, sw, sh, coarse.get()));
  if (err != kGpuOk) return err;

  // Coarse trimap from channel 0: 255 below 0.15, 127 up to 0.95, 0 above;
  // then the 255 region shrinks by two pixels and the 127 band grows by one.
  for (size_t i = 0; i < m; ++i) {
    // The comparison is made in double. A NaN fails both tests and lands in the 0 region.
    const double v = coarse.get()[i];
    if (v < 0.15) {
      trimap.get()[i] = 255;
      inner.get()[i] = 255;
      outer.get()[i] = 255;
    } else if (v < 0.95) {
      trimap.get()[i] = 127;
      outer.get()[i] = 255;
    } else {
      trimap.get()[i] = 0;
    }
  }
  // Inside a tall region with 255 in columns 10 to 16 and 127 in column 17, outer grows to 9 to 18
  // and inner shrinks to 12 to 14. The result is 255 in 12 to 14 and 127 in 9 to 11 and 15 to 18.
  // A failed max filter also skips the min passes, through the loop condition.
  err = MaxFilter3x3(outer.get(), outer.get(), filterScratch.get(), sw, sh);
  for (int pass = 0; pass < 2 && err == 0; ++pass)
    err = MinFilter3x3(inner.get(), inner.get(), filterScratch.get(), sw, sh);
  if (err != 0) return err;
  // The inner map is tested first because it lies within the outer one; the other order would turn
  // every 255 into 127.
  for (size_t i = 0; i < m; ++i) trimap.get()[i] = inner.get()[i] == 255 ? 255 : outer.get()[i] == 255 ? 127 : 0;

  const size_t workBytes = static_cast<size_t>(kGrayWorkBytesPerColumn) * static_cast<size_t>(h->width);
  Scratch<uint8_t> work(h->mgr, workBytes);
  if (work.get() == nullptr) return kSegNoMemory;
  // Bilinear scaling creates values between the three levels, such as 191 halfway between 127 and
  // 255. They reach the second network as they are.
  err = ResizeBilinearGray(work.get(), static_cast<uint32_t>(workBytes), trimap.get(), sw, sh, sw, fullTrimap.get(),
                           h->width, h->height, h->width);
  if (err != 0) return err;

  ToFloats(fullTrimap.get(), n, trimapFloats.get(), Unit);
  ToPlanes(image, n, fullPlanes.get(), Unit);
  err = RunSet(h->netSet2,
               {Tensor(h->inName1, kGpuElemF32, 3, h->width, h->height, fullPlanes.get()),
                Tensor(h->inName2, kGpuElemF32, 1, h->width, h->height, trimapFloats.get())},
               Tensor(h->outName2, kGpuElemF32, 1, h->width, h->height, out));
  if (err != kGpuOk) return err;
  // The refined value survives only where the scaled trimap is 1 to 254. Exact 255 and 0 are
  // certain areas and override the network, so a low coarse channel 0 ends as 1 and a high one as
  // 0.
  for (size_t i = 0; i < n; ++i) {
    if (fullTrimap.get()[i] == 255) out[i] = 1.0f;
    if (fullTrimap.get()[i] == 0) out[i] = 0.0f;
  }
  return kGpuOk;
}
