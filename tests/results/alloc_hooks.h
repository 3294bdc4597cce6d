// Allocation hooks for tests: count the engine's allocations, track the blocks still live, remember
// the last size asked for, and make the k-th allocation fail. Installed for one scope.
#ifndef VUSK_TESTS_RESULTS_ALLOC_HOOKS_H
#define VUSK_TESTS_RESULTS_ALLOC_HOOKS_H

#include <stdlib.h>

#include <set>

#include "vre.h"

struct AllocRecord {
  long calls = 0;          // vre_malloc calls so far
  long failAt = 0;         // the call number that fails (1-based); 0: none
  size_t lastSize = 0;     // size of the last request
  std::set<void*> live;    // blocks handed out and not yet released
  void* lastFreed = nullptr;
  bool foreignFree = false;  // vre_free was passed a block it did not hand out
};

inline AllocRecord* gAllocRecord = nullptr;

inline void* RecordingMalloc(size_t size) {
  AllocRecord& r = *gAllocRecord;
  ++r.calls;
  r.lastSize = size;
  if (r.calls == r.failAt) return nullptr;
  void* block = malloc(size == 0 ? 1 : size);
  if (block != nullptr) r.live.insert(block);
  return block;
}

inline void RecordingFree(void* block) {
  AllocRecord& r = *gAllocRecord;
  r.lastFreed = block;
  if (block == nullptr) return;
  if (r.live.erase(block) == 0) {
    r.foreignFree = true;
    return;  // not ours: leave it alone rather than corrupt the heap
  }
  free(block);
}

// Installs the recording hooks for its lifetime.
class ScopedAllocHooks {
 public:
  explicit ScopedAllocHooks(long failAt = 0) : savedMalloc_(vre_malloc), savedFree_(vre_free) {
    record_.failAt = failAt;
    gAllocRecord = &record_;
    vre_malloc = RecordingMalloc;
    vre_free = RecordingFree;
  }
  ~ScopedAllocHooks() {
    vre_malloc = savedMalloc_;
    vre_free = savedFree_;
    for (void* block : record_.live) free(block);
    gAllocRecord = nullptr;
  }
  ScopedAllocHooks(const ScopedAllocHooks&) = delete;
  ScopedAllocHooks& operator=(const ScopedAllocHooks&) = delete;
  AllocRecord& record() { return record_; }

 private:
  AllocRecord record_;
  void* (*savedMalloc_)(size_t);
  void (*savedFree_)(void*);
};

#endif  // VUSK_TESTS_RESULTS_ALLOC_HOOKS_H
