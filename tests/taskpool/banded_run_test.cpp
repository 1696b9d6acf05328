/*
 * Checks that RunBandTasks runs each band exactly once, whether a pool takes the band, refuses it,
 * drops it or is absent. Bands holds one record per band, RunBand writes the thread and the order
 * into it, and the tests read the records once RunBandTasks has returned. A shared atomic counts
 * the runs on the calling thread and so gives their order. The last test depends on a strict
 * sequence between a held worker, a queued band and a destroy.
 */
#include "taskpool/banded_run.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/refusing_task_pool.h"
#include "support/scoped_task_pool.h"

namespace {

struct Band {
  std::atomic<int> runs{0};
  std::thread::id thread;
  int order = -1;  // the position of this band among the calling thread's runs
  std::atomic<int>* callerRuns = nullptr;
  std::thread::id caller;
};

// fetch_add returns the count before the addition, so the first run on the calling thread gets
// order 0. A band run by a worker keeps order -1.
void RunBand(void* arg) {
  Band* band = static_cast<Band*>(arg);
  band->thread = std::this_thread::get_id();
  if (band->thread == band->caller) band->order = band->callerRuns->fetch_add(1);
  band->runs.fetch_add(1);
}

struct Bands {
  // The ids start at -7 so that a test can tell an entry that was left alone. Each record points
  // at the callerRuns of this object, which therefore has to stay in place while the bands run.
  explicit Bands(int32_t count) : records(static_cast<size_t>(count)), ids(static_cast<size_t>(count), -7) {
    for (Band& b : records) {
      b.callerRuns = &callerRuns;
      b.caller = std::this_thread::get_id();
    }
  }
  int32_t count() const { return static_cast<int32_t>(records.size()); }
  // A band that has not run holds a default thread id, which equals no running thread's, so it is
  // not counted.
  int32_t onCaller() const {
    int32_t n = 0;
    for (const Band& b : records) n += b.thread == b.caller ? 1 : 0;
    return n;
  }
  std::vector<Band> records;
  std::vector<int32_t> ids;
  std::atomic<int> callerRuns{0};
};

void ExpectEachRanOnce(const Bands& bands, const char* what) {
  for (int32_t k = 0; k < bands.count(); ++k) EXPECT_EQ(bands.records[k].runs.load(), 1) << what << ", band " << k;
}

TEST(RunBandTasks, WithoutAPoolEveryBandRunsHereInOrder) {
  for (FirstBand first : {FirstBand::kPool, FirstBand::kCaller}) {
    for (int32_t count : {1, 2, 5}) {
      Bands bands(count);
      RunBandTasks(nullptr, RunBand, bands.records.data(), count, bands.ids.data(), first);
      ExpectEachRanOnce(bands, "no pool");
      // With the caller taking band 0, it runs after the others were refused.
      for (int32_t k = 0; k < count; ++k) {
        // For 5 bands with kCaller, bands 1 to 4 get orders 0 to 3 and band 0 gets 4; with kPool
        // the order equals the index.
        const int expected = first == FirstBand::kCaller ? (k == 0 ? count - 1 : k - 1) : k;
        EXPECT_EQ(bands.records[k].order, expected) << count << " bands, band " << k;
      }
    }
  }
}

TEST(RunBandTasks, EveryBandRunsOnceOnAPool) {
  ScopedTaskPool pool(3);
  // With 0 bands the test shows only that the call returns, as there is no record to check.
  for (int32_t count : {0, 1, 4, 40}) {
    Bands bands(count);
    RunBandTasks(pool.get(), RunBand, bands.records.data(), count, bands.ids.data());
    ExpectEachRanOnce(bands, "pool");
  }
}

TEST(RunBandTasks, TheCallerTakesTheFirstBandWhenAsked) {
  ScopedTaskPool pool(3);
  Bands bands(4);
  RunBandTasks(pool.get(), RunBand, bands.records.data(), 4, bands.ids.data(), FirstBand::kCaller);
  ExpectEachRanOnce(bands, "caller first");
  EXPECT_EQ(bands.records[0].thread, std::this_thread::get_id());
  EXPECT_EQ(bands.ids[0], -7) << "band 0 was never submitted";
}

// The queue takes `free` of the bands; the others run on the calling thread.
TEST(RunBandTasks, BandsThePoolRefusesRunOnTheCallingThread) {
  struct Case {
    uint32_t free;
    int32_t count;
    FirstBand first;
  };
  const Case cases[] = {
      {0, 4, FirstBand::kPool},   {1, 4, FirstBand::kPool}, {3, 4, FirstBand::kPool},
      {2, 4, FirstBand::kCaller}, {0, 1, FirstBand::kPool}, {5, 40, FirstBand::kPool},
  };
  for (const Case& c : cases) {
    testsupport::RefusingTaskPool pool(c.free);
    Bands bands(c.count);
    RunBandTasks(pool.get(), RunBand, bands.records.data(), c.count, bands.ids.data(), c.first);
    ExpectEachRanOnce(bands, "refusing pool");
    EXPECT_EQ(pool.accepted(), static_cast<int32_t>(c.free)) << c.free << " free, " << c.count << " bands";
    // Band 0 under kCaller is not offered to the queue: with 2 free and 4 bands, two of the other
    // three are accepted, and band 0 and the refused one run here.
    EXPECT_EQ(bands.onCaller(), c.count - static_cast<int32_t>(c.free)) << c.free << " free, " << c.count << " bands";
  }
}

// A destroy that begins while a band waits in the queue drops it; the band
// then runs on the calling thread.
TEST(RunBandTasks, ABandADestroyDropsRunsOnTheCallingThread) {
  TaskPool* pool = TaskPoolCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  std::atomic<bool> held{true}, holding{false};
  struct Holder {
    std::atomic<bool>* held;
    std::atomic<bool>* holding;
  } holder{&held, &holding};
  // The pool's single worker spins in this task until `held` is cleared. The loop below waits for
  // it to start, so that it cannot pick up band 1 instead.
  ASSERT_GE(TaskPoolSubmit(
                pool,
                [](void* arg) {
                  Holder* h = static_cast<Holder*>(arg);
                  h->holding->store(true);
                  while (h->held->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                &holder),
            0);
  while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Band 0 runs here once band 1 is queued behind the held worker: it starts
  // the destroy and returns when the pool is shutting down.
  struct DestroyingBand : Band {
    TaskPool* pool;
    std::thread destroyer;
  };
  std::vector<DestroyingBand> bands(2);
  for (DestroyingBand& b : bands) {
    b.pool = pool;
    b.caller = std::this_thread::get_id();
  }
  std::atomic<int> callerRuns{0};
  for (DestroyingBand& b : bands) b.callerRuns = &callerRuns;
  auto task = [](void* arg) {
    DestroyingBand* band = static_cast<DestroyingBand*>(arg);
    RunBand(band);
    // Only band 0, the first run on the calling thread, starts the destroy. Band 1 arrives here
    // later with order 1 and returns at once.
    if (band->order != 0) return;
    TaskPool* p = band->pool;
    // The destroy gets a thread of its own because this one has to go on and return to
    // RunBandTasks.
    band->destroyer = std::thread([p] { TaskPoolDestroy(p); });
    for (;;) {
      pthread_mutex_lock(&p->queueLock);
      const bool down = p->shutdown != 0;
      pthread_mutex_unlock(&p->queueLock);
      if (down) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  int32_t ids[2];
  RunBandTasks(pool, task, bands.data(), 2, ids, FirstBand::kCaller);
  // The worker is let go before the join, since a destroy that waits for its worker could not end
  // while the worker is held.
  held = false;
  bands[0].destroyer.join();
  // An id of 0 or more shows that the queue had accepted band 1, so its run on this thread comes
  // from the drop and not from a refusal.
  EXPECT_GE(ids[1], 0);
  for (const DestroyingBand& b : bands) {
    EXPECT_EQ(b.runs.load(), 1);
    EXPECT_EQ(b.thread, std::this_thread::get_id());
  }
}

}  // namespace
