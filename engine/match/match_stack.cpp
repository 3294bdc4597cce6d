// Stack segments for deep matches: mapped on demand, entered through a ucontext switch, kept for
// reuse while one vre_exec call runs, and unmapped at its end.
#include "match_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VRE_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VRE_STACK_ASAN 1
#endif
#endif
#ifdef VRE_STACK_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace vre {

// The bookkeeping of a segment lives at the top of its own mapping, above the stack part; the
// lowest page of the mapping is a guard page.
struct StackSegment {
  StackSegment* previous;  // toward the caller's stack
  StackSegment* next;      // the deeper segment, once mapped
  uintptr_t previousLimit;
  uint8_t* mapping;
  size_t mappingBytes;
  uint8_t* stackLow;
  size_t stackBytes;
  void (*body)(void*);
  void* arg;
  const void* callerStackBottom;  // reported to the address sanitizer on the way back
  size_t callerStackSize;
  ucontext_t callerContext;
  ucontext_t segmentContext;
};

namespace {

// Bounds of the calling thread's stack, looked up once per thread.
struct ThreadStack {
  uintptr_t low;
  uintptr_t high;
  bool known;
  bool probed;
};
thread_local ThreadStack tThreadStack;

ThreadStack ProbeThreadStack() {
  ThreadStack stack{0, 0, false, true};
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return stack;
  void* address = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &address, &size) == 0 && size > 0) {
    stack.low = reinterpret_cast<uintptr_t>(address);
    stack.high = stack.low + size;
    stack.known = true;
  }
  pthread_attr_destroy(&attr);
  return stack;
}

// The lowest frame address the matcher may use on the stack that `here` lies on.
uintptr_t CallerStackLimit(uintptr_t here) {
  ThreadStack stack = tThreadStack;
  if (!stack.probed) {
    stack = ProbeThreadStack();
    tThreadStack = stack;
  }
  if (stack.known && here > stack.low && here <= stack.high) {
    const uintptr_t available = here - stack.low;
    if (available <= kStackReserveBytes) return UINTPTR_MAX;  // move to a segment at once
    uintptr_t usable = available - kStackReserveBytes;
    if (usable > kCallerStackBytes) usable = kCallerStackBytes;
    return here - usable;
  }
  return here > kUnknownStackBytes ? here - kUnknownStackBytes : UINTPTR_MAX;
}

size_t PageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

StackSegment* MapSegment(StackChain* chain) {
  const size_t bytes = kStackSegmentBytes;
  if (chain->mappedBytes + bytes > chain->budgetBytes) return nullptr;
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(mapping);
  const size_t page = PageBytes();
  mprotect(base, page, PROT_NONE);  // an overrun faults instead of writing into other memory
  uintptr_t top = reinterpret_cast<uintptr_t>(base + bytes) - sizeof(StackSegment);
  top &= ~static_cast<uintptr_t>(63);
  StackSegment* segment = reinterpret_cast<StackSegment*>(top);
  segment->previous = nullptr;
  segment->next = nullptr;
  segment->mapping = base;
  segment->mappingBytes = bytes;
  segment->stackLow = base + page;
  segment->stackBytes = (top - reinterpret_cast<uintptr_t>(segment->stackLow)) & ~size_t{15};
  if (getcontext(&segment->segmentContext) != 0) {
    munmap(base, bytes);
    return nullptr;
  }
  chain->mappedBytes += bytes;
  return segment;
}

// First function on a segment. makecontext passes int arguments only, so the segment's address
// arrives in two 32-bit halves.
void SegmentEntry(unsigned high, unsigned low) {
  StackSegment* segment = reinterpret_cast<StackSegment*>(
      static_cast<uintptr_t>((static_cast<uint64_t>(high) << 32) | low));
#ifdef VRE_STACK_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &segment->callerStackBottom,
                                  &segment->callerStackSize);
#endif
  segment->body(segment->arg);
#ifdef VRE_STACK_ASAN
  // This run of the segment ends here; the next entry starts it afresh.
  __sanitizer_start_switch_fiber(nullptr, segment->callerStackBottom, segment->callerStackSize);
#endif
  swapcontext(&segment->segmentContext, &segment->callerContext);
}

}  // namespace

bool StackChainLow(StackChain* chain, const void* frame) {
  if (chain->origin) {
    chain->limit = CallerStackLimit(chain->origin);
    chain->origin = 0;
  }
  return StackIsLow(chain, frame);
}

void StackChainRelease(StackChain* chain) {
  StackSegment* segment = chain->first;
  while (segment) {
    StackSegment* next = segment->next;
#ifdef VRE_STACK_ASAN
    __asan_unpoison_memory_region(segment->stackLow, segment->stackBytes);
#endif
    munmap(segment->mapping, segment->mappingBytes);
    segment = next;
  }
  chain->first = nullptr;
  chain->current = nullptr;
  chain->mappedBytes = 0;
}

bool RunOnNewSegment(StackChain* chain, void (*body)(void*), void* arg) {
  StackSegment* segment = chain->current ? chain->current->next : chain->first;
  if (!segment) {
    segment = MapSegment(chain);
    if (!segment) return false;
    segment->previous = chain->current;
    if (chain->current) {
      chain->current->next = segment;
    } else {
      chain->first = segment;
    }
  }
  segment->previousLimit = chain->limit;
  segment->body = body;
  segment->arg = arg;
  segment->segmentContext.uc_stack.ss_sp = segment->stackLow;
  segment->segmentContext.uc_stack.ss_size = segment->stackBytes;
  segment->segmentContext.uc_link = nullptr;
  const uint64_t address = reinterpret_cast<uintptr_t>(segment);
  makecontext(&segment->segmentContext, reinterpret_cast<void (*)()>(SegmentEntry), 2,
              static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
  chain->current = segment;
  chain->limit = reinterpret_cast<uintptr_t>(segment->stackLow) + kStackReserveBytes;
#ifdef VRE_STACK_ASAN
  void* fakeStack = nullptr;
  __sanitizer_start_switch_fiber(&fakeStack, segment->stackLow, segment->stackBytes);
#endif
  swapcontext(&segment->callerContext, &segment->segmentContext);
#ifdef VRE_STACK_ASAN
  __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
  chain->current = segment->previous;
  chain->limit = segment->previousLimit;
  return true;
}

}  // namespace vre
