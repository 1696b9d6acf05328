/*
 * Exercises the task pool through submit, wait and destroy, and in places through its own fields
 * under its own locks. A submitted task gets an id, passes through a queue to a worker and leaves
 * its id in a ring of finished tasks, from which a wait claims it. Gate holds workers at a known
 * point so that full queues, blocked waits and shutdown can be set up without relying on timing,
 * and Count records how many tasks ran. Gates and counters are passed as bare pointers, so they
 * must outlive the tasks that use them.
 */
#include "taskpool/task_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A task that blocks its worker until the test opens the gate, and tells the
// test when it has started.
class Gate {
 public:
  // Has the signature that the pool calls, with the gate as its argument. One gate can be
  // submitted many times, and each run blocks until the gate is opened.
  static void Run(void* self) { static_cast<Gate*>(self)->Pass(); }
  // Returns once at least one run has begun. started_ never goes down, so later calls return at
  // once.
  void WaitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return started_ > 0; });
  }
  // Opening is final: runs that start afterwards pass straight through.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    // The test waiting for a start and the workers waiting for the opening share one condition
    // variable, so waking a single thread could pick the wrong one.
    cv_.notify_all();
    // The wait releases the mutex, which lets other workers enter and lets Open set the flag.
    cv_.wait(lock, [&] { return open_; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int started_ = 0;
  bool open_ = false;
};

// Several workers may run this at the same time, hence the atomic addition.
void Count(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

// Runs the predicate with the mutex held, so it may read the fields that the lock guards but must
// not take that lock itself. The lock is released before the sleep to let the workers move on.
// There is no time limit: a condition that never comes true hangs the test.
template <typename Pred>
void LockedPoll(pthread_mutex_t* m, Pred done) {
  for (;;) {
    pthread_mutex_lock(m);
    const bool ok = done();
    pthread_mutex_unlock(m);
    if (ok) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<int32_t> FinishedIds(TaskPool* pool) {
  std::vector<int32_t> ids;
  pthread_mutex_lock(&pool->finishedLock);
  for (uint32_t n = 0; n < pool->finished.count; ++n) {
    // Reads from the oldest entry to the newest and wraps at the end of the ring: with 32 slots
    // and a head of 30, entry 3 is in slot 1.
    ids.push_back(pool->finished.entries[(pool->finished.head + n) % kTaskRingSize].id);
  }
  pthread_mutex_unlock(&pool->finishedLock);
  return ids;
}

// Waits for exactly this count, so it suits only tests in which no other thread is claiming ids
// meanwhile.
void WaitUntilFinishedCount(TaskPool* pool, uint32_t count) {
  LockedPoll(&pool->finishedLock, [&] { return pool->finished.count == count; });
}

TEST(TaskPool, RunsEveryTaskOnceAndHandsOutIdsInOrder) {
  TaskPool* pool = TaskPoolCreate(nullptr, 4);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> counter{0};
  for (int round = 0; round < 20; ++round) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(TaskPoolSubmit(pool, Count, &counter));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ids[i], round * 8 + i);
    // Claiming all eight ids before the next round keeps the finished ring far below its 32
    // entries.
    for (int32_t id : ids) EXPECT_EQ(TaskPoolWait(pool, id), 0);
  }
  EXPECT_EQ(counter.load(), 160);
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, NullPoolIsRefused) {
  std::atomic<int> counter{0};
  EXPECT_EQ(TaskPoolSubmit(nullptr, Count, &counter), kTaskPoolNoPool);
  EXPECT_EQ(TaskPoolWait(nullptr, 0), kTaskPoolNoPool);
  EXPECT_EQ(TaskPoolDestroy(nullptr), kTaskPoolNoPool);
}

TEST(TaskPool, WorkerCountFollowsRequestAndCpuCounts) {
  const int32_t configured = std::clamp<long>(sysconf(_SC_NPROCESSORS_CONF), 1, 16);
  // sysconf returns -1 when it cannot tell, which the clamp turns into one worker.
  const int32_t online = std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, 16);
  struct Case {
    uint32_t requested;
    int32_t expected;
  };
  // A request is capped at the configured CPU count, and 0 asks for one worker per online CPU.
  for (const Case& c : {Case{1, 1}, Case{4, std::min(4, configured)}, Case{100, configured}, Case{0, online}}) {
    TaskPool* pool = TaskPoolCreate(nullptr, c.requested);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->threadCount, c.expected) << c.requested;
    EXPECT_EQ(pool->configuredCpuCount, configured);
    EXPECT_EQ(TaskPoolDestroy(pool), 0);
  }
}

TEST(TaskPool, CreationFailureLeavesNothingBehind) {
  std::vector<char> block(1 << 16);
  MemMgr mgr = NuMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, nullptr);
  // Pool, thread array, then one block per worker: fail each in turn.
  for (long nth = 1; nth <= 5; ++nth) {
    NuMemTestFailNth(mgr, nth);
    EXPECT_EQ(TaskPoolCreate(mgr, 3), nullptr) << nth;
    // Nothing may stay allocated whichever step failed, so creation has to undo the earlier ones.
    EXPECT_EQ(NuMemTestBytesInUse(mgr), 0u) << nth;
  }
  // Zero switches the failure off again, so this creation succeeds.
  NuMemTestFailNth(mgr, 0);
  TaskPool* pool = TaskPoolCreate(mgr, 3);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->memMgr, mgr);
  // The thread array and the worker blocks come from the same manager, so more than the pool
  // itself is in use.
  EXPECT_GT(NuMemTestBytesInUse(mgr), sizeof(TaskPool));
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
  EXPECT_EQ(NuMemTestBytesInUse(mgr), 0u);
  NuMemMgrDestroy(mgr);
}

TEST(TaskPool, QueueHoldsThirtyTwoPendingTasks) {
  // With a single worker, one blocked task stops the whole pool.
  TaskPool* pool = TaskPoolCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  Gate first;
  const int32_t firstId = TaskPoolSubmit(pool, Gate::Run, &first);
  // The first task must have left the queue before it is filled, or it would take one of the 32
  // places.
  first.WaitStarted();
  // The queued tasks hold the worker again, so that the first id is claimed
  // before the finished ring could overflow.
  Gate queued;
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < kTaskRingSize; ++i) ids.push_back(TaskPoolSubmit(pool, Gate::Run, &queued));
  EXPECT_EQ(ids.back(), 32);
  EXPECT_EQ(TaskPoolSubmit(pool, Gate::Run, &queued), kTaskPoolQueueFull);
  // A refused submission has no id; waiting for what it returned ends at once.
  EXPECT_EQ(TaskPoolWait(pool, kTaskPoolQueueFull), kTaskPoolNoSuchTask);
  first.Open();
  EXPECT_EQ(TaskPoolWait(pool, firstId), 0);
  queued.Open();
  for (int32_t id : ids) EXPECT_EQ(TaskPoolWait(pool, id), 0);
  // The refusal did not use up an id.
  std::atomic<int> counter{0};
  EXPECT_EQ(TaskPoolSubmit(pool, Count, &counter), 33);
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, IdsWrapToZeroAfterTheLargest) {
  TaskPool* pool = TaskPoolCreate(nullptr, 2);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> counter{0};
  // Set before the first submission, to reach the wrap without two thousand million tasks. The
  // largest id handed out is 0x7FFFFFFE; the submission after it gets 0, and so does one made with
  // nextId at 0x7FFFFFFF.
  pool->nextId = 0x7FFFFFFE;
  const int32_t last = TaskPoolSubmit(pool, Count, &counter);
  const int32_t wrapped = TaskPoolSubmit(pool, Count, &counter);
  EXPECT_EQ(last, 0x7FFFFFFE);
  EXPECT_EQ(wrapped, 0);
  pool->nextId = 0x7FFFFFFF;
  EXPECT_EQ(TaskPoolSubmit(pool, Count, &counter), 0);
  EXPECT_EQ(TaskPoolWait(pool, last), 0);
  // Id 0 was handed out twice, so two waits succeed, each claiming one entry.
  EXPECT_EQ(TaskPoolWait(pool, 0), 0);
  EXPECT_EQ(TaskPoolWait(pool, 0), 0);
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, WaitsInAnyOrderKeepTheOthersInTheRing) {
  TaskPool* pool = TaskPoolCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> counter{0};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(TaskPoolSubmit(pool, Count, &counter), i);
  // With one worker the tasks finish in the order of submission, but the ring can only be compared
  // once all five are in it.
  WaitUntilFinishedCount(pool, 5);
  EXPECT_EQ(FinishedIds(pool), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // The scan takes 0, 1 and 2 from the head and appends them behind 4, then claims 3.
  EXPECT_EQ(TaskPoolWait(pool, 3), 0);
  // The ids scanned past went behind the others.
  EXPECT_EQ(FinishedIds(pool), (std::vector<int32_t>{4, 0, 1, 2}));
  // A fruitless scan would leave the order as it was; a claimed id is gone.
  EXPECT_EQ(TaskPoolWait(pool, 3), kTaskPoolNoSuchTask);
  EXPECT_EQ(FinishedIds(pool), (std::vector<int32_t>{4, 0, 1, 2}));
  // The order makes the scan wrap again: claiming 1 from 4, 0, 1, 2 leaves 2, 4, 0, and claiming 4
  // from that leaves 0, 2.
  for (int32_t id : {1, 4, 0, 2}) EXPECT_EQ(TaskPoolWait(pool, id), 0) << id;
  EXPECT_TRUE(FinishedIds(pool).empty());
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, WaitForAnIdThatNeverExistedEndsAtOnce) {
  TaskPool* pool = TaskPoolCreate(nullptr, 2);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(TaskPoolWait(pool, 0), kTaskPoolNoSuchTask);
  EXPECT_EQ(TaskPoolWait(pool, 12345), kTaskPoolNoSuchTask);
  EXPECT_EQ(TaskPoolWait(pool, -1), kTaskPoolNoSuchTask);
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, ManyWaitersAreAllWoken) {
  constexpr int kWaiters = 8;
  TaskPool* pool = TaskPoolCreate(nullptr, 2);
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 20; ++round) {
    Gate gate;
    std::vector<int32_t> ids;
    for (int i = 0; i < kWaiters; ++i) ids.push_back(TaskPoolSubmit(pool, Gate::Run, &gate));
    std::vector<std::future<int32_t>> waits;
    // Every thread waits for a different id, in the opposite order of submission.
    for (int i = kWaiters - 1; i >= 0; --i) {
      // The id is copied into the closure, as i changes while the thread starts.
      waits.push_back(std::async(std::launch::async, [pool, id = ids[i]] { return TaskPoolWait(pool, id); }));
    }
    gate.Open();
    // Each wait returning 0 means that its task has finished, so the gate is no longer used when
    // the round ends.
    for (auto& w : waits) EXPECT_EQ(w.get(), 0);
  }
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, TwoThreadsWaitingForOneIdBothReturn) {
  TaskPool* pool = TaskPoolCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 50; ++round) {
    Gate gate;
    const int32_t id = TaskPoolSubmit(pool, Gate::Run, &gate);
    auto a = std::async(std::launch::async, [&] { return TaskPoolWait(pool, id); });
    auto b = std::async(std::launch::async, [&] { return TaskPoolWait(pool, id); });
    gate.Open();
    const int32_t ra = a.get();
    const int32_t rb = b.get();
    // One claims the id; the other learns that it is gone.
    EXPECT_EQ(std::min(ra, rb), kTaskPoolNoSuchTask);
    // Which thread wins is open, so the results are compared as a pair. This works because
    // kTaskPoolNoSuchTask is below 0.
    EXPECT_EQ(std::max(ra, rb), 0);
  }
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, FullFinishedRingDropsTheIdAndItsWaitEnds) {
  TaskPool* pool = TaskPoolCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> counter{0};
  for (uint32_t i = 0; i < kTaskRingSize; ++i) ASSERT_EQ(TaskPoolSubmit(pool, Count, &counter), int32_t(i));
  // All 32 entries must be in the ring and unclaimed, so that the next finished task finds no
  // place.
  WaitUntilFinishedCount(pool, kTaskRingSize);
  // The capture must begin before the submission, as a worker may print the message at once.
  testing::internal::CaptureStdout();
  const int32_t lostId = TaskPoolSubmit(pool, Count, &counter);
  EXPECT_EQ(TaskPoolWait(pool, lostId), kTaskPoolNoSuchTask);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Task lost\n");
  // The task without a place still ran; only the record of its id was lost.
  EXPECT_EQ(counter.load(), 33);
  for (uint32_t i = 0; i < kTaskRingSize; ++i) EXPECT_EQ(TaskPoolWait(pool, int32_t(i)), 0);
  EXPECT_EQ(TaskPoolDestroy(pool), 0);
}

TEST(TaskPool, DestroyFinishesRunningTasksDropsQueuedOnesAndEndsTheirWaits) {
  TaskPool* pool = TaskPoolCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  Gate gate;
  const int32_t running = TaskPoolSubmit(pool, Gate::Run, &gate);
  // The task must be running before the pool is destroyed; if it were still queued, it would be
  // dropped with the others.
  gate.WaitStarted();
  std::atomic<int> counter{0};
  std::vector<int32_t> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(TaskPoolSubmit(pool, Count, &counter));

  auto queuedWait = std::async(std::launch::async, [&] { return TaskPoolWait(pool, queued[2]); });
  auto runningWait = std::async(std::launch::async, [&] { return TaskPoolWait(pool, running); });
  // Both waits must be inside the pool before the destroy begins, since afterwards they could
  // reach a pool that is gone.
  LockedPoll(&pool->finishedLock, [&] { return pool->waiterCount == 2; });
  auto destroy = std::async(std::launch::async, [&] { return TaskPoolDestroy(pool); });
  LockedPoll(&pool->queueLock, [&] { return pool->shutdown != 0; });
  // The first destroy is held up by the running task; a second one is refused.
  EXPECT_EQ(TaskPoolDestroy(pool), kTaskPoolShuttingDown);
  // The gate is still closed here, so it is the shutdown itself that ends this wait.
  EXPECT_EQ(queuedWait.get(), kTaskPoolShuttingDown);
  gate.Open();
  EXPECT_EQ(runningWait.get(), 0);
  EXPECT_EQ(destroy.get(), 0);
  // None of the five queued tasks ran.
  EXPECT_EQ(counter.load(), 0);
}

}  // namespace
