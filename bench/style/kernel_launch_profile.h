// The time of every kernel launch of the process, by kernel name, while a
// profile is being taken: the queue is finished before and after each launch,
// so that each time is the launch's own.
#pragma once

#include <map>
#include <string>

namespace stylebench {

struct KernelTime {
  int launches = 0;
  double milliseconds = 0;
};

void StartKernelProfile();
std::map<std::string, KernelTime> StopKernelProfile();

}  // namespace stylebench
