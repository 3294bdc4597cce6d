// The lazy DFA. A state is the ordered list of program instructions that threads stand at right
// after consuming a byte (the record count is then zero for all of them), plus what the byte
// before tells the zero-width tests (word byte, line end, subject start) and the UTF-8 start rule
// (the lead byte of a two-byte character), and whether new starts are still added. A transition
// follows every empty path from the state's threads in priority order, then from a new start
// (lowest priority), with the next byte known, so every zero-width test is decided there; it
// notes whether a thread reached kMatch (a match ends before that byte; lower-priority threads
// and later starts are cut) and steps the surviving threads over the byte. States and
// transitions are built when first needed, over byte classes, in a cache of fixed size; a full
// cache is emptied and the scan goes on, unless it empties too often.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "matchers.h"

namespace vre {

size_t gAutomatonStateBudget = size_t{2} << 20;
std::atomic<long> gAutomatonCacheResets{0};

namespace {

constexpr uint32_t kBudgetSpent = 0xFFFFFFFE;  // from Find: the cache is full

// The scan for the next byte a start may take, while no thread is alive: sixteen bytes at a time
// (SSE2, where the processor has it) against each run of start bytes, when there are few runs
// (the digits, say), the rest byte by byte.
class StartByteScan {
 public:
  void Init(const bool* startByte) {
    runs_ = 0;
    for (int c = 0; c < 256;) {
      if (!startByte[c]) {
        ++c;
        continue;
      }
      int last = c;
      while (last < 255 && startByte[last + 1]) ++last;
      if (runs_ == kMaxRuns) {
        runs_ = 0;  // too many: byte by byte
        return;
      }
      low_[runs_] = static_cast<uint8_t>(c);
      width_[runs_] = static_cast<uint8_t>(last - c);
      ++runs_;
      c = last + 1;
    }
  }

  // The first position from j on (up to length) whose byte may take a start, or length.
  int Find(const uint8_t* subject, int j, int length, const bool* startByte) const {
#if defined(__SSE2__)
    if (runs_ > 0) {
      // A byte x is in [low, low + width] when x - low, unsigned, is at most width: compared
      // signed after both are shifted by 128.
      __m128i bias[kMaxRuns];
      __m128i limit[kMaxRuns];
      for (int r = 0; r < runs_; ++r) {
        bias[r] = _mm_set1_epi8(static_cast<char>(0x80 - low_[r]));
        limit[r] = _mm_set1_epi8(static_cast<char>(width_[r] + 1 - 0x80 - 1));
      }
      while (length - j >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(subject + j));
        __m128i hits = _mm_setzero_si128();
        for (int r = 0; r < runs_; ++r) {
          const __m128i shifted = _mm_add_epi8(block, bias[r]);
          // shifted <= limit, signed: not (shifted > limit).
          hits = _mm_or_si128(hits, _mm_andnot_si128(_mm_cmpgt_epi8(shifted, limit[r]),
                                                     _mm_set1_epi8(-1)));
        }
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return j + __builtin_ctz(static_cast<unsigned>(mask));
        j += 16;
      }
    }
#endif
    while (j < length && !startByte[subject[j]]) ++j;
    return j;
  }

 private:
  static constexpr int kMaxRuns = 6;
  int runs_ = 0;
  uint8_t low_[kMaxRuns];
  uint8_t width_[kMaxRuns];
};

enum StateFlags : uint32_t {
  kPrevWord = 1,
  kPrevLineEnd = 2,
  kAtStart = 4,     // the position is the subject's start
  kFirst = 8,       // the position is the start offset
  kNoStarts = 16,   // no new start is added from here on
  // UTF-8: the byte before is the lead byte of a two-byte character (C2 to DF), so a
  // continuation byte at the position is inside a proper character.
  kPrevLead2 = 32,
};
// The index in landing_ of the flags of a position's state with no thread (those that ByteFlags
// sets, kAtStart and kFirst).
inline uint32_t LandingIndex(uint32_t flags) {
  return (flags & (kPrevWord | kPrevLineEnd | kAtStart | kFirst)) | ((flags & kPrevLead2) ? 16 : 0);
}

// A transition: the address of the target state (aligned to 16) with four flag bits, or one of
// the small values below.
constexpr uintptr_t kMatchBit = 1;    // a match ends before the byte
constexpr uintptr_t kInsideBit = 2;   // UTF-8: a start was left out on a continuation byte
constexpr uintptr_t kDeadBit = 4;     // the target has no thread and adds no start: the scan ends
constexpr uintptr_t kEmptyBit = 8;    // the target has no thread (but adds starts)
constexpr uintptr_t kFlagBits = 15;
// Not made yet: a dead transition to no state, so that the inner loop's one test of kSlowBits
// sends it to the slow path, where it is told apart before anything reads its target.
constexpr uintptr_t kUnknown = kDeadBit;
constexpr uintptr_t kTransitionFull = 1;    // from Compute: the cache is full
constexpr uintptr_t kTransitionFailed = 2;  // from Compute: memory or depth failed
// The transitions the scan's inner loop does not take itself.
constexpr uintptr_t kSlowBits = kMatchBit | kInsideBit | kDeadBit;

// A state; its transitions (one per column) follow it directly, then its kernel.
struct alignas(16) State {
  uint32_t flags;
  uint32_t count;    // kernel instructions
  uint32_t hash;
  uint32_t index;    // in the cache's list
  int32_t* kernel;
};
inline uintptr_t* Transitions(State* s) { return reinterpret_cast<uintptr_t*>(s + 1); }
inline State* Target(uintptr_t t) { return reinterpret_cast<State*>(t & ~kFlagBits); }

class Dfa {
 public:
  Dfa() = default;
  Dfa(const Dfa&) = delete;
  Dfa& operator=(const Dfa&) = delete;
  ~Dfa() { FreeChunks(); }

  // One search. A Dfa kept across searches (DfaKept) keeps its byte classes, states and
  // transitions: they depend on the program and on the search's rule only through what the
  // cache's key holds (the rule's anchoring, NotEmpty, start filter, line-start rule and UTF-8
  // mode), never on the subject or its positions; the state flags that tell positions apart
  // (kAtStart, kFirst) are part of the state.
  DfaAnswer Scan(const Program& program, const StartRule& rule, const uint8_t* subject,
                 int length, const DfaRace* race) {
    program_ = &program;
    rule_ = &rule;
    subject_ = subject;
    length_ = length;
    race_ = race;
    resetPosition_ = 0;
    resets_ = 0;
    DfaAnswer answer{0, -1, rule_->firstCandidate, rule_->firstCandidate};
    answer = Run(answer);
    // A search that declined may have left the cache half emptied (memory refused): the next
    // one begins afresh.
    if (answer.status == kAutomatonDeclined) ready_ = false;
    return answer;
  }

  // The memory its states hold now.
  size_t StateBytes() const { return used_; }

 private:
  DfaAnswer Run(DfaAnswer answer) {
    if (!ready_) {
      if (!Init()) {
        FreeChunks();
        return {kAutomatonDeclined, -1, 0, 0};
      }
      ready_ = true;
    }
    int i = rule_->firstCandidate;
    if (i > rule_->lastCandidate) return answer;
    uint32_t flags = ContextFlags(i);
    if (i == 0) flags |= kAtStart;
    if (i == rule_->startOffset) flags |= kFirst;
    int32_t none = 0;
    // The state a search begins in has no thread: kept with those the scan lands in.
    uint32_t current = landing_[LandingIndex(flags)];
    if (current == kNoState) {
      current = Find(flags, &none, 0);
      if (current == kBudgetSpent) return {kAutomatonDeclined, -1, 0, 0};
      landing_[LandingIndex(flags)] = current;
    }
    bool matched = false;
    const bool skip = rule_->startBytes && !rule_->anchored;
    const int startLimit = rule_->lastCandidate;
    int raceCheck = race_ ? race_->firstCheck : INT_MAX;
    for (;; ++i) {
      if (i >= raceCheck) {
        const bool final = raceCheck >= race_->finalCheck;
        raceCheck = final ? INT_MAX : race_->finalCheck;
        if (!matched && race_->DfaLoses(i - rule_->firstCandidate, final ? 1.0 : 2.0)) {
          if (i > answer.scannedTo) answer.scannedTo = i < length_ ? i : length_;
          return {kDfaStopped, -1, answer.from, answer.scannedTo};
        }
      }
      State* s = states_[current];
      if (s->count == 0) {
        if (s->flags & kNoStarts) break;  // nothing can match any more
        if (!matched) answer.from = i;
        if (skip && i < length_ && !(s->flags & kFirst) && !startByte_[subject_[i]]) {
          // No thread and no start before the next byte a start may take: jump there, with
          // memchr when that is one byte.
          int j;
          if (filterByte_ >= 0) {
            const void* hit = memchr(subject_ + i, filterByte_, static_cast<size_t>(length_ - i));
            j = hit ? static_cast<int>(static_cast<const uint8_t*>(hit) - subject_) : length_;
          } else {
            j = startScan_.Find(subject_, i + 1, length_, startByte_);
          }
          if (j > startLimit) break;
          i = j;
          if (!matched) answer.from = i;
          // The state with no thread in this context: kept, as the scan lands in it often.
          const uint32_t context = ContextFlags(i);
          current = landing_[LandingIndex(context)];
          if (current == kNoState) {
            current = Find(context, &none, 0);
            if (current == kBudgetSpent && !Reset(&current, context, &none, 0, i)) {
              return {kAutomatonDeclined, -1, 0, 0};
            }
            landing_[LandingIndex(context)] = current;
          }
          s = states_[current];
        }
      }
      if (i == startLimit + 1 && !(s->flags & kNoStarts)) {
        if (!Switch(&current, s->flags | kNoStarts, s, i)) return {kAutomatonDeclined, -1, 0, 0};
        s = states_[current];
        if (s->count == 0) break;
      }
      // The inner loop: known transitions that neither end a match nor need a check, up to the
      // last byte (whose transition may differ) and the last start position.
      int fastEnd = length_ - 1;
      if (i <= startLimit && startLimit + 1 < fastEnd) fastEnd = startLimit + 1;
      if (raceCheck < fastEnd) fastEnd = raceCheck;
      const uintptr_t* next = Transitions(s);
      bool jump = false;  // no thread is left, and the next byte takes no start
      // Locals, so that the loop stores nothing and keeps them in registers.
      const uint8_t* const subject = subject_;
      const uint8_t* const classOf = classOf_;
      const bool* const startByte = startByte_;
      int emptyAt = -1;  // the last position the loop reached with no thread
      while (i < fastEnd) {
        const uintptr_t t = next[classOf[subject[i]]];
        if (t & kSlowBits) {
          // A start left out on a continuation byte takes the loop on only where the byte is
          // inside a character; every other slow transition, and a byte that is not, leave it.
          if ((t & kSlowBits) != kInsideBit || !InsideAt(i)) break;
        }
        s = Target(t);
        next = Transitions(s);
        ++i;
        if (t & kEmptyBit) {
          emptyAt = i;
          if (skip && !startByte[subject[i]]) {
            jump = true;
            break;
          }
        }
      }
      if (emptyAt >= 0 && !matched) answer.from = emptyAt;
      current = s->index;
      if (jump) {
        // The byte at i was read (it takes no start): the checks of the bytes read cover it.
        if (i > answer.scannedTo) answer.scannedTo = i;
        --i;  // the top of the loop jumps from i on
        continue;
      }
      if (i > answer.scannedTo) answer.scannedTo = i;
      if (s->count == 0 && (s->flags & kNoStarts)) break;
      if (i == startLimit + 1 && !(s->flags & kNoStarts)) {
        if (!Switch(&current, s->flags | kNoStarts, s, i)) return {kAutomatonDeclined, -1, 0, 0};
        s = states_[current];
        if (s->count == 0) break;
      }
      int column;
      if (i >= length_) {
        column = endColumn_;
      } else {
        column = classOf_[subject_[i]];
        if (i == length_ - 1 && program_->usesLast) column += classes_;
      }
      uintptr_t t = Transitions(s)[column];
      if (t == kUnknown) {
        t = Compute(s, column);
        if (t == kTransitionFull) {
          if (!Reset(&current, s->flags, s->kernel, s->count, i)) {
            return {kAutomatonDeclined, -1, 0, 0};
          }
          s = states_[current];
          t = Compute(s, column);
        }
        if (t == kTransitionFull || t == kTransitionFailed) return {kAutomatonDeclined, -1, 0, 0};
      }
      // The start left out on a continuation byte was right only inside a character.
      if ((t & kInsideBit) && !InsideAt(i)) {
        return {kAutomatonDeclined, -1, 0, 0};
      }
      if (t & kMatchBit) {
        matched = true;
        answer.status = 1;
        answer.matchEnd = i;
      }
      answer.scannedTo = i + 1;
      if (i >= length_) break;
      if ((t & kEmptyBit) && !matched) answer.from = i + 1;
      current = Target(t)->index;
    }
    if (answer.scannedTo > length_) answer.scannedTo = length_;
    return answer;
  }

  bool Init() {
    // Byte classes: runs of bytes that every set, and every fact a zero-width test or the start
    // filter reads, treats alike. A class begins wherever some set changes between a byte and the
    // one before it (runs, not the fewest classes: cheap to find at every call).
    uint8_t edges[32] = {};
    auto refine = [&edges](const ByteSet& set) {
      uint8_t carry = 0;
      for (int i = 0; i < 32; ++i) {
        const uint8_t bits = set.bits[i];
        edges[i] |= static_cast<uint8_t>(bits ^ ((bits << 1) | carry));
        carry = bits >> 7;
      }
    };
    for (size_t i = 0; i < program_->sets.size(); ++i) refine(program_->sets[i]);
    if (rule_->utf8) {
      // The continuation bytes, and the lead bytes of two-byte characters (kPrevLead2).
      ByteSet continuation, lead2;
      memset(continuation.bits, 0, sizeof continuation.bits);
      memset(lead2.bits, 0, sizeof lead2.bits);
      for (int c = 0x80; c <= 0xBF; ++c) continuation.bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
      for (int c = 0xC2; c <= 0xDF; ++c) lead2.bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
      refine(continuation);
      refine(lead2);
    }
    needLineEnd_ = program_->usesLineEnd || rule_->lineStart;
    if (program_->usesWord) refine(program_->word);
    if (needLineEnd_) refine(program_->lineEnd);
    if (rule_->startBytes) refine(*rule_->startBytes);
    int classes = 0;
    for (int c = 0; c < 256; ++c) {
      if (c > 0 && ((edges[c >> 3] >> (c & 7)) & 1)) ++classes;
      classOf_[c] = static_cast<uint8_t>(classes);
    }
    ++classes;
    classes_ = classes;
    for (int c = 255; c >= 0; --c) representative_[classOf_[c]] = static_cast<uint8_t>(c);
    width_ = classes_ * (program_->usesLast ? 2 : 1) + 1;
    endColumn_ = width_ - 1;
    // A start filter lets the scan jump while no thread is alive (with memchr when it admits one
    // byte).
    filterByte_ = -1;
    if (rule_->startBytes && !rule_->anchored) {
      int count = 0, only = 0;
      for (int c = 0; c < 256; ++c) {
        startByte_[c] = rule_->startBytes->Has(static_cast<uint8_t>(c));
        if (startByte_[c]) {
          ++count;
          only = c;
        }
      }
      if (count == 1) filterByte_ = only;
      startScan_.Init(startByte_);
    }
    const size_t insts = program_->insts.size();
    if (!visitGen_.Resize(insts) || !visitMask_.Resize(insts) || !seen_.Resize(insts) ||
        !bytes_.Reserve(static_cast<size_t>(program_->byteInsts) + 1) ||
        !kernel_.Reserve(static_cast<size_t>(program_->byteInsts) + 1)) {
      return false;
    }
    for (size_t i = 0; i < insts; ++i) visitGen_[i] = seen_[i] = 0;
    return ClearCache();
  }

  // Whether the continuation byte at i (a transition with kInsideBit reads one) is inside a
  // proper character.
  bool InsideAt(int i) const { return InsideCharacter(subject_ + i, subject_, subject_ + length_); }

  // What the byte before a position tells the position's state.
  uint32_t ByteFlags(uint8_t before) const {
    uint32_t flags = 0;
    if (program_->usesWord && program_->word.Has(before)) flags |= kPrevWord;
    if (needLineEnd_ && program_->lineEnd.Has(before)) flags |= kPrevLineEnd;
    if (rule_->utf8 && before >= 0xC2 && before <= 0xDF) flags |= kPrevLead2;
    return flags;
  }

  uint32_t ContextFlags(int i) const { return i > 0 ? ByteFlags(subject_[i - 1]) : 0; }

  // ---- The cache -------------------------------------------------------------------------------

  bool ClearCache() {
    FreeChunks();
    for (uint32_t& state : landing_) state = kNoState;
    states_.Clear();
    used_ = 0;
    table_.Release();
    if (!table_.Resize(64)) return false;
    for (size_t i = 0; i < table_.size(); ++i) table_[i] = -1;
    used_ += table_.size() * sizeof(int32_t);
    return true;
  }

  // Memory for states, 16-aligned, from chunks of the allocation hook within the budget.
  void* Allocate(size_t bytes) {
    bytes = (bytes + 15) & ~size_t{15};
    if (chunkLeft_ < bytes) {
      // Chunks of 64 KiB, smaller under a small budget, so that a budget holds several.
      size_t chunk = gAutomatonStateBudget / 8;
      if (chunk > kChunk) chunk = kChunk;
      if (chunk < 1024) chunk = 1024;
      const size_t size = bytes > chunk ? bytes : chunk;
      if (used_ + size > gAutomatonStateBudget) return nullptr;
      // The chunk begins with the next chunk's address and the hook that releases it.
      void (*const release)(void*) = vre_free;
      void* block = vre_malloc(size + 32);
      if (!block) return nullptr;
      ChunkHeader* header = static_cast<ChunkHeader*>(block);
      header->next = chunks_;
      header->release = release;
      chunks_ = block;
      const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + sizeof(ChunkHeader) + 15) & ~uintptr_t{15};
      chunkCursor_ = reinterpret_cast<uint8_t*>(first);
      chunkLeft_ = size;
      used_ += size;
    }
    void* at = chunkCursor_;
    chunkCursor_ += bytes;
    chunkLeft_ -= bytes;
    return at;
  }

  void FreeChunks() {
    while (chunks_) {
      const ChunkHeader header = *static_cast<ChunkHeader*>(chunks_);
      header.release(chunks_);
      chunks_ = header.next;
    }
    chunkLeft_ = 0;
    chunkCursor_ = nullptr;
  }

  static uint32_t Hash(uint32_t flags, const int32_t* kernel, uint32_t count) {
    uint32_t h = 2166136261u ^ flags;
    for (uint32_t i = 0; i < count; ++i) h = (h ^ static_cast<uint32_t>(kernel[i])) * 16777619u;
    return h;
  }

  // The index of the state (flags, kernel), made when new; kBudgetSpent when the cache is full.
  uint32_t Find(uint32_t flags, const int32_t* kernel, uint32_t count) {
    const uint32_t h = Hash(flags, kernel, count);
    size_t mask = table_.size() - 1;
    size_t slot = h & mask;
    for (; table_[slot] >= 0; slot = (slot + 1) & mask) {
      const State* s = states_[static_cast<size_t>(table_[slot])];
      if (s->hash == h && s->flags == flags && s->count == count &&
          (count == 0 || memcmp(s->kernel, kernel, count * sizeof(int32_t)) == 0)) {
        return static_cast<uint32_t>(table_[slot]);
      }
    }
    if (states_.size() >= 0x7FFFFFF0) return kBudgetSpent;
    const size_t bytes = sizeof(State) + width_ * sizeof(uintptr_t) + count * sizeof(int32_t);
    uint8_t* block = static_cast<uint8_t*>(Allocate(bytes));
    if (!block) return kBudgetSpent;
    if (2 * (states_.size() + 1) > table_.size()) {
      if (!Grow()) return kBudgetSpent;
      mask = table_.size() - 1;
      for (slot = h & mask; table_[slot] >= 0; slot = (slot + 1) & mask) {
      }
    }
    const size_t before = states_.capacity();
    if (!states_.Push(nullptr)) return kBudgetSpent;
    used_ += (states_.capacity() - before) * sizeof(State*);
    State* s = reinterpret_cast<State*>(block);
    s->flags = flags;
    s->count = count;
    s->hash = h;
    s->index = static_cast<uint32_t>(states_.size() - 1);
    s->kernel = reinterpret_cast<int32_t*>(Transitions(s) + width_);
    for (int c = 0; c < width_; ++c) Transitions(s)[c] = kUnknown;
    if (count) memcpy(s->kernel, kernel, count * sizeof(int32_t));
    states_.back() = s;
    table_[slot] = static_cast<int32_t>(states_.size() - 1);
    return static_cast<uint32_t>(states_.size() - 1);
  }

  bool Grow() {
    const size_t size = table_.size() * 2;
    if (used_ + size * sizeof(int32_t) > gAutomatonStateBudget) return false;
    HookArray<int32_t> grown;
    if (!grown.Resize(size)) return false;
    for (size_t i = 0; i < size; ++i) grown[i] = -1;
    for (size_t i = 0; i < states_.size(); ++i) {
      size_t slot = states_[i]->hash & (size - 1);
      while (grown[slot] >= 0) slot = (slot + 1) & (size - 1);
      grown[slot] = static_cast<int32_t>(i);
    }
    used_ += (size - table_.size()) * sizeof(int32_t);
    table_.Release();
    if (!table_.Resize(size)) return false;
    memcpy(table_.data(), grown.data(), size * sizeof(int32_t));
    return true;
  }

  // Moves to the state (flags, s's kernel): found or made in the cache, or made in an emptied
  // cache when it is full.
  bool Switch(uint32_t* current, uint32_t flags, const State* s, int position) {
    if (!saved_.Resize(s->count)) return false;
    if (s->count) memcpy(saved_.data(), s->kernel, s->count * sizeof(int32_t));
    const uint32_t found = Find(flags, saved_.data(), s->count);
    if (found != kBudgetSpent) {
      *current = found;
      return true;
    }
    return Reset(current, flags, saved_.data(), s->count, position);
  }

  // Empties the cache and makes the state (flags, kernel) in it. Gives up when the cache fills
  // again before the scan has moved on by a few bytes per state it holds: the DFA then costs
  // more than the backtracker would.
  bool Reset(uint32_t* current, uint32_t flags, const int32_t* kernel, uint32_t count,
             int position) {
    const int64_t progress = static_cast<int64_t>(position) - resetPosition_;
    if (resets_ > 0 && progress < 10 * static_cast<int64_t>(states_.size())) return false;
    resetPosition_ = position;
    ++resets_;
    gAutomatonCacheResets.fetch_add(1, std::memory_order_relaxed);
    // The kernel may live in the cache being emptied: keep a copy.
    HookArray<int32_t> copy;
    if (!copy.Resize(count)) return false;
    if (count) memcpy(copy.data(), kernel, count * sizeof(int32_t));
    if (!ClearCache()) return false;
    *current = Find(flags, copy.data(), count);
    return *current != kBudgetSpent;
  }

  // ---- Transitions -----------------------------------------------------------------------------

  // Follows the empty paths from pc into bytes_; true when one reaches kMatch.
  bool Closure(int pc, bool consumed, const Context& c, bool* failed) {
    stack_.Clear();
    if (!stack_.Push({pc, 0})) {
      *failed = true;
      return false;
    }
    while (stack_.size() > 0) {
      const Visit v = stack_.back();
      stack_.PopBack();
      const uint64_t bit = uint64_t{1} << (v.depth * 2 + (consumed ? 1 : 0));
      if (visitGen_[v.pc] != generation_) {
        visitGen_[v.pc] = generation_;
        visitMask_[v.pc] = 0;
      }
      if (visitMask_[v.pc] & bit) continue;
      visitMask_[v.pc] |= bit;
      const Inst& inst = program_->insts[v.pc];
      bool ok = true;
      switch (inst.kind) {
        case kInstByte:
          if (seen_[v.pc] == generation_) break;
          seen_[v.pc] = generation_;
          ok = bytes_.Push(v.pc);
          break;
        case kInstMatch:
          if (!consumed && rule_->notEmpty) break;
          return true;
        case kInstSplit:
          ok = stack_.Push({inst.out1, v.depth}) && stack_.Push({inst.out, v.depth});
          break;
        case kInstAssert:
          if (AssertHolds(*program_, inst, c)) ok = stack_.Push({inst.out, v.depth});
          break;
        case kInstPush:
          if (v.depth + 1 > kMaxRecordDepth) {
            *failed = true;
            return false;
          }
          ok = stack_.Push({inst.out, v.depth + 1});
          break;
        case kInstOpen:
          ok = stack_.Push({inst.out, v.depth});
          break;
        case kInstKet: {
          const bool empty = v.depth > 0;
          const int depth = empty ? v.depth - 1 : 0;
          if (inst.arg == kKetPlain || empty) {
            ok = stack_.Push({inst.out, depth});
          } else if (inst.arg == kKetRepeat) {
            ok = stack_.Push({inst.out, depth}) && stack_.Push({inst.out1, depth});
          } else {
            ok = stack_.Push({inst.out1, depth}) && stack_.Push({inst.out, depth});
          }
          break;
        }
      }
      if (!ok) {
        *failed = true;
        return false;
      }
    }
    return false;
  }

  uintptr_t Compute(State* s, int column) {
    BuildTimer timer;
    Context c;
    c.atStart = (s->flags & kAtStart) != 0;
    c.atEnd = column == endColumn_;
    c.nextIsLast = !c.atEnd && column >= classes_;
    c.prevWord = (s->flags & kPrevWord) != 0;
    c.prevLineEnd = (s->flags & kPrevLineEnd) != 0;
    c.next = c.atEnd ? 0 : representative_[column % classes_];
    if (generation_ > 0xFFFFFF00u) {
      // A Dfa kept across searches counts on: start the marks again before they wrap.
      for (size_t i = 0; i < visitGen_.size(); ++i) visitGen_[i] = seen_[i] = 0;
      generation_ = 0;
    }
    ++generation_;
    bytes_.Clear();
    bool failed = false;
    bool matched = false;
    bool insideLeftOut = false;
    for (uint32_t k = 0; k < s->count && !matched; ++k) {
      matched = Closure(s->kernel[k], true, c, &failed);
      if (failed) return kTransitionFailed;
    }
    if (!matched && StartAllowed(s->flags, c)) {
      // In UTF-8 mode no start is made inside a character after the start offset. A byte class
      // cannot tell that, so a start on a continuation byte is left out, and the scan checks
      // that the byte was inside a character where it takes this transition.
      // After the lead byte of a two-byte character it is inside one, whatever the subject.
      if (rule_->utf8 && !c.atEnd && !(s->flags & kFirst) && (c.next & 0xC0) == 0x80) {
        insideLeftOut = (s->flags & kPrevLead2) == 0;
      } else {
        matched = Closure(program_->start, false, c, &failed);
        if (failed) return kTransitionFailed;
      }
    }
    kernel_.Clear();
    if (!c.atEnd) {
      ++generation_;
      for (size_t t = 0; t < bytes_.size(); ++t) {
        const Inst& inst = program_->insts[bytes_[t]];
        if (!program_->sets[inst.set].Has(c.next)) continue;
        if (seen_[inst.out] == generation_) continue;
        seen_[inst.out] = generation_;
        if (!kernel_.Push(inst.out)) return kTransitionFailed;
      }
    }
    uint32_t flags = c.atEnd ? 0 : ByteFlags(c.next);
    if ((s->flags & kNoStarts) || matched || rule_->anchored) flags |= kNoStarts;
    const uint32_t target = Find(flags, kernel_.data(), static_cast<uint32_t>(kernel_.size()));
    if (target == kBudgetSpent) return kTransitionFull;
    State* to = states_[target];
    uintptr_t t = reinterpret_cast<uintptr_t>(to) | (matched ? kMatchBit : 0u) |
                  (insideLeftOut ? kInsideBit : 0u);
    if (to->count == 0) t |= (to->flags & kNoStarts) ? kDeadBit : kEmptyBit;
    Transitions(s)[column] = t;  // s survives Find: states are never moved
    return t;
  }

  bool StartAllowed(uint32_t flags, const Context& c) const {
    if (flags & kNoStarts) return false;
    if (rule_->anchored) return (flags & kFirst) != 0;
    if (c.atEnd) return true;
    if (rule_->startBytes) return rule_->startBytes->Has(c.next);
    if (rule_->lineStart) return (flags & kFirst) || c.prevLineEnd;
    return true;
  }

  struct Visit {
    int32_t pc;
    int32_t depth;
  };

  static constexpr size_t kChunk = 64 * 1024;

  struct ChunkHeader {
    void* next;
    void (*release)(void*);
  };

  const Program* program_ = nullptr;
  const StartRule* rule_ = nullptr;
  const uint8_t* subject_ = nullptr;
  int length_ = 0;
  const DfaRace* race_ = nullptr;
  bool ready_ = false;  // Init has run
  uint8_t classOf_[256];
  uint8_t representative_[256];
  int classes_ = 0;
  int width_ = 0;
  int endColumn_ = 0;
  int filterByte_ = -1;
  bool startByte_[256] = {};  // the bytes a start may take, with a start filter
  StartByteScan startScan_;
  static constexpr uint32_t kNoState = 0xFFFFFFFF;
  uint32_t landing_[32];      // by LandingIndex: the state with no thread, or kNoState
  bool needLineEnd_ = false;
  uint32_t generation_ = 0;
  HookArray<uint32_t> visitGen_;
  HookArray<uint64_t> visitMask_;
  HookArray<uint32_t> seen_;
  HookArray<int32_t> bytes_;
  HookArray<int32_t> kernel_;
  HookArray<int32_t> saved_;
  HookArray<Visit> stack_;
  HookArray<State*> states_;
  HookArray<int32_t> table_;
  void* chunks_ = nullptr;
  uint8_t* chunkCursor_ = nullptr;
  size_t chunkLeft_ = 0;
  size_t used_ = 0;
  int64_t resetPosition_ = 0;
  int resets_ = 0;
};

}  // namespace

struct DfaKept {
  Dfa dfa;
};

DfaKept* NewDfaKept() {
  void* block = malloc(sizeof(DfaKept));
  return block ? new (block) DfaKept : nullptr;
}

void DeleteDfaKept(DfaKept* kept) {
  if (!kept) return;
  kept->~DfaKept();
  free(kept);
}

size_t DfaKeptBytes(const DfaKept* kept) { return kept ? kept->dfa.StateBytes() : 0; }

DfaAnswer DfaScan(const Program& program, const StartRule& rule, const uint8_t* subject,
                  int length, const DfaRace* race, DfaKept* kept) {
  if (kept) return kept->dfa.Scan(program, rule, subject, length, race);
  Dfa dfa;
  return dfa.Scan(program, rule, subject, length, race);
}

bool DfaRace::DfaLoses(int bytes, double slack) const {
  switch (gRaceVerdict) {
    case RaceVerdict::kDfaLoses: return true;
    case RaceVerdict::kDfaWins: return false;
    case RaceVerdict::kByTime: break;
  }
  if (bytes <= 0) return false;
  const double spent = static_cast<double>(MonotonicNanos() - beganNanos);
  return spent > slack * backtrackerNanosPerByte * static_cast<double>(bytes);
}

}  // namespace vre
