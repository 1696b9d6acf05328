#include "qvx/thread_pool.h"

#include <algorithm>
#include <chrono>

namespace qvx {
namespace {

// How long an idle thread keeps watching for what it waits for before it
// sleeps: a worker for the next job, the caller for the last indices of its
// job to finish. Filters issue their loops back to back, and waking a sleeping
// thread costs tens of microseconds: as much as a whole loop over a preview
// frame. The watch is bounded, so an idle pool costs no processor time.
constexpr auto kIdlePoll = std::chrono::microseconds(200);

// Tells the processor that this thread is spinning (less power, and the other
// hardware thread of the core runs on).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until seen() holds or kIdlePoll has passed.
template <typename Seen>
void watchFor(Seen seen) {
  const auto until = std::chrono::steady_clock::now() + kIdlePoll;
  for (uint32_t i = 1; !seen(); ++i) {
    relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return;
  }
}

// Takes the lock, trying a while first (kLockTries pauses, some tens of
// microseconds at most): the job mutex is held only for a few instructions at
// a time, and blocking on it costs a sleep and a wake-up.
constexpr int kLockTries = 1000;

void lockSpinning(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kLockTries; ++i) {
    if (lock.try_lock()) return;
    relax();
  }
  lock.lock();
}

void runSerially(int32_t start, int32_t end, const ParallelBody* body, void* context) {
  for (int32_t i = start; i < end; ++i) body->fn(i, context);
}

}  // namespace

ThreadPool::ThreadPool(int32_t threadCount) : threadCount_(threadCount) {
  if (threadCount >= 2) workers_.reserve(static_cast<size_t>(threadCount) - 1);
}

ThreadPool::~ThreadPool() { stop(); }

int32_t ThreadPool::getNumThreads() { return threadCount_; }

int32_t ThreadPool::workerCount() {
  std::lock_guard<std::recursive_mutex> owner(runLock_);
  return static_cast<int32_t>(workers_.size());
}

void ThreadPool::run(int32_t start, int32_t end, const ParallelBody* body, void* context) {
  const int64_t count = static_cast<int64_t>(end) - start;
  if (count < 2 || threadCount_ < 2) return runSerially(start, end, body, context);
  std::unique_lock<std::recursive_mutex> owner(runLock_, std::try_to_lock);
  // Another thread's job, or a body of this thread's own job: no second job.
  if (!owner.owns_lock() || jobRunning_) return runSerially(start, end, body, context);

  const int32_t n = static_cast<int32_t>(count);
  {
    std::lock_guard<std::mutex> lock(jobMutex_);
    jobStart_ = start;
    jobCount_ = n;
    nextIndex_ = 0;
    doneCount_ = 0;
    bodyFunction_ = body->fn;
    bodyContext_ = context;
    jobError_ = nullptr;
    jobSerial_.fetch_add(1, std::memory_order_release);
  }
  jobRunning_ = true;
  jobCondition_.notify_all();

  const size_t wanted = static_cast<size_t>(std::min(threadCount_ - 1, n));
  try {
    while (workers_.size() < wanted) workers_.emplace_back([this] { workerLoop(); });
  } catch (...) {
    // The job still completes on the threads that exist before the error leaves.
    std::lock_guard<std::mutex> lock(jobMutex_);
    cancelJob(std::current_exception());
  }

  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(jobMutex_, std::defer_lock);
    lockSpinning(lock);
    int32_t index;
    while (!stop_ && takeIndex(lock, &index)) runIndex(lock, index);
    if (doneCount_ != jobCount_) {
      lock.unlock();
      watchFor([this] { return doneCount_.load(std::memory_order_acquire) == jobCount_; });
      lockSpinning(lock);
    }
    jobCondition_.wait(lock, [this] { return doneCount_ == jobCount_ || stop_; });
    error = jobError_;
    jobError_ = nullptr;
  }
  jobRunning_ = false;
  owner.unlock();
  if (error) std::rethrow_exception(error);
}

bool ThreadPool::takeIndex(std::unique_lock<std::mutex>&, int32_t* index) {
  if (nextIndex_ >= jobCount_) return false;
  *index = nextIndex_++;
  return true;
}

void ThreadPool::runIndex(std::unique_lock<std::mutex>& lock, int32_t index) {
  const auto fn = bodyFunction_;
  void* const context = bodyContext_;
  const int32_t i = jobStart_ + index;
  lock.unlock();
  // An error must not end a worker thread (that would end the process): it is
  // carried to the thread that started the job.
  std::exception_ptr error;
  try {
    fn(i, context);
  } catch (...) {
    error = std::current_exception();
  }
  lockSpinning(lock);
  if (error) cancelJob(error);
  ++doneCount_;
  if (doneCount_ == jobCount_) jobCondition_.notify_all();
}

void ThreadPool::cancelJob(std::exception_ptr error) {
  if (!jobError_) jobError_ = error;
  doneCount_ += jobCount_ - nextIndex_;
  nextIndex_ = jobCount_;
}

void ThreadPool::pollForJob(std::unique_lock<std::mutex>& lock) {
  const uint32_t seen = jobSerial_.load(std::memory_order_acquire);
  lock.unlock();
  watchFor([&] { return jobSerial_.load(std::memory_order_acquire) != seen; });
  lockSpinning(lock);
}

void ThreadPool::workerLoop() {
  std::unique_lock<std::mutex> lock(jobMutex_);
  for (;;) {
    if (!stop_ && nextIndex_ >= jobCount_) pollForJob(lock);
    jobCondition_.wait(lock, [this] { return stop_ || nextIndex_ < jobCount_; });
    if (stop_) return;
    int32_t index;
    if (takeIndex(lock, &index)) runIndex(lock, index);
  }
}

void ThreadPool::stop() {
  {
    std::lock_guard<std::mutex> lock(jobMutex_);
    stop_ = true;
    jobSerial_.fetch_add(1, std::memory_order_release);
  }
  jobCondition_.notify_all();
  std::lock_guard<std::recursive_mutex> owner(runLock_);
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

}  // namespace qvx
