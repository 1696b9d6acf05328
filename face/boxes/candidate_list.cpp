/*
 * Stores records in a chain of pages cut from a block pool. An append writes at writePos; when
 * that reaches pageEnd, the list reuses a cleared page, lengthens the last page, or cuts a new
 * one, in that order. Lookups walk the chain by page counts and remember where they ended. Stored
 * records do not move, but a clear lets later appends overwrite them.
 */
#include "face/boxes/candidate_list.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kPageHeaderBytes = BlockPoolPieceSize(sizeof(CandidateListPage));

// Header and records share one piece, so a page costs a single pool request. The caller links the
// page into the list.
CandidateListPage* CutPage(CandidateList* list, size_t records, MemMgr mgr) {
  void* piece = BlockPoolTake(list->pool, kPageHeaderBytes + records * static_cast<size_t>(list->recordSize), mgr);
  if (piece == nullptr) return nullptr;
  auto* page = static_cast<CandidateListPage*>(piece);
  page->next = nullptr;
  page->count = 0;
  page->capacity = static_cast<int32_t>(records);
  page->records = static_cast<uint8_t*>(piece) + kPageHeaderBytes;
  return page;
}

// Grows the last page in place when the pool's current block goes on right
// after it.
bool ExtendLastPage(CandidateList* list, MemMgr mgr) {
  BlockPool* pool = list->pool;
  // The cursor equals pageEnd only if nothing was cut from the block after this page and its
  // records end on a multiple of 8; otherwise rounding leaves a gap and records would not be
  // contiguous.
  if (list->tail == nullptr || pool->block == nullptr || pool->cursor != list->pageEnd) return false;
  const size_t fit = static_cast<size_t>(pool->bytesLeft) / static_cast<size_t>(list->recordSize);
  const size_t records = std::min(fit, static_cast<size_t>(list->recordsPerPage));
  if (records == 0) return false;
  const size_t bytes = records * static_cast<size_t>(list->recordSize);
  if (BlockPoolTake(pool, bytes, mgr) == nullptr) return false;
  list->tail->capacity += static_cast<int32_t>(records);
  list->pageEnd += bytes;
  return true;
}

CandidateListPage* NewPage(CandidateList* list, MemMgr mgr) {
  const BlockPool* pool = list->pool;
  const size_t recordSize = static_cast<size_t>(list->recordSize);
  const size_t perPage = static_cast<size_t>(list->recordsPerPage);
  const size_t full = kPageHeaderBytes + perPage * recordSize;
  if (pool->block != nullptr) {
    const size_t left = static_cast<size_t>(pool->bytesLeft);
    if (left >= full) return CutPage(list, perPage, mgr);
    // Rather than leave the rest of the block unused, a shorter page takes it
    // when it holds a fair share of a page.
    const size_t least = std::max<size_t>(1, perPage / 3) * recordSize + kPageHeaderBytes + 8;
    if (left >= least) return CutPage(list, (left - kPageHeaderBytes) / recordSize, mgr);
  }
  // A full page does not fit in what is left, so the pool starts a new block and the old remainder
  // stays unused.
  return CutPage(list, perPage, mgr);
}

bool StartPage(CandidateList* list, MemMgr mgr) {
  // A reused page keeps its own capacity, which may differ from recordsPerPage; that is why
  // pageEnd is computed from the page below.
  CandidateListPage* page = list->freePages;
  if (page != nullptr) {
    list->freePages = page->next;
    page->next = nullptr;
    page->count = 0;
  } else {
    // No relinking is needed: writePos already stands at the old pageEnd, where the added room
    // begins.
    if (ExtendLastPage(list, mgr)) return true;
    page = NewPage(list, mgr);
    if (page == nullptr) return false;
  }
  if (list->tail != nullptr) {
    list->tail->next = page;
  } else {
    list->head = page;
  }
  list->tail = page;
  list->writePos = page->records;
  list->pageEnd = page->records + static_cast<size_t>(page->capacity) * static_cast<size_t>(list->recordSize);
  return true;
}

}  // namespace

CandidateList* CandidateListCreate(int32_t headerSize, int32_t recordSize, BlockPool* pool, MemMgr mgr) {
  if (pool == nullptr || headerSize < kCandidateListHeaderSize || recordSize < 1) return nullptr;
  // Records per page: a kilobyte's worth, or what one block holds after its
  // links and the page header when that is less.
  const size_t room = (static_cast<size_t>(pool->blockSize) - kBlockPoolLinkBytes - kPageHeaderBytes) & ~size_t{7};
  const size_t perPage =
      std::min(static_cast<size_t>(kCandidateListPageBytes / recordSize), room / static_cast<size_t>(recordSize));
  // A record larger than 1024 bytes gives zero records per page and is refused here.
  if (perPage < 1) return nullptr;
  const size_t bytes = std::max(static_cast<size_t>(headerSize), sizeof(CandidateList));
  auto* list = static_cast<CandidateList*>(BlockPoolTake(pool, bytes, mgr));
  if (list == nullptr) return nullptr;
  // Pool pieces are not cleared. Only the list's own fields are zeroed; header bytes a caller
  // asked for beyond them are left as they are.
  NuMemSet(list, 0, sizeof(CandidateList));
  list->recordSize = recordSize;
  list->recordsPerPage = static_cast<int32_t>(perPage);
  list->pool = pool;
  return list;
}

void* CandidateListAppend(CandidateList* list, const void* record, MemMgr mgr) {
  if (list == nullptr) return nullptr;
  // In a new or cleared list both pointers are null and so equal, which makes the first append
  // start a page.
  if (list->writePos == list->pageEnd && !StartPage(list, mgr)) return nullptr;
  void* out = list->writePos;
  if (record != nullptr) {
    std::memcpy(out, record, static_cast<size_t>(list->recordSize));
  } else {
    std::memset(out, 0, static_cast<size_t>(list->recordSize));
  }
  list->writePos += list->recordSize;
  list->tail->count += 1;
  list->count += 1;
  return out;
}

void* CandidateListGet(CandidateList* list, int32_t index) {
  return const_cast<void*>(CandidateListGet(static_cast<const CandidateList*>(list), index));
}

const void* CandidateListGet(const CandidateList* list, int32_t index) {
  if (list == nullptr) return nullptr;
  // With 5 records, -1 becomes 4, while -6 becomes -1 and is refused by the next test.
  if (index < 0) index += list->count;
  if (index < 0 || index >= list->count) return nullptr;
  CandidateListPage* page = list->head;
  int32_t base = 0;
  // The remembered page helps only when the index is not before it; an earlier index starts again
  // from the head. Appends do not disturb it, as they add at the end. Even a const lookup writes
  // these two fields.
  if (list->lookupPage != nullptr && index >= list->lookupBase) {
    page = list->lookupPage;
    base = list->lookupBase;
  }
  // The range test above guarantees that the walk ends on a page. With 42 records per page, index
  // 50 skips the first page and reads slot 8 of the second.
  while (index - base >= page->count) {
    base += page->count;
    page = page->next;
  }
  list->lookupPage = page;
  list->lookupBase = base;
  return page->records + static_cast<size_t>(index - base) * static_cast<size_t>(list->recordSize);
}

void CandidateListClear(CandidateList* list) {
  if (list == nullptr) return;
  if (list->tail != nullptr) {
    // The whole chain goes in front of the pages already free by changing two links, without
    // visiting each page. Page counts are reset later, when StartPage takes a page again.
    list->tail->next = list->freePages;
    list->freePages = list->head;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->writePos = nullptr;
  list->pageEnd = nullptr;
  list->count = 0;
  // The remembered page is now on the free list, so keeping it would let a lookup start outside
  // the chain in use.
  list->lookupPage = nullptr;
  list->lookupBase = 0;
}
