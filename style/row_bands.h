// Row bands on the renderer's task pool. A banded routine splits its rows into
// bands of rows / count rows (the last band takes the rest), runs them on the
// pool and waits for every task in submission order before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

struct RowRange {
  int32_t begin, end;  // [begin, end)
};

RowRange BandRows(int32_t band, int32_t count, int32_t rows);

// Runs fn(records + k * recordBytes) for k in [0, count): with a pool, tasks
// [firstPooled, count) are submitted in order and tasks [0, firstPooled) run
// on the calling thread meanwhile; then the ids (`ids` holds count entries) are
// waited for in order. A task the pool refuses runs on the calling thread.
// Without a pool every task runs on the calling thread, in order.
void RunBandTasks(TaskPool* pool, TaskFn fn, void* records, size_t recordBytes, int32_t count, int32_t firstPooled,
                  int32_t* ids);

// body(begin, end) over four bands of `rows`: bands 1 to 3 on the pool, band 0
// on the calling thread. The band records come from the heap; when they cannot
// be had, or without a pool, all four bands run on the calling thread.
template <typename Body>
void RunFourBands(TaskPool* pool, int32_t rows, const Body& body) {
  constexpr int32_t kBands = 4;
  struct Task {
    const Body* body;
    RowRange range;
    static void Run(void* arg) {
      const Task* t = static_cast<const Task*>(arg);
      (*t->body)(t->range.begin, t->range.end);
    }
  };
  struct Block {
    Task tasks[kBands];
    int32_t ids[kBands];
  };
  Block* block = pool ? static_cast<Block*>(NuMemAlloc(nullptr, sizeof(Block))) : nullptr;
  if (!block) {
    for (int32_t k = 0; k < kBands; ++k) {
      const RowRange r = BandRows(k, kBands, rows);
      body(r.begin, r.end);
    }
    return;
  }
  for (int32_t k = 0; k < kBands; ++k) block->tasks[k] = Task{&body, BandRows(k, kBands, rows)};
  RunBandTasks(pool, Task::Run, block->tasks, sizeof(Task), kBands, 1, block->ids);
  NuMemFree(nullptr, block);
}
