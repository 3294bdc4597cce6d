// Stack segments for deep matches. The matcher recurses at every choice point, so a long subject
// can need more stack than the calling thread has. Every MatchAt call compares its frame address
// with the chain's limit; below it, the call continues on a fresh segment mapped on demand, and
// returns to the previous stack when it is done. Segments are kept for reuse until the vre_exec
// call ends, then unmapped. Past kStackBudgetBytes of segments the match stops with
// ResultRecursionLimit.
#ifndef VUSK_ENGINE_MATCH_MATCH_STACK_H
#define VUSK_ENGINE_MATCH_MATCH_STACK_H

#include <stddef.h>
#include <stdint.h>

namespace vre {

// Size of one segment (the stack part, plus a guard page and the segment's bookkeeping).
inline constexpr size_t kStackSegmentBytes = sizeof(void*) >= 8 ? size_t{8} << 20 : size_t{2} << 20;
// An AddressSanitizer build surrounds the matcher's frame locals with red zones, which makes every
// frame deeper: a million iterations of a repeated group take a little over 1 GiB there. The budget
// is doubled in such a build, so that the same matches complete as in an ordinary one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kSanitizerStackFactor = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr size_t kSanitizerStackFactor = 2;
#else
inline constexpr size_t kSanitizerStackFactor = 1;
#endif
#else
inline constexpr size_t kSanitizerStackFactor = 1;
#endif
// All segments of one vre_exec call together: 1 GiB on 64-bit processors, 256 MiB on 32-bit
// (twice that under AddressSanitizer).
inline constexpr size_t kStackBudgetBytes =
    (sizeof(void*) >= 8 ? size_t{1} << 30 : size_t{256} << 20) * kSanitizerStackFactor;
// Stack kept free below the limit of every stack the matcher runs on: one matcher step (a MatchAt
// frame, an item helper, the allocation hook of a recursion, a sanitizer's bookkeeping) fits in it.
inline constexpr size_t kStackReserveBytes = 64 << 10;
// How much of the calling thread's stack the matcher uses before it moves to segments: at most
// this much, and never the last kStackReserveBytes of the thread's stack.
inline constexpr size_t kCallerStackBytes = 1 << 20;
// Used instead when the calling stack's bounds are unknown (a host's own coroutine stack).
inline constexpr size_t kUnknownStackBytes = 64 << 10;
// How far the matcher goes down the caller's stack before it looks up the thread's stack bounds
// (a thread-local look-up, which is a call in a shared library): most searches stay above, and
// never pay for it. A caller has at least this much stack: less would not let it call the libc.
inline constexpr size_t kQuickStackBytes = 8 << 10;

struct StackSegment;

struct StackChain {
  uintptr_t limit;          // a frame below this address moves on to the next segment
  uintptr_t origin;         // where the chain was set up, while `limit` is the quick one; then 0
  StackSegment* current;    // the innermost segment in use; null on the caller's stack
  StackSegment* first;      // the segment entered from the caller's stack, kept for reuse
  size_t mappedBytes;       // all segments mapped so far, and the heap blocks the match holds
  size_t budgetBytes;       // mappedBytes may not grow past this
};

// The heap blocks a match holds while it goes deeper (the entries saved around a recursion or a
// settled group) count against the same budget as the segments, so that one search's memory has
// one bound. Charge answers false, charging nothing, when the budget cannot take `bytes` more.
inline bool StackChainCharge(StackChain* chain, size_t bytes) {
  if (bytes > chain->budgetBytes - chain->mappedBytes) return false;
  chain->mappedBytes += bytes;
  return true;
}
inline void StackChainRefund(StackChain* chain, size_t bytes) { chain->mappedBytes -= bytes; }

// Sets up the chain for a matcher that starts on the current stack and may map up to
// `budgetBytes` of segments. The limit is first kQuickStackBytes below the caller's frame; the
// first frame below that settles it (StackChainLow). Inline: vre_exec sets up a chain for every
// search that the matcher runs.
[[gnu::always_inline]] inline void StackChainInit(StackChain* chain, size_t budgetBytes) {
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  chain->origin = here;
  chain->limit = here > kQuickStackBytes ? here - kQuickStackBytes : UINTPTR_MAX;
  chain->current = nullptr;
  chain->first = nullptr;
  chain->mappedBytes = 0;
  chain->budgetBytes = budgetBytes;
}
// Unmaps every segment.
void StackChainRelease(StackChain* chain);

// The test of every matcher step; when it holds, StackChainLow has the last word.
inline bool StackIsLow(const StackChain* chain, const void* frame) {
  return reinterpret_cast<uintptr_t>(frame) < chain->limit;
}

// After StackIsLow held: whether the frame is really below the limit. The first time, the quick
// limit gives way to the one the thread's stack allows (at most kCallerStackBytes below the
// origin, never within kStackReserveBytes of the stack's end), and the answer is for that one.
bool StackChainLow(StackChain* chain, const void* frame);

// Runs body(arg) on the next segment and returns true, or returns false without running it when
// no segment can be had (the budget is spent or the system refused the memory).
bool RunOnNewSegment(StackChain* chain, void (*body)(void*), void* arg);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_MATCH_STACK_H
