// A segmentation front end for engine tests that need to know what the
// network saw and to choose what it answers: it takes the place of the real
// one (linked into those tests alone), records every call, paints the mask a
// test asks for, and can hold runs until the test lets them go, so that the
// worker's timeline can be stepped through.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "face/face_rect.h"
#include "segnet/seg_handle.h"

namespace scripted {

// What one SegHandleRun saw.
struct RunRecord {
  SegHandle* handle;
  int32_t side;
  std::vector<uint8_t> input;   // the BGR input, rows packed
  std::vector<FaceRect> faces;  // the rectangles set since the previous run
  bool facesSet = false;
  std::vector<uint8_t> prior;  // the prior set since the previous run
  bool priorSet = false;
};

// Paints the mask (side x side, rows packed) of a run; returns its result.
using Painter = std::function<int32_t(const RunRecord& run, uint8_t* mask)>;

class FrontEnd {
 public:
  // Model ids and their input sides; ids without an entry have side 0.
  void SetSide(int32_t modelId, int32_t side);
  void SetPainter(Painter painter);
  // With holding on, every run waits in SegHandleRun until Release lets it go.
  void Hold(bool on);
  void Release(int32_t runs = 1);
  // Waits until `count` runs have started (or finished); false after the limit.
  bool WaitForRunsStarted(int32_t count, int32_t limitMs = 5000);
  bool WaitForRunsFinished(int32_t count, int32_t limitMs = 5000);

  int32_t runsStarted();
  int32_t runsFinished();
  std::vector<RunRecord> runs();
  int32_t liveHandles();
  // Back to no models, the default painter (a filled square in the middle),
  // no holding and no records.
  void Reset();

  // The front end's side of the calls.
  int32_t SideOf(int32_t modelId);
  void Created();
  void Destroyed();
  void NoteFaces(SegHandle* handle, const FaceRect* rects, int32_t count);
  void NotePrior(SegHandle* handle, const uint8_t* mask, int32_t rowBytes);
  int32_t Run(SegHandle* handle, const uint8_t* image, uint8_t* mask);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int32_t, int32_t> sides_;
  Painter painter_;
  bool hold_ = false;
  int32_t released_ = 0;
  int32_t started_ = 0;
  int32_t finished_ = 0;
  int32_t live_ = 0;
  std::map<SegHandle*, RunRecord> pending_;  // faces and prior set since a handle's last run
  std::vector<RunRecord> runs_;
};

FrontEnd& Script();

// The default painter: 255 inside [side/4, 3 side/4) on both axes.
int32_t PaintCentreSquare(const RunRecord& run, uint8_t* mask);

// A setup for the engine's configuration that fills nothing.
int32_t NoSetup(SegHandle* handle);

}  // namespace scripted
