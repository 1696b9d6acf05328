// The video algorithm object: camera preview frames get a synthetic shallow
// depth of field, segmented every few frames in the background and with the
// faces followed by a tracker. Made by Create_Quorvel_Video_Algorithm
// (quorvel/quorvel.h).
#ifndef QUORVEL_VIDEO_ALGORITHM_H
#define QUORVEL_VIDEO_ALGORITHM_H

#include <cstdint>

#include "quorvel/records.h"

namespace quorvel {

// The object's operations, as ImageAlgorithm's but without a resource.
// Calls on one object are not made concurrently (AddRef and Release
// excepted); separate objects are independent.
class VideoAlgorithm {
 protected:
  // Objects end through Release only.
  virtual ~VideoAlgorithm() {}

 public:
  virtual int32_t AddRef() = 0;
  // The object is gone at 0 (uninitialised first when it still was).
  virtual int32_t Release() = 0;
  // Takes the object's memory (50 MiB) and starts the engine with the
  // 112 x 112 network; `quality` is not read. `option` as for
  // ImageAlgorithm::Init. 0; kResultNoMemory; or the engine's code.
  virtual int32_t Init(void* option, int32_t quality) = 0;
  // Always 0; Init may follow. A stream of another frame size needs Uninit
  // and Init in between.
  virtual int32_t Uninit() = 0;
  virtual const ModuleVersion* GetVersion() = 0;
  // Takes the record's `strength`, whatever its type. 0, or
  // kResultBadArgument for a null record.
  virtual int32_t SetParam(const AlgorithmParam* param) = 0;
  // Processes one preview frame of `src` into `dst` (`flag` is not read).
  // Results as ImageAlgorithm::Process.
  virtual int32_t Process(const ImageDescriptor* src, uint32_t flag, FrameInput* frame, ImageDescriptor* dst) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_VIDEO_ALGORITHM_H
