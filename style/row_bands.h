// Row bands of the style renderer's routines on a task pool (through the
// tree's one banded-run policy, taskpool/banded_run.h): a routine splits its
// rows into bands of rows / count rows, the last band taking the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nu_mem.h"
#include "taskpool/banded_run.h"
#include "taskpool/task_pool.h"

struct RowRange {
  int32_t begin, end;  // [begin, end)
};

RowRange BandRows(int32_t band, int32_t count, int32_t rows);

// body(begin, end) over four bands of `rows`: bands 1 to 3 on the pool, band 0
// on the calling thread. The band records come from the heap; when they cannot
// be had, or without a pool, the four bands run on the calling thread in turn.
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
  RunBandTasks(pool, Task::Run, block->tasks, kBands, block->ids, FirstBand::kCaller);
  NuMemFree(nullptr, block);
}
