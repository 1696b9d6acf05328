// Keeps the one worker of a task pool busy, so that a test can fill the
// pool's queue and see how a kernel handles refused tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

struct Hold {
  std::atomic<bool> started{false};
  std::atomic<bool> held{true};
};

// Task body: runs until `held` is cleared.
inline void HoldWorker(void* arg) {
  auto* hold = static_cast<Hold*>(arg);
  hold->started = true;
  while (hold->held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Task body that only fills a queue slot.
inline void Nothing(void*) {}
