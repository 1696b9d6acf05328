#include "taskpool/task_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

namespace {

constexpr int32_t kLastId = 0x7FFFFFFE;
constexpr int32_t kIdle = -1;

void* TaskPoolAlloc(MemMgr mm, size_t size) { return mm ? NuMemAlloc(mm, size) : std::malloc(size); }

void TaskPoolFree(MemMgr mm, void* p) {
  if (mm) {
    NuMemFree(mm, p);
  } else {
    std::free(p);
  }
}

class Lock {
 public:
  explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t* m_;
};

int32_t ClampCpuCount(long count) { return static_cast<int32_t>(std::clamp<long>(count, 1, kTaskPoolMaxThreads)); }

void Push(TaskRing* ring, const TaskRecord& record) {
  ring->entries[(ring->head + ring->count) % kTaskRingSize] = record;
  ++ring->count;
}

TaskRecord PopOldest(TaskRing* ring) {
  TaskRecord record = ring->entries[ring->head];
  ring->head = (ring->head + 1) % kTaskRingSize;
  --ring->count;
  return record;
}

// One pass over the finished ring: entries that are not `id` are rotated from
// the head to the tail (so after a fruitless pass the order is as before); the
// first entry equal to `id` is removed.
bool TakeFinished(TaskRing* ring, int32_t id) {
  for (uint32_t scanned = 0, n = ring->count; scanned < n; ++scanned) {
    if (ring->entries[ring->head].id == id) {
      PopOldest(ring);
      return true;
    }
    ring->entries[(ring->head + ring->count) % kTaskRingSize] = ring->entries[ring->head];
    ring->head = (ring->head + 1) % kTaskRingSize;
  }
  return false;
}

enum class QueueState { kAbsent, kWillRun, kDropped };

QueueState QueueStateOf(TaskPool* pool, int32_t id) {
  Lock lock(&pool->queueLock);
  for (int32_t i = 0; i < pool->threadCount; ++i) {
    if (pool->runningIds[i] == id) return QueueState::kWillRun;
  }
  for (uint32_t n = 0; n < pool->pending.count; ++n) {
    if (pool->pending.entries[(pool->pending.head + n) % kTaskRingSize].id == id) {
      return pool->shutdown ? QueueState::kDropped : QueueState::kWillRun;
    }
  }
  return QueueState::kAbsent;
}

// Tells every waiter that a task has left the running state.
void AnnounceFinished(TaskPool* pool) {
  {
    Lock lock(&pool->finishedLock);
    ++pool->finishedSerial;
  }
  pthread_cond_broadcast(&pool->taskFinished);
}

void* TaskPoolWorker(void* raw) {
  const TaskPoolWorkerArg* self = static_cast<const TaskPoolWorkerArg*>(raw);
  TaskPool* pool = self->pool;
  for (;;) {
    TaskRecord task;
    {
      Lock lock(&pool->queueLock);
      while (pool->pending.count == 0 && !pool->shutdown) pthread_cond_wait(&pool->taskQueued, &pool->queueLock);
      // Queued tasks that no worker has taken are dropped at shutdown.
      if (pool->shutdown) return nullptr;
      task = PopOldest(&pool->pending);
      pool->runningIds[self->index] = task.id;
    }
    task.fn(task.arg);

    bool lost;
    {
      Lock lock(&pool->finishedLock);
      lost = pool->finished.count == kTaskRingSize;
      if (!lost) Push(&pool->finished, task);
    }
    if (lost) std::puts("Task lost");
    // Waiters look again only once the id has left the running set: a waiter
    // that then finds it neither running nor finished knows it will never come.
    {
      Lock lock(&pool->queueLock);
      pool->runningIds[self->index] = kIdle;
    }
    AnnounceFinished(pool);
  }
}

// False when a shutdown has already begun.
bool BeginShutdown(TaskPool* pool) {
  Lock lock(&pool->queueLock);
  if (pool->shutdown) return false;
  pool->shutdown = 1;
  return true;
}

// After BeginShutdown: wakes the workers and the waiters (those of queued ids
// learn that their tasks will never run), joins the first `started` workers,
// waits for the waiters to leave, frees everything.
void TearDown(TaskPool* pool, int32_t started) {
  pthread_cond_broadcast(&pool->taskQueued);
  AnnounceFinished(pool);
  for (int32_t i = 0; i < started; ++i) pthread_join(pool->threads[i], nullptr);
  {
    Lock lock(&pool->finishedLock);
    pool->draining = 1;
    while (pool->waiterCount > 0) pthread_cond_wait(&pool->taskFinished, &pool->finishedLock);
  }
  const MemMgr mm = pool->memMgr;
  TaskPoolFree(mm, pool->threads);
  pthread_mutex_destroy(&pool->queueLock);
  pthread_mutex_destroy(&pool->finishedLock);
  pthread_cond_destroy(&pool->taskQueued);
  pthread_cond_destroy(&pool->taskFinished);
  for (TaskPoolWorkerArg* arg : pool->workerArgs) TaskPoolFree(mm, arg);
  TaskPoolFree(mm, pool);
}

}  // namespace

TaskPool* TaskPoolCreate(MemMgr mm, uint32_t threads) {
  void* block = TaskPoolAlloc(mm, sizeof(TaskPool));
  if (!block) return nullptr;
  TaskPool* pool = new (block) TaskPool{};
  pool->memMgr = mm;
  pool->nextId = 0;
  pool->onlineCpuCount = ClampCpuCount(sysconf(_SC_NPROCESSORS_ONLN));
  pool->configuredCpuCount = ClampCpuCount(sysconf(_SC_NPROCESSORS_CONF));
  const int32_t n =
      threads != 0 ? static_cast<int32_t>(std::min<uint32_t>(threads, pool->configuredCpuCount)) : pool->onlineCpuCount;

  pthread_mutex_init(&pool->queueLock, nullptr);
  pthread_mutex_init(&pool->finishedLock, nullptr);
  pthread_cond_init(&pool->taskQueued, nullptr);
  pthread_cond_init(&pool->taskFinished, nullptr);
  pool->threadCount = n;
  std::fill(std::begin(pool->runningIds), std::end(pool->runningIds), kIdle);

  pool->threads = static_cast<pthread_t*>(TaskPoolAlloc(mm, sizeof(pthread_t) * n));
  if (!pool->threads) {
    BeginShutdown(pool);
    TearDown(pool, 0);
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    auto* arg = static_cast<TaskPoolWorkerArg*>(TaskPoolAlloc(mm, sizeof(TaskPoolWorkerArg)));
    if (arg) {
      *arg = TaskPoolWorkerArg{i, 0, pool};
      pool->workerArgs[i] = arg;
    }
    if (!arg || pthread_create(&pool->threads[i], nullptr, TaskPoolWorker, arg) != 0) {
      BeginShutdown(pool);
      TearDown(pool, i);
      return nullptr;
    }
  }
  return pool;
}

int32_t TaskPoolSubmit(TaskPool* pool, TaskFn fn, void* arg) {
  if (!pool) return kTaskPoolNoPool;
  int32_t id;
  {
    Lock lock(&pool->queueLock);
    if (pool->pending.count == kTaskRingSize) return kTaskPoolQueueFull;
    id = pool->nextId <= kLastId ? pool->nextId : 0;
    pool->nextId = id + 1;
    Push(&pool->pending, TaskRecord{fn, arg, id});
  }
  pthread_cond_broadcast(&pool->taskQueued);
  return id;
}

int32_t TaskPoolWait(TaskPool* pool, int32_t id) {
  if (!pool) return kTaskPoolNoPool;
  if (id < 0) return kTaskPoolNoSuchTask;
  int32_t result;
  pthread_mutex_lock(&pool->finishedLock);
  ++pool->waiterCount;
  for (;;) {
    if (TakeFinished(&pool->finished, id)) {
      result = 0;
      break;
    }
    // The two locks are never held together, so the queue is looked at in
    // between; a task that finishes meanwhile changes the serial (after it has
    // entered the finished ring and left the running set), which sends this
    // loop round again.
    const uint32_t seen = pool->finishedSerial;
    pthread_mutex_unlock(&pool->finishedLock);
    const QueueState state = QueueStateOf(pool, id);
    pthread_mutex_lock(&pool->finishedLock);
    if (state == QueueState::kAbsent) {
      result = TakeFinished(&pool->finished, id) ? 0 : kTaskPoolNoSuchTask;
      break;
    }
    if (state == QueueState::kDropped) {
      result = kTaskPoolShuttingDown;
      break;
    }
    while (pool->finishedSerial == seen) pthread_cond_wait(&pool->taskFinished, &pool->finishedLock);
  }
  --pool->waiterCount;
  // Under the lock: once it is released, destroy may free the pool.
  if (pool->draining && pool->waiterCount == 0) pthread_cond_broadcast(&pool->taskFinished);
  pthread_mutex_unlock(&pool->finishedLock);
  return result;
}

int32_t TaskPoolDestroy(TaskPool* pool) {
  if (!pool) return kTaskPoolNoPool;
  if (!BeginShutdown(pool)) return kTaskPoolShuttingDown;
  TearDown(pool, pool->threadCount);
  return 0;
}
