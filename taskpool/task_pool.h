// A small fixed-capacity thread pool: submit a function and its argument, get
// an id, later wait for that id (in any order). No priorities, no growth: at
// most 32 pending tasks and 32 finished, unclaimed ids.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/nu_mem.h"

// A task entry point, run on a worker thread without any pool lock held. It must
// not throw: nothing could carry the exception back to the waiting thread.
typedef void (*TaskFn)(void* arg);

constexpr uint32_t kTaskRingSize = 32;
constexpr int32_t kTaskPoolMaxThreads = 16;

// Result codes beyond 0 (success).
enum TaskPoolResult : int32_t {
  kTaskPoolNoPool = -1,
  // The id can never be waited for: never handed out, refused, already waited
  // for, or dropped because the finished ring was full ("Task lost").
  kTaskPoolNoSuchTask = -2,
  // A destroy is under way (TaskPoolDestroy), or the task was still queued when
  // it began and will never run (TaskPoolWait).
  kTaskPoolShuttingDown = -3,
  kTaskPoolQueueFull = -4,
};

struct TaskRecord {
  TaskFn fn;
  void* arg;
  int32_t id;
};

// The n-th queued entry lies in slot (head + n) mod 32.
struct TaskRing {
  TaskRecord entries[kTaskRingSize];
  uint32_t head;
  uint32_t count;
};

struct TaskPool;

struct TaskPoolWorkerArg {
  int32_t index;
  int32_t unused;
  TaskPool* pool;
};

struct TaskPool {
  pthread_mutex_t queueLock;     // guards `pending`, `shutdown` and `runningIds`
  pthread_mutex_t finishedLock;  // guards `finished`, `finishedSerial`, `waiterCount`, `draining`
  pthread_cond_t taskQueued;     // broadcast on every submission and at shutdown
  pthread_cond_t taskFinished;   // broadcast when a task has finished (or was dropped) and at shutdown
  TaskRing pending;
  TaskRing finished;  // only the id of each entry is used
  int32_t shutdown;
  pthread_t* threads;
  int32_t threadCount;
  TaskPoolWorkerArg* workerArgs[kTaskPoolMaxThreads];
  MemMgr memMgr;  // null: the system heap
  // Filled at creation, read by no operation.
  int32_t onlineCpuCount;
  int32_t configuredCpuCount;  // at most 16
  int32_t cpuStateChanged;
  int32_t savedCpuOnline[kTaskPoolMaxThreads];
  int32_t nextId;

  // What lets a wait tell an id that will still finish from one that never
  // will, and lets destroy wake and outlast every waiter.
  int32_t runningIds[kTaskPoolMaxThreads];  // id each worker runs, -1 when idle
  uint32_t finishedSerial;                  // grows whenever a task leaves the running state
  int32_t waiterCount;                      // threads inside TaskPoolWait
  int32_t draining;                         // set by destroy once no id can finish any more
};

// A pool of `threads` workers (limited to the configured CPU count and to 16);
// 0 means one per online CPU. Blocks come from `mm` (null: the system heap).
// Null when a block or a thread cannot be had; nothing is left behind then.
TaskPool* TaskPoolCreate(MemMgr mm, uint32_t threads);

// Queues fn(arg). The task id (0 or greater; ids wrap after 0x7FFFFFFE), or
// kTaskPoolNoPool, or kTaskPoolQueueFull when 32 tasks are pending.
int32_t TaskPoolSubmit(TaskPool* pool, TaskFn fn, void* arg);

// Blocks until task `id` has finished and claims it: 0. Returns at once with
// kTaskPoolNoSuchTask or kTaskPoolShuttingDown when the id cannot finish any
// more; kTaskPoolNoPool for a null pool. Any number of threads may wait.
int32_t TaskPoolWait(TaskPool* pool, int32_t id);

// Lets running tasks finish, drops queued ones, wakes every waiter, joins the
// workers and frees the pool: 0. kTaskPoolShuttingDown when a destroy has
// already begun, kTaskPoolNoPool for a null pool. The caller clears its pointer.
int32_t TaskPoolDestroy(TaskPool* pool);
