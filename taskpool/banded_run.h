// Running the bands of one kernel call on a task pool: every banded kernel of
// the tree hands its band records to RunBandTasks, which holds the one
// fallback policy they share.
//
// - The bands are submitted in order. A band the pool refuses (its queue is
//   full, or there is no pool) runs on the calling thread at once, while the
//   bands submitted before it run on the workers.
// - The accepted bands are then waited for in order. A band that a destroy of
//   the pool dropped from the queue before it could run runs on the calling
//   thread then.
// - So every band has run exactly once when the call returns, whatever the
//   pool did, and the bands must not depend on each other's order: any two may
//   run at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "taskpool/task_pool.h"

// Who runs band 0: the pool like every other band, or the calling thread
// itself, after the other bands are submitted and before it waits for them.
enum class FirstBand { kPool, kCaller };

// The untyped form of RunBandTasks: band k is `bands` + k x `bandBytes`.
void RunBandRecords(TaskPool* pool, TaskFn task, void* bands, size_t bandBytes, int32_t count, int32_t* ids,
                    FirstBand first);

// Runs task(&bands[k]) for k in [0, count) under the policy above. `ids` has
// room for `count` task ids; with FirstBand::kCaller its first entry is left
// unused. A count below 1 runs nothing.
template <typename Band>
void RunBandTasks(TaskPool* pool, TaskFn task, Band* bands, int32_t count, int32_t* ids,
                  FirstBand first = FirstBand::kPool) {
  RunBandRecords(pool, task, bands, sizeof(Band), count, ids, first);
}
