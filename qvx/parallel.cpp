#include "qvx/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/log.h"
#include "qvx/error.h"
#include "qvx/memory.h"
#include "qvx/thread_pool.h"

namespace qvx {
namespace {

constexpr const char* kCpuListPath = "/sys/devices/system/cpu/possible";
constexpr int32_t kMaxPoolThreads = 4;

// Set while a loop runs on the pool: one flag for the whole process, so that
// every other loop meanwhile (nested or on another thread) runs serially.
std::atomic<bool> g_loopOnPool{false};

std::atomic<RefPtr<ThreadPool>*> g_pool{nullptr};

std::mutex& creationMutex() {
  static std::mutex mutex;
  return mutex;
}

int32_t poolSize() {
  static const int32_t size = std::min(getNumberOfCPUs(), kMaxPoolThreads);
  return size;
}

// At process exit: reports an init without its shutdown, and joins the
// workers in any case, so that no thread outlives the library.
struct ThreadPoolHolder {
  ~ThreadPoolHolder() {
    if (useCount() >= 1) {
      logFailure(267, ErrorCode::BadInvokeLogic, "    Please call qvx::init() and qvx::shutdown() in pair.");
    }
    releaseThreadPool();
  }
};

// Runs while the library is loaded: sizes the pool from the CPU list and
// brings the creation mutex and the log's own state into being before any
// pool holder, so that both outlive the holder's report at exit.
bool threadPoolStaticInit() {
  poolSize();
  creationMutex();
  QvLogSetSink(QvLogSetSink(nullptr));
  return true;
}
[[maybe_unused]] const bool g_staticInitDone = threadPoolStaticInit();

}  // namespace

int32_t countCpusInList(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (!file) return 1;
  char line[2000];
  const bool read = std::fgets(line, sizeof(line), file) != nullptr;
  std::fclose(file);
  if (!read || line[0] == '\0') return 1;

  int64_t total = 0;
  for (char* item = line;;) {
    char* comma = std::strchr(item, ',');
    if (comma) *comma = '\0';
    if (std::strchr(item, '-')) {
      int first = 0;  // a number that is not there reads as 0
      int last = 0;
      std::sscanf(item, "%d-%d", &first, &last);
      total += static_cast<int64_t>(last) - first + 1;
    } else {
      total += 1;
    }
    if (!comma) break;
    item = comma + 1;
  }
  return total >= 1 && total <= INT32_MAX ? static_cast<int32_t>(total) : 1;
}

int32_t getNumberOfCPUs() {
  static const int32_t count = countCpusInList(kCpuListPath);
  return count;
}

RefPtr<ThreadPool> makeThreadPool(int32_t threadCount) { return RefPtr<ThreadPool>::make(threadCount); }

RefPtr<ThreadPool> getThreadPool() {
  if (RefPtr<ThreadPool>* pool = g_pool.load()) return *pool;
  std::lock_guard<std::mutex> lock(creationMutex());
  if (RefPtr<ThreadPool>* pool = g_pool.load()) return *pool;
  RefPtr<ThreadPool>* slot = newAligned<RefPtr<ThreadPool>>();
  try {
    *slot = makeThreadPool(poolSize());
  } catch (...) {
    deleteAligned(slot);
    throw;
  }
  // Made after the pool's first blocks, so that at exit it runs before the
  // memory hooks go away.
  static ThreadPoolHolder holder;
  g_pool.store(slot);
  return *slot;
}

void releaseThreadPool() {
  std::lock_guard<std::mutex> lock(creationMutex());
  deleteAligned(g_pool.exchange(nullptr));
}

void parallel_for_(int32_t start, int32_t end, const ParallelBody* body, void* context) {
  if (static_cast<int64_t>(end) - start >= 2 && !g_loopOnPool.exchange(true)) {
    struct ClearFlag {
      ~ClearFlag() { g_loopOnPool.store(false); }
    } clearFlag;
    getThreadPool()->run(start, end, body, context);
    return;
  }
  for (int32_t i = start; i < end; ++i) body->fn(i, context);
}

int32_t getNumThreads() {
  if (g_loopOnPool.load()) return 1;
  return getThreadPool()->getNumThreads();
}

}  // namespace qvx
