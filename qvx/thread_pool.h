// A pool of worker threads that runs one job (a range of indices) at a time,
// with the calling thread taking part. Workers start on demand and stay.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "qvx/parallel.h"

namespace qvx {

class ThreadPool {
 public:
  // threadCount counts the calling thread; no thread starts here.
  explicit ThreadPool(int32_t threadCount);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs body->fn(i, context) for i in [start, end). Serial on the caller when
  // the range or the pool is too small, or when another thread's job is
  // running. The first error of a body cancels the indices not yet started
  // and is rethrown once the running ones have returned.
  void run(int32_t start, int32_t end, const ParallelBody* body, void* context);
  int32_t getNumThreads();
  // Workers started so far.
  int32_t workerCount();
  // Stops and joins every worker; the pool cannot run jobs afterwards.
  void stop();

 private:
  void workerLoop();
  // Returns (the lock held again) once a new job or the stop is published,
  // or after kIdlePoll.
  void pollForJob(std::unique_lock<std::mutex>& lock);
  // Takes the next index of the job; false when none is left.
  bool takeIndex(std::unique_lock<std::mutex>& lock, int32_t* index);
  // Calls the body for one index and counts it done; an error cancels the rest.
  void runIndex(std::unique_lock<std::mutex>& lock, int32_t index);
  // Keeps the first error and counts the indices not yet started as done.
  void cancelJob(std::exception_ptr error);

  std::recursive_mutex runLock_;  // held by the thread whose job is running
  const int32_t threadCount_;
  std::vector<std::thread> workers_;
  std::mutex jobMutex_;  // guards the job fields below
  std::condition_variable jobCondition_;
  bool stop_ = false;
  int32_t jobStart_ = 0;
  int32_t jobCount_ = 0;
  int32_t nextIndex_ = 0;
  // Changed under jobMutex_ only; the caller also watches it without the lock
  // while the last indices of its job run.
  std::atomic<int32_t> doneCount_{0};
  void (*bodyFunction_)(int32_t, void*) = nullptr;
  void* bodyContext_ = nullptr;
  std::exception_ptr jobError_;
  bool jobRunning_ = false;  // set by the owner while its job runs; guarded by runLock_
  // Counts published jobs and the stop: an idle worker watches it for a
  // moment before it sleeps on the condition.
  std::atomic<uint32_t> jobSerial_{0};
};

}  // namespace qvx
