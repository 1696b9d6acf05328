/*
 * Checks the CPU count read from a kernel list, thread pools owned by a test, and the library-wide
 * loop that runs on a shared pool. Bodies handed over as ParallelBody capture nothing, so they
 * reach a test's locals through the untyped context pointer, and those locals must outlive the
 * run. The QvxParallel fixture resets the library before and after each of its tests, because the
 * shared pool and the installed hooks are global. Where a test needs workers to take part, bodies
 * hold their index until enough threads have arrived, with a deadline that turns a missing thread
 * into a failed expectation instead of a hang.
 */
#include "qvx/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qvx/error.h"
#include "qvx/memory.h"
#include "qvx/thread_pool.h"
#include "recording_allocator.h"

namespace {

using qvx::ThreadPool;

using QvxParallel = QvxStateTest;

// Each case passes its own name, so the files in the test temp directory do not overwrite one
// another. They are left there after the test.
std::string writeCpuList(const std::string& name, const char* content) {
  const std::string path = ::testing::TempDir() + "qvx_cpu_" + name;
  FILE* file = std::fopen(path.c_str(), "w");
  std::fputs(content, file);
  std::fclose(file);
  return path;
}

TEST(QvxCpuCount, ReadsTheKernelsListForm) {
  struct Case {
    const char* name;
    const char* content;
    int expected;
  };
  // Ranges and single items add up: "0,2-5,9" is 1 + 4 + 1 = 6. Empty, malformed and reversed
  // lists fall back to 1, so a caller never sees zero CPUs.
  const Case cases[] = {
      {"range", "0-7\n", 8},   {"single", "0\n", 1},    {"two_ranges", "0-3,6-7\n", 6},
      {"items", "0,2,4\n", 3}, {"mixed", "0,2-5,9", 6}, {"empty", "", 1},
      {"blank", "\n", 1},      {"garbage", "x-y\n", 1}, {"reversed", "7-3\n", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvx::countCpusInList(writeCpuList(c.name, c.content).c_str()), c.expected) << c.content;
  }
  // A list that cannot be opened gives the same fallback as a malformed one.
  EXPECT_EQ(qvx::countCpusInList("/nonexistent/qvx/cpu/list"), 1);
}

TEST(QvxCpuCount, ThePoolHasAtMostFourThreads) {
  EXPECT_EQ(qvx::getNumberOfCPUs(), qvx::countCpusInList("/sys/devices/system/cpu/possible"));
  EXPECT_GE(qvx::getNumberOfCPUs(), 1);
  // With 2 CPUs the loop uses 2 threads, with 16 it uses 4.
  EXPECT_EQ(qvx::getNumThreads(), std::min(qvx::getNumberOfCPUs(), 4));
}

// Runs `n` indices on `pool`, each waiting (bounded) until `spread` distinct
// threads have taken part, so that workers really get indices.
std::set<std::thread::id> runSpread(ThreadPool& pool, int n, int spread) {
  // Guards the set while bodies run. The final return reads the set without the lock, which relies
  // on run() coming back only after its indices have finished.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  struct Context {
    std::mutex* mutex;
    std::set<std::thread::id>* threads;
    int spread;
  } context{&mutex, &threads, spread};
  // One static body serves every call, since all that changes between calls travels in the
  // context.
  static const qvx::ParallelBody body{[](int32_t, void* raw) {
    auto* c = static_cast<Context*>(raw);
    // Each index has its own five seconds. If too few threads turn up, the body returns and the
    // caller sees a set that is too small.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    {
      std::lock_guard<std::mutex> lock(*c->mutex);
      c->threads->insert(std::this_thread::get_id());
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(*c->mutex);
        if (static_cast<int>(c->threads->size()) >= c->spread) return;
      }
      if (std::chrono::steady_clock::now() > deadline) return;
      // The sleep is outside the locked scope, so that a thread still arriving can add its id.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }};
  pool.run(0, n, &body, &context);
  return threads;
}

TEST(QvxThreadPool, WorkersStartOnDemandUpToThreadCountMinusOne) {
  ThreadPool pool(4);
  EXPECT_EQ(pool.getNumThreads(), 4);
  EXPECT_EQ(pool.workerCount(), 0);
  // Each of the two indices blocks its thread until the other has been taken, so one thread cannot
  // run both.
  EXPECT_EQ(runSpread(pool, 2, 2).size(), 2u);
  EXPECT_EQ(pool.workerCount(), 2) << "min(3, 2) workers for 2 indices";
  // Four distinct threads are the caller and three workers, the most a pool of 4 can offer.
  EXPECT_EQ(runSpread(pool, 10, 4).size(), 4u);
  EXPECT_EQ(pool.workerCount(), 3) << "one more for 10 indices";
  runSpread(pool, 10, 4);
  EXPECT_EQ(pool.workerCount(), 3) << "never beyond 3";
  pool.stop();
  EXPECT_EQ(pool.workerCount(), 0);
}

TEST(QvxThreadPool, SmallRangesAndSmallPoolsRunOnTheCaller) {
  ThreadPool single(1);
  // A spread of 1 is met by the body's own insertion, so nothing waits.
  const auto threads = runSpread(single, 6, 1);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(single.workerCount(), 0);
  ThreadPool pool(4);
  runSpread(pool, 1, 1);
  EXPECT_EQ(pool.workerCount(), 0);
}

TEST_F(QvxParallel, EveryIndexRunsOnceWithTheCallersContext) {
  for (const auto& [start, end] : std::vector<std::pair<int, int>>{{0, 100}, {-7, 5}, {5, 6}, {5, 5}, {6, 5}}) {
    // Indices are shifted by 50, so the 200 counters cover -50 to 149 and show calls on either
    // side of the range as well. The pairs {5, 5} and {6, 5} must leave all of them at zero.
    std::vector<std::atomic<int>> counts(200);
    struct Context {
      std::vector<std::atomic<int>>* counts;
      std::atomic<int> wrongContext{0};
    } context{&counts};
    static const qvx::ParallelBody body{[](int32_t i, void* raw) {
      auto* c = static_cast<Context*>(raw);
      (*c->counts)[i + 50].fetch_add(1);
    }};
    qvx::parallel_for_(start, end, &body, &context);
    for (int i = -50; i < 150; ++i) {
      EXPECT_EQ(counts[i + 50].load(), (i >= start && i < end) ? 1 : 0) << start << ".." << end << " index " << i;
    }
  }
}

TEST_F(QvxParallel, ASingleIndexRunsOnTheCallingThread) {
  std::thread::id ran;
  // A plain variable is enough here, because the one index runs on the thread that reads it
  // afterwards.
  qvx::parallel_for_(5, 6, [&](int32_t) { ran = std::this_thread::get_id(); });
  EXPECT_EQ(ran, std::this_thread::get_id());
}

TEST_F(QvxParallel, LoopsInsideABodyRunSeriallyOnTheirOwnThread) {
  std::atomic<int> inner{0};
  std::atomic<int> wrongThread{0};
  std::atomic<int> notSerial{0};
  qvx::parallel_for_(0, 8, [&](int32_t) {
    // Inside a body the reported thread count drops to 1, which code that splits its work by this
    // count depends on.
    if (qvx::getNumThreads() != 1) notSerial.fetch_add(1);
    // Taken anew for each outer index, because the outer indices may be on different threads.
    const auto self = std::this_thread::get_id();
    qvx::parallel_for_(0, 16, [&](int32_t) {
      inner.fetch_add(1);
      if (std::this_thread::get_id() != self) wrongThread.fetch_add(1);
    });
  });
  EXPECT_EQ(inner.load(), 8 * 16);
  EXPECT_EQ(wrongThread.load(), 0);
  EXPECT_EQ(notSerial.load(), 0);
  EXPECT_EQ(qvx::getNumThreads(), std::min(qvx::getNumberOfCPUs(), 4));
}

TEST_F(QvxParallel, ALoopOnAnotherThreadMeanwhileRunsSerially) {
  std::atomic<int> foreignThreads{0};
  std::atomic<int> ran{0};
  qvx::parallel_for_(0, 4, [&](int32_t i) {
    // Only index 0 starts the second thread, so the inner count is 20 and not 80.
    if (i != 0) return;
    std::thread other([&] {
      const auto self = std::this_thread::get_id();
      qvx::parallel_for_(0, 20, [&](int32_t) {
        ran.fetch_add(1);
        if (std::this_thread::get_id() != self) foreignThreads.fetch_add(1);
      });
    });
    // Joining inside the body keeps the outer loop in progress for as long as the other thread's
    // loop runs.
    other.join();
  });
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(foreignThreads.load(), 0);
}

TEST(QvxThreadPool, AThrowingBodyOnAWorkerIsCarriedToTheCaller) {
  ThreadPool pool(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> calls{0};
  std::atomic<bool> workerThrew{false};
  struct Context {
    std::thread::id caller;
    std::atomic<int>* calls;
    std::atomic<bool>* workerThrew;
  } context{caller, &calls, &workerThrew};
  static const qvx::ParallelBody body{[](int32_t, void* raw) {
    auto* c = static_cast<Context*>(raw);
    c->calls->fetch_add(1);
    // Only a worker throws, so the error has to cross threads to reach the catch below.
    if (std::this_thread::get_id() != c->caller) {
      c->workerThrew->store(true);
      throw qvx::ErrorCode::AssertionFailed;
    }
    // The caller holds back (bounded) so that a worker takes an index, and
    // stays slow, so that indices started after the error would show.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!c->workerThrew->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }};
  try {
    pool.run(0, 1000, &body, &context);
    // Reached only if run() returns normally although a worker threw.
    FAIL() << "the error was lost";
  } catch (qvx::ErrorCode code) {
    EXPECT_EQ(code, qvx::ErrorCode::AssertionFailed);
  }
  EXPECT_TRUE(workerThrew.load());
  // Indices already under way may still finish, hence a loose bound. Without the early stop all
  // 1000 would be counted.
  EXPECT_LT(calls.load(), 100) << "indices after the error are not started";

  // The pool keeps working, and other error types pass through unchanged.
  std::atomic<int> sum{0};
  struct SumContext {
    std::atomic<int>* sum;
  } sumContext{&sum};
  static const qvx::ParallelBody sumBody{
      [](int32_t i, void* raw) { static_cast<SumContext*>(raw)->sum->fetch_add(i); }};
  pool.run(0, 100, &sumBody, &sumContext);
  EXPECT_EQ(sum.load(), 4950);
  static const qvx::ParallelBody failing{[](int32_t i, void*) {
    if (i == 3) throw std::runtime_error("band 3");
  }};
  // This body never reads its context, so null will do.
  EXPECT_THROW(pool.run(0, 8, &failing, nullptr), std::runtime_error);
}

TEST_F(QvxParallel, AThrowingBodyLeavesTheLibraryLoopUsable) {
  EXPECT_THROW(qvx::parallel_for_(0, 64,
                                  [](int32_t i) {
                                    // Thirteen of the 64 indices (1, 6, ... 61) can throw,
                                    // possibly at once on several threads, yet the caller gets a
                                    // single exception.
                                    if (i % 5 == 1) throw qvx::ErrorCode::InsufficientMemory;
                                  }),
               qvx::ErrorCode);
  EXPECT_EQ(qvx::getNumThreads(), std::min(qvx::getNumberOfCPUs(), 4)) << "the loop flag was cleared";
  std::atomic<int> ran{0};
  qvx::parallel_for_(0, 64, [&](int32_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 64);
}

TEST_F(QvxParallel, TheLastShutdownJoinsThePoolAndTheNextLoopBuildsANewOne) {
  RecordingAllocator allocator;
  allocator.install();
  // An empty body is enough, since starting the loop is what creates the pool and its blocks.
  qvx::parallel_for_(0, 16, [](int32_t) {});
  EXPECT_EQ(allocator.liveBlocks(), 3u);
  const qvx::ThreadPool* first = qvx::getThreadPool().get();
  // Pairs with the init inside install(). With the last user gone, the pool must hand its blocks
  // back to the allocator that served them.
  qvx::shutdown();
  EXPECT_EQ(allocator.liveBlocks(), 0u);
  std::atomic<int> ran{0};
  qvx::parallel_for_(0, 16, [&](int32_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 16);
  // The count of requests includes every one ever made, so staying at 3 shows that the second pool
  // did not use the old hooks.
  EXPECT_EQ(allocator.allocations(), 3) << "the new pool comes from the heap";
  (void)first;
}

TEST(QvxParallelDeathTest, ExitWithAnUnpairedInitReportsAndStopsThePool) {
#ifdef QV_TESTS_EMULATED
  // Under qemu-user the test binary cannot execute itself again. ctest runs
  // this test in a process of its own, which has no pool threads to lose in
  // the fork.
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  // This style starts the child by running the binary again, so it does not inherit a fork of a
  // process with running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  // The child calls init without shutdown and then exits. The report is matched on its standard
  // error, while the exit code must stay 0. The parentheses and the final dot are escaped because
  // the text is a regular expression.
  EXPECT_EXIT(
      {
        qvx::init(nullptr, nullptr, nullptr);
        qvx::parallel_for_(0, 16, [](int32_t) {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "ZEP: Error occurs at line 267:\nZEP:     Error code is -972 \\(Bad invoke logic\\): \n"
      "ZEP:     Please call qvx::init\\(\\) and qvx::shutdown\\(\\) in pair\\.");
}

}  // namespace
