// Growing lists of fixed-size records that the face modules keep their boxes
// in. A list takes its header and its pages from a BlockPool; clearing it
// keeps the pages for the next appends, so a list that is refilled every
// frame stops taking memory once it has held its largest count. Records are
// stored by copy and addressed by index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "face/boxes/block_pool.h"
#include "platform/nu_mem.h"

// The least header size a caller asks for.
constexpr int32_t kCandidateListHeaderSize = 64;
// Records per page, unless a block of the pool holds fewer.
constexpr int32_t kCandidateListPageBytes = 1024;

struct CandidateListPage {
  CandidateListPage* next;
  int32_t count;     // records stored in this page
  int32_t capacity;  // records the page can hold
  uint8_t* records;  // just after this header
};

struct CandidateList {
  int32_t recordSize;
  int32_t count;
  int32_t recordsPerPage;
  // The sampling range: the records [first, end) that a patch sampler reads.
  // The creator leaves them 0; the sampler's caller sets them.
  int32_t first;
  int32_t end;
  BlockPool* pool;
  uint8_t* writePos;        // where the next record goes in the last page
  uint8_t* pageEnd;         // end of the last page's records
  CandidateListPage* head;  // pages in use, in order
  CandidateListPage* tail;
  CandidateListPage* freePages;  // pages given back by a clear, in their old order
  // The page and its first index that the last lookup ended on, so that a walk
  // through the list in index order costs one step per record.
  mutable CandidateListPage* lookupPage;
  mutable int32_t lookupBase;
};

// A list of recordSize-byte records whose header comes from `pool`; null
// when the pool is null, headerSize is below 64, recordSize is below 1, a
// record does not fit in a page of the pool's blocks, or the header cannot be
// had.
CandidateList* CandidateListCreate(int32_t headerSize, int32_t recordSize, BlockPool* pool, MemMgr mgr);

// Copies `record` (null: a zeroed record) to the end of the list; the stored
// record, or null (count unchanged) when no page can be had.
void* CandidateListAppend(CandidateList* list, const void* record, MemMgr mgr);

// Record `index`, counting from the end when negative; null when out of range
// or for a null list.
void* CandidateListGet(CandidateList* list, int32_t index);
const void* CandidateListGet(const CandidateList* list, int32_t index);

// Empties the list; its pages wait for the next appends. Null is ignored.
void CandidateListClear(CandidateList* list);

// Count of a list, 0 for null.
inline int32_t CandidateListCount(const CandidateList* list) { return list == nullptr ? 0 : list->count; }

// Typed access for lists of one record type.
template <typename Record>
Record* CandidateListAt(CandidateList* list, int32_t index) {
  return static_cast<Record*>(CandidateListGet(list, index));
}
template <typename Record>
const Record* CandidateListAt(const CandidateList* list, int32_t index) {
  return static_cast<const Record*>(CandidateListGet(list, index));
}
