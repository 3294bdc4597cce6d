// The Pike VM: every thread of the program advances over the subject in step, ordered by the
// backtracker's priority, so the first thread to reach kMatch (with every thread before it gone)
// carries the backtracker's captures. It is linear in the text for a fixed program: a position
// holds each (instruction, record count) once. It runs only over the stretch the DFA found.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "matchers.h"

namespace vre {

int gPikeMemoAfter = 64;
uint32_t gPikeStampLimit = 0x7FFFFFFF;

namespace {

// A thread that has taken the byte before a position: its instruction, and where its captures
// are in the list of the byte threads that took it.
struct Thread {
  int32_t pc;
  int32_t caps;  // thread index in the other list of captures
};

// A step of the depth-first closure: an instruction to visit, or a capture entry to restore.
struct Frame {
  int32_t pc;      // >= 0: visit; < 0: restore entry -pc - 1 to `value`
  int32_t depth;   // record count (visit)
  int32_t value;   // restore
};

class PikeVm {
 public:
  static constexpr size_t kListBudget = size_t{4} << 20;

  // One run. Its cost follows the threads it runs, not the program's size: the program's tables
  // (the marks, the first-byte sets) are made once for a program and kept with it (PikeKept),
  // the marks' counters go on from one run to the next, so that no mark of an earlier run can
  // pass for one of this run, and the lists grow with the threads they hold.
  int Run(const Program& program, const StartRule& rule, const uint8_t* subject, int length,
          int from, int matchEnd, int* pairs, int* pairTop) {
    program_ = &program;
    rule_ = &rule;
    subject_ = subject;
    length_ = length;
    groups_ = program.groupCount;
    width_ = 3 * groups_ + 3;
    top_ = 3 * groups_ + 2;
    dry_ = false;
    seenMask_ = 0;
    memo_.Clear();
    kernel_.Clear();
    const size_t threads = static_cast<size_t>(program_->byteInsts) + 1;
    // The lists of threads with their captures grow with the threads a run meets, up to one a
    // byte instruction: a large program with many groups is left to the backtracker rather
    // than risk memory far beyond the DFA's budget.
    if (threads * static_cast<size_t>(width_) * sizeof(int) * 3 > kListBudget) {
      return kAutomatonDeclined;
    }
    if (tablesFor_ != program_ && !MakeTables()) return kAutomatonDeclined;
    prune_ = pruneReady_;
    if (!caps_.Resize(width_) || !best_.Resize(width_)) return kAutomatonDeclined;
    bool matched = false;
    int matchedAt = -1;
    for (int pos = from;; ++pos) {
      const Context c = ContextAt(*program_, subject_, length_, pos);
      if (pos - from == gPikeMemoAfter) StartMemoInit();
      const StartMemo* memo = nullptr;
      if (memo_.size() > 0 && !c.atStart && !c.atEnd && !c.nextIsLast) {
        StartMemo& entry = memo_[(c.prevWord ? 512u : 0u) | (c.prevLineEnd ? 256u : 0u) | c.next];
        if (entry.state == kMemoUnknown) DryStart(pos, c, &entry);
        if (entry.state == kMemoKnown) memo = &entry;
      }
      NextGeneration();
      bytePc_.Clear();
      pruned_ = false;
      seenMask_ = 0;
      bool cut = false;
      // The kernel's captures are the last position's byte threads'; this position's byte
      // threads go to the other list.
      const int* kernelCaps = byteCaps_[current_ ^ 1].data();
      for (size_t k = 0; k < kernel_.size() && !cut; ++k) {
        memcpy(caps_.data(), kernelCaps + static_cast<size_t>(kernel_[k].caps) * width_,
               width_ * sizeof(int));
        const int r = Closure(kernel_[k].pc, true, pos, c);
        if (r < 0) return kAutomatonDeclined;
        cut = r > 0;
      }
      // A new start whose threads would all meet byte instructions already taken at this
      // position, without reaching the end, adds nothing.
      const bool startAddsNothing = memo && (memo->mask & ~seenMask_) == 0;
      if (!cut && !matched && !startAddsNothing && rule_->Allows(pos, c)) {
        for (int i = 0; i < width_; ++i) caps_[i] = -1;
        caps_[0] = pos;
        caps_[top_] = 2;
        const int r = Closure(program_->start, false, pos, c);
        if (r < 0) return kAutomatonDeclined;
        cut = r > 0;
      }
      if (cut) {
        matched = true;
        matchedAt = pos;
      }
      // No thread left: no later start matters either (the DFA's stretch begins where that was
      // last so). Threads left out by their first bytes may have been the ones that held it.
      if (pos >= matchEnd || pos >= length_ || (bytePc_.size() == 0 && !pruned_)) break;
      // Step over the byte at pos.
      const uint8_t byte = subject_[pos];
      // The kernel has been followed: the threads that take the byte become the next one,
      // their captures left where they are.
      kernel_.Clear();
      NextStep();
      for (size_t t = 0; t < bytePc_.size(); ++t) {
        const Inst& inst = program_->insts[bytePc_[t]];
        if (!program_->sets[inst.set].Has(byte)) continue;
        if (seen_[inst.out] == stepStamp_) continue;
        seen_[inst.out] = stepStamp_;
        if (!kernel_.Push({inst.out, static_cast<int32_t>(t)})) return kAutomatonDeclined;
      }
      current_ ^= 1;
    }
    if (!matched || matchedAt != matchEnd) return 0;
    for (int i = 0; i < 2 * (groups_ + 1); ++i) pairs[i] = best_[i];
    *pairTop = best_[top_];
    return 1;
  }

 private:
  // The tables of the program: the marks, cleared once here, and for a kept Pike VM the
  // first-byte sets. Made again only for another program (a PikeKept serves one).
  bool MakeTables() {
    tablesFor_ = nullptr;
    const size_t insts = program_->insts.size();
    if (!visitGen_.Resize(insts) || !visitMask_.Resize(insts) || !seen_.Resize(insts)) {
      return false;
    }
    ClearMarks();
    // A program whose sets do not settle, or whose sets found no memory, leaves nothing out.
    pruneReady_ = kept_ && MakeFirstSets();
    tablesFor_ = program_;
    return true;
  }

  // The marks: an instruction's visits carry the generation of their position (visitGen_), a
  // byte instruction's place in a position's list and a step's target carry stamps (seen_): the
  // generation with the high bit, and stepStamp_ without it. Both counters stay below 2^31 and
  // go on across runs; reaching gPikeStampLimit, they start again from zero with every mark
  // cleared. That happens only between a position's closure and its step, or between the step
  // and the next position's closure, where no mark is still read.
  void ClearMarks() {
    for (size_t i = 0; i < visitGen_.size(); ++i) visitGen_[i] = seen_[i] = 0;
    generation_ = stepStamp_ = 0;
  }
  static uint32_t StampLimit() { return gPikeStampLimit < 0x7FFFFFFFu ? gPikeStampLimit : 0x7FFFFFFFu; }
  void NextGeneration() {
    if (generation_ >= StampLimit()) ClearMarks();
    ++generation_;
  }
  void NextStep() {
    if (stepStamp_ >= StampLimit()) ClearMarks();
    ++stepStamp_;
  }

  // Room in a list of captures for `threads` threads; it grows by doubling.
  bool Room(HookArray<int>* caps, size_t threads) {
    const size_t needed = threads * static_cast<size_t>(width_);
    if (needed <= caps->size()) return true;
    const size_t doubled = 2 * caps->size();
    const size_t least = 16 * static_cast<size_t>(width_);
    size_t size = needed > doubled ? needed : doubled;
    if (size < least) size = least;
    return caps->Resize(size);
  }

  // Follows every empty path from pc in priority order, with caps_ as the thread's captures.
  // Threads that reach a byte instruction join bytePc_; answers 1 when one reaches kMatch (the
  // rest of this position's threads are then cut), 0 otherwise, -1 when memory failed.
  int Closure(int pc, bool consumed, int pos, const Context& c) {
    stack_.Clear();
    int32_t at = pc;
    int32_t depth = 0;
    for (;;) {
      // The path from `at` goes on along each instruction's first exit, at once; the other exits
      // wait on the stack (above the restores of what the path has changed), as a depth-first
      // walk would push and pop them.
      for (bool follow = true; follow;) {
        follow = false;
        if (Dead(at, c)) break;
        const uint64_t bit = uint64_t{1} << (depth * 2 + (consumed ? 1 : 0));
        if (visitGen_[at] != generation_) {
          visitGen_[at] = generation_;
          visitMask_[at] = 0;
        }
        if (visitMask_[at] & bit) break;
        visitMask_[at] |= bit;
        const Inst& inst = program_->insts[at];
        switch (inst.kind) {
          case kInstByte:
            if (seenByte_(at)) break;
            if (memo_.size() > 0) seenMask_ |= uint64_t{1} << byteRank_[static_cast<size_t>(at)];
            if (dry_) break;
            if (!Room(&byteCaps_[current_], bytePc_.size() + 1) || !bytePc_.Push(at)) return -1;
            memcpy(&byteCaps_[current_][(bytePc_.size() - 1) * width_], caps_.data(),
                   width_ * sizeof(int));
            break;
          case kInstMatch:
            if (!consumed && rule_->notEmpty) break;
            if (dry_) return 1;
            memcpy(best_.data(), caps_.data(), width_ * sizeof(int));
            best_[1] = pos;
            return 1;
          case kInstSplit:
            if (!Dead(inst.out1, c) && !stack_.Push({inst.out1, depth, 0})) return -1;
            at = inst.out;
            follow = true;
            break;
          case kInstAssert:
            at = inst.out;
            follow = AssertHolds(*program_, inst, c);
            break;
          case kInstPush:
            if (depth + 1 > kMaxRecordDepth) return -1;
            ++depth;
            at = inst.out;
            follow = true;
            break;
          case kInstOpen: {
            const int slot = 2 * groups_ + 1 + inst.group;
            if (!stack_.Push({-slot - 1, 0, caps_[slot]})) return -1;
            caps_[slot] = pos;
            at = inst.out;
            follow = true;
            break;
          }
          case kInstKet: {
            const bool empty = depth > 0;
            if (empty) --depth;
            if (const int n = inst.group) {
              if (!stack_.Push({-2 * n - 1, 0, caps_[2 * n]}) ||
                  !stack_.Push({-2 * n - 2, 0, caps_[2 * n + 1]}) ||
                  !stack_.Push({-top_ - 1, 0, caps_[top_]})) {
                return -1;
              }
              caps_[2 * n] = caps_[2 * groups_ + 1 + n];
              caps_[2 * n + 1] = pos;
              if (caps_[top_] <= 2 * n) caps_[top_] = 2 * n + 2;
            }
            // The repeat's exits in priority order: the first is followed, the second waits.
            int32_t second = -1;
            if (inst.arg == kKetPlain || empty) {
              at = inst.out;
            } else if (inst.arg == kKetRepeat) {
              at = inst.out1;
              second = inst.out;
            } else {
              at = inst.out;
              second = inst.out1;
            }
            if (second >= 0 && !stack_.Push({second, depth, 0})) return -1;
            follow = true;
            break;
          }
        }
      }
      // The next waiting exit, after the restores above it.
      for (;;) {
        if (stack_.size() == 0) return 0;
        const Frame f = stack_.back();
        stack_.PopBack();
        if (f.pc >= 0) {
          at = f.pc;
          depth = f.depth;
          break;
        }
        caps_[-f.pc - 1] = f.value;
      }
    }
  }

  // A path that can neither take the byte at the position nor reach the end of the pattern
  // without a byte dies at its byte instruction: it is left out before its captures are made.
  bool Dead(int32_t pc, const Context& c) {
    if (!prune_) return false;
    const uint32_t first = firstOf_[pc];
    if ((first & kNullable) || (!c.atEnd && firstSets_[first].Has(c.next))) return false;
    pruned_ = true;
    return true;
  }

  // What a new start reaches in one context of a position (the byte before and the next byte,
  // away from the subject's ends): the byte instructions, as bits of their rank, when it reaches
  // no end of the pattern. Made for programs of at most 64 byte instructions, once the run has
  // gone gPikeMemoAfter positions.
  enum : uint8_t { kMemoUnknown, kMemoKnown, kMemoUnusable };
  struct StartMemo {
    uint64_t mask;
    uint8_t state;
  };

  void StartMemoInit() {
    if (program_->byteInsts > 64) return;
    const size_t insts = program_->insts.size();
    if (!byteRank_.Resize(insts) || !memo_.Resize(1024)) {
      memo_.Release();
      return;
    }
    int rank = 0;
    for (size_t i = 0; i < insts; ++i) {
      byteRank_[i] = static_cast<uint8_t>(program_->insts[i].kind == kInstByte ? rank++ : 0);
    }
    for (size_t i = 0; i < memo_.size(); ++i) memo_[i].state = kMemoUnknown;
  }

  // Follows a new start's closure at pos without taking its threads, in a generation of its own
  // (before the position's), into `entry`.
  void DryStart(int pos, const Context& c, StartMemo* entry) {
    NextGeneration();
    seenMask_ = 0;
    dry_ = true;
    for (int i = 0; i < width_; ++i) caps_[i] = -1;
    const int r = Closure(program_->start, false, pos, c);
    dry_ = false;
    entry->mask = seenMask_;
    entry->state = r == 0 ? kMemoKnown : kMemoUnusable;
  }

  // For every instruction, the bytes a path from it can take first (the zero-width tests taken to
  // hold) and whether a path from it reaches kInstMatch without a byte: a fixed point over the
  // program. False when it does not settle within a bound (then nothing is left out).
  bool MakeFirstSets() {
    const size_t n = program_->insts.size();
    HookArray<ByteSet> first;
    HookArray<uint8_t> nullable;
    if (!first.Resize(n) || !nullable.Resize(n)) return false;
    for (size_t i = 0; i < n; ++i) {
      memset(first[i].bits, 0, sizeof first[i].bits);
      nullable[i] = 0;
    }
    for (int pass = 0; pass < 64; ++pass) {
      bool changed = false;
      for (size_t i = 0; i < n; ++i) {
        const Inst& inst = program_->insts[i];
        ByteSet bytes;
        uint8_t empty = 0;
        auto from = [&](int32_t next) {
          for (int k = 0; k < 32; ++k) bytes.bits[k] |= first[static_cast<size_t>(next)].bits[k];
          empty |= nullable[static_cast<size_t>(next)];
        };
        memset(bytes.bits, 0, sizeof bytes.bits);
        switch (inst.kind) {
          case kInstByte: bytes = program_->sets[inst.set]; break;
          case kInstMatch: empty = 1; break;
          case kInstSplit: from(inst.out); from(inst.out1); break;
          case kInstAssert: case kInstPush: case kInstOpen: from(inst.out); break;
          case kInstKet:
            from(inst.out);
            if (inst.arg != kKetPlain) from(inst.out1);
            break;
        }
        if (empty != nullable[i] || memcmp(bytes.bits, first[i].bits, sizeof bytes.bits) != 0) {
          first[i] = bytes;
          nullable[i] = empty;
          changed = true;
        }
      }
      if (!changed) return KeepFirstSets(first, nullable);
    }
    return false;
  }

  // Keeps the first-byte sets as firstOf_ (an index into firstSets_, with kNullable) and each
  // different set once: the copies of a UTF-8 character's byte tree share theirs (UTF-8
  // `(\w+)\s+(\w+)ung`: 695 sets for 2,902 instructions).
  static constexpr uint32_t kNullable = 0x80000000u;
  bool KeepFirstSets(const HookArray<ByteSet>& first, const HookArray<uint8_t>& nullable) {
    const size_t n = first.size();
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    HookArray<int32_t> table;
    if (!firstOf_.Resize(n) || !table.Resize(size)) return false;
    for (size_t i = 0; i < size; ++i) table[i] = -1;
    firstSets_.Clear();
    for (size_t i = 0; i < n; ++i) {
      uint32_t h = 2166136261u;
      for (const uint8_t b : first[i].bits) h = (h ^ b) * 16777619u;
      size_t slot = (h ^ (h >> 15)) & (size - 1);
      for (; table[slot] >= 0; slot = (slot + 1) & (size - 1)) {
        const ByteSet& kept = firstSets_[static_cast<size_t>(table[slot])];
        if (memcmp(kept.bits, first[i].bits, sizeof kept.bits) == 0) break;
      }
      if (table[slot] < 0) {
        if (!firstSets_.Push(first[i])) return false;
        table[slot] = static_cast<int32_t>(firstSets_.size() - 1);
      }
      firstOf_[i] = static_cast<uint32_t>(table[slot]) | (nullable[i] ? kNullable : 0);
    }
    return true;
  }

  // A byte instruction joins a position's list once, at its first (highest-priority) arrival.
  bool seenByte_(int pc) {
    if (seen_[pc] == byteStamp()) return true;
    seen_[pc] = byteStamp();
    return false;
  }
  uint32_t byteStamp() const { return 0x80000000u | generation_; }

 public:
  // Kept across searches: a PikeKept's, which serves one program.
  void SetKept() { kept_ = true; }

  // The memory its lists hold: they grow with the threads of a run.
  size_t ListBytes() const {
    return kernel_.capacity() * sizeof(Thread) + bytePc_.capacity() * sizeof(int32_t) +
           (byteCaps_[0].capacity() + byteCaps_[1].capacity() +
            caps_.capacity() + best_.capacity()) * sizeof(int) +
           stack_.capacity() * sizeof(Frame) + byteRank_.capacity() +
           memo_.capacity() * sizeof(StartMemo);
  }
  // With the tables of the program, which grow with the program alone.
  size_t Bytes() const {
    return ListBytes() + visitGen_.capacity() * sizeof(uint32_t) +
           visitMask_.capacity() * sizeof(uint64_t) + seen_.capacity() * sizeof(uint32_t) +
           firstOf_.capacity() * sizeof(uint32_t) + firstSets_.capacity() * sizeof(ByteSet);
  }
  void ReleaseLists() {
    kernel_.Release();
    bytePc_.Release();
    byteCaps_[0].Release();
    byteCaps_[1].Release();
    caps_.Release();
    best_.Release();
    stack_.Release();
    byteRank_.Release();
    memo_.Release();
  }

 private:
  const Program* program_ = nullptr;
  const StartRule* rule_ = nullptr;
  const uint8_t* subject_ = nullptr;
  int length_ = 0;
  int groups_ = 0;
  int width_ = 0;
  int top_ = 0;
  uint32_t generation_ = 0;
  uint32_t stepStamp_ = 0;
  bool dry_ = false;
  bool kept_ = false;
  const Program* tablesFor_ = nullptr;  // the program the marks and first-byte sets are for
  bool pruneReady_ = false;  // firstOf_ and firstSets_ made for the program
  bool prune_ = false;       // paths are left out by their first bytes in this run
  bool pruned_ = false;      // some were, at this position
  HookArray<uint32_t> firstOf_;
  HookArray<ByteSet> firstSets_;
  uint64_t seenMask_ = 0;  // with the memo: the byte instructions taken at this position
  HookArray<uint8_t> byteRank_;
  HookArray<StartMemo> memo_;
  HookArray<Thread> kernel_;  // the threads at a position, before their closures
  HookArray<int32_t> bytePc_;  // the threads at a byte instruction, in priority order
  HookArray<int> byteCaps_[2];  // their captures: byteCaps_[current_] at this position
  int current_ = 0;
  HookArray<int> caps_, best_;
  HookArray<uint32_t> visitGen_;
  HookArray<uint64_t> visitMask_;
  HookArray<uint32_t> seen_;
  HookArray<Frame> stack_;
};

// The reverse scan: where the match that ends at matchEnd starts. The forward DFA has shown that
// the backtracker's match starts at the first candidate s0 with any match at all and ends at
// matchEnd, and that no candidate before `from` has one; so s0 is the smallest candidate s >= from
// from which some path of the program reaches kMatch at matchEnd. That is a question of
// membership alone: priorities do not matter, and kInstPush, kInstOpen and kInstKet are empty
// moves. The scan goes back from matchEnd and keeps, at each position p, the instructions from
// which a path standing at p reaches kMatch at matchEnd (following the edges backwards: an empty
// edge within p, its zero-width test judged with p's context exactly as the forward matchers
// judge it; a byte edge from p - 1 when the byte at p - 1 is in its set), and notes every
// candidate p at which the program's entry is among them.
//
// Why the empty-iteration rule (a group's closing opcode with record count above zero only
// exits) can be left out: it only removes edges, so every pair (s, e) the rule allows, the edges
// without it allow too; and a shortest path of the edges without the rule obeys it. For in a
// shortest path no (instruction, position) pair comes twice (a cycle of empty moves at one
// position could be cut out, as edges without the rule read only the position). A count above zero
// at a group's kInstKet means the record it takes, made by the kInstPush of the branch the
// iteration entered (groups nest, and every group's records are taken by its own closing opcode),
// was made at this position. That kInstPush is reached only from its group's entry (the group's
// kInstOpen or first kInstSplit, made for that group alone, never shared by Cons) through empty
// moves without tests, so the entry stood at this position earlier in the path; and the edge the
// rule forbids (out1, one more iteration) goes to that entry: a cycle, which a shortest path has
// not. Counted repeats are spelled out as copies whose closing opcodes are kKetPlain, so only an
// unbounded tail loops, and exiting it is always an edge. Hence the pairs are the same.
class ReverseScan {
 public:
  // The smallest allowed start s with from <= s <= matchEnd that reaches kMatch at matchEnd, -1
  // when there is none, kAutomatonDeclined when memory failed.
  int Run(const Program& program, const StartRule& rule, const uint8_t* subject, int length,
          int from, int matchEnd) {
    if (!ready_) {
      if (!Init(program)) {
        Release();
        return kAutomatonDeclined;
      }
      ready_ = kept_;  // a kept scan serves one program
    }
    seeds_.Clear();
    for (size_t i = 0; i < matchPcs_.size(); ++i) {
      if (!seeds_.Push(matchPcs_[i])) return kAutomatonDeclined;
    }
    tooWide_ = false;
    Candidates candidates{rule, program, subject, length, matchEnd};
    uint32_t state = kNoState;  // the cached state that holds the seeds, or kNoState
    for (int p = matchEnd;; --p) {
      const bool last = p <= from;
      // Away from the subject's ends a position's context is the next byte's class (the state's)
      // and the byte before's (the transition's), so the step can be cached.
      const bool cached = !last && p > 0 && p < length - 1;
      bool startLive = false;
      if (cached && state == kNoState) {
        // The seeds (sorted) become a state, so that this step is cached too; at matchEnd the
        // seeds are the program's kMatch instructions, whose state is kept by the next class.
        const uint8_t nextClass = classOf_[subject[p]];
        const bool atEnd = p == matchEnd;
        if (atEnd) state = endState_[nextClass];
        if (state == kNoState) {
          bool emptied = false;
          state = FindState(nextClass, &emptied);
          if (state == kNoState) return kAutomatonDeclined;
          if (atEnd) endState_[nextClass] = state;
        }
      }
      if (cached) {
        const int32_t t = transitions_[state * classes_ + classOf_[subject[p - 1]]];
        if (t >= 0) {
          state = static_cast<uint32_t>(t) >> 1;
          if (t & 1) candidates.Note(p);
          if (states_[state].count == 0) break;
          continue;
        }
      }
      if (state != kNoState) {
        const RState& known = states_[state];
        if (!seeds_.Resize(known.count)) return kAutomatonDeclined;
        memcpy(seeds_.data(), &kernels_[known.first], known.count * sizeof(int32_t));
      }
      const Context c = ContextAt(program, subject, length, p);
      bool stepped;
      if (cached) {
        BuildTimer timer;  // a step the scan keeps
        stepped = Step(program, c, last ? -1 : subject[p - 1], &startLive);
      } else {
        stepped = Step(program, c, last ? -1 : subject[p - 1], &startLive);
      }
      if (!stepped) return tooWide_ ? kReverseTooWide : kAutomatonDeclined;
      if (startLive) candidates.Note(p);
      if (last) break;
      if (cached) {
        const uint32_t source = state;
        bool emptied = false;
        const uint32_t target = FindState(classOf_[subject[p - 1]], &emptied);
        if (target == kNoState) return kAutomatonDeclined;
        if (source != kNoState && !emptied) {
          transitions_[source * classes_ + classOf_[subject[p - 1]]] =
              static_cast<int32_t>(target << 1 | (startLive ? 1u : 0u));
        }
        state = target;
      } else {
        state = kNoState;
      }
      if (seeds_.size() == 0) break;
    }
    return candidates.Best();
  }

  void SetKept() { kept_ = true; }

  size_t Bytes() const {
    return (emptyFirst_.capacity() + emptyPreds_.capacity() + byteFirst_.capacity() +
            bytePreds_.capacity() + matchPcs_.capacity() + seeds_.capacity() + live_.capacity() + stack_.capacity()) *
               sizeof(int32_t) + mark_.capacity() * sizeof(uint32_t);
  }

 private:
  // NotEmpty: a start at matchEnd would have an empty match, which does not count.
  static bool Allows(const StartRule& rule, const Program& program, const uint8_t* subject,
                     int length, int p, int matchEnd) {
    if (rule.notEmpty && p == matchEnd) return false;
    return rule.Allows(p, ContextAt(program, subject, length, p));
  }

  // The positions where the program's entry is live, as the scan meets them (each below the one
  // before), and the smallest of them the search allows. Whether the search allows one is asked
  // only when the list is full and at the end, from the smallest up, so that in the usual case
  // one position is asked about instead of every one.
  class Candidates {
   public:
    Candidates(const StartRule& rule, const Program& program, const uint8_t* subject, int length,
               int matchEnd)
        : rule_(rule), program_(program), subject_(subject), length_(length), matchEnd_(matchEnd) {}

    void Note(int p) {
      if (count_ == kHeld) Settle();
      held_[count_++] = p;
    }

    // The smallest allowed position noted, or -1.
    int Best() {
      Settle();
      return best_;
    }

   private:
    // Every position held is below every one settled before: the smallest allowed one among
    // them, if any, is the best so far.
    void Settle() {
      for (int k = count_ - 1; k >= 0; --k) {
        if (Allows(rule_, program_, subject_, length_, held_[k], matchEnd_)) {
          best_ = held_[k];
          break;
        }
      }
      count_ = 0;
    }

    static constexpr int kHeld = 64;
    const StartRule& rule_;
    const Program& program_;
    const uint8_t* subject_;
    int length_;
    int matchEnd_;
    int best_ = -1;
    int count_ = 0;
    int held_[kHeld];
  };

  // One position p (context c): from seeds_, the byte instructions at p that lead to kMatch at
  // matchEnd (or kMatch itself at matchEnd), the instructions at p that do so, through the empty
  // edges backwards; *startLive when the program's entry is among them. Then, when `before` is a
  // byte (the one at p - 1), seeds_ becomes the byte instructions at p - 1 that take it and lead to
  // one of them, in the order of the instructions. False when memory failed.
  bool Step(const Program& program, const Context& c, int before, bool* startLive) {
    const auto& insts = program.insts;
    NextGeneration();
    live_.Clear();
    stack_.Clear();
    for (size_t i = 0; i < seeds_.size(); ++i) {
      const int32_t pc = seeds_[i];
      if (mark_[pc] == generation_) continue;
      mark_[pc] = generation_;
      if (!stack_.Push(pc)) return false;
    }
    while (stack_.size() > 0) {
      const int32_t pc = stack_.back();
      stack_.PopBack();
      if (live_.size() == kMaxReverseWidth) {
        tooWide_ = true;
        return false;
      }
      if (!live_.Push(pc)) return false;
      for (int32_t k = emptyFirst_[pc]; k < emptyFirst_[pc + 1]; ++k) {
        const int32_t at = emptyPreds_[k];
        if (mark_[at] == generation_) continue;
        const Inst& inst = insts[at];
        if (inst.kind == kInstAssert && !AssertHolds(program, inst, c)) continue;
        mark_[at] = generation_;
        if (!stack_.Push(at)) return false;
      }
    }
    *startLive = mark_[program.start] == generation_;
    if (before < 0) return true;
    // From the byte edges into them, sorted, so that equal sets are equal lists.
    const uint8_t byte = static_cast<uint8_t>(before);
    seeds_.Clear();
    NextGeneration();
    for (size_t i = 0; i < live_.size(); ++i) {
      const int32_t pc = live_[i];
      for (int32_t k = byteFirst_[pc]; k < byteFirst_[pc + 1]; ++k) {
        const int32_t at = bytePreds_[k];
        if (mark_[at] == generation_) continue;
        if (!program.sets[insts[at].set].Has(byte)) continue;
        mark_[at] = generation_;
        if (!seeds_.Push(at)) return false;
      }
    }
    SortSeeds();
    return true;
  }

  // Insertion sort: the lists are short (at most kMaxReverseWidth).
  void SortSeeds() {
    for (size_t i = 1; i < seeds_.size(); ++i) {
      const int32_t pc = seeds_[i];
      size_t j = i;
      for (; j > 0 && seeds_[j - 1] > pc; --j) seeds_[j] = seeds_[j - 1];
      seeds_[j] = pc;
    }
  }

  // ---- The cache of steps ----------------------------------------------------------------------
  // A state: the seeds at a position and the class of the byte there; its transitions, by the
  // class of the byte before, give the next state and whether the program's entry was live.
  struct RState {
    uint32_t first;  // in kernels_
    uint32_t count;
    uint32_t hash;
    uint32_t nextClass;
  };
  static constexpr uint32_t kNoState = 0xFFFFFFFF;

 public:
  // The memory its cached steps hold, and their release (the cache's budget over all entries).
  size_t StateBytes() const {
    return states_.capacity() * sizeof(RState) +
           (kernels_.capacity() + transitions_.capacity() + table_.capacity()) * sizeof(int32_t);
  }

  void ReleaseStates() {
    ForgetEndStates();
    states_.Release();
    kernels_.Release();
    transitions_.Release();
    table_.Release();
  }

 private:
  bool ClearStates() {
    ForgetEndStates();
    states_.Clear();
    kernels_.Clear();
    transitions_.Clear();
    if (table_.size() == 0 && !table_.Resize(64)) return false;
    for (size_t i = 0; i < table_.size(); ++i) table_[i] = -1;
    return true;
  }

  // The state (nextClass, seeds_), made when new; kNoState when memory failed. A cache grown past
  // its budget (a quarter of the DFA's) is emptied first (*emptied).
  uint32_t FindState(uint32_t nextClass, bool* emptied) {
    if (table_.size() == 0 && !ClearStates()) return kNoState;
    uint32_t h = 2166136261u ^ nextClass;
    for (size_t i = 0; i < seeds_.size(); ++i) h = (h ^ static_cast<uint32_t>(seeds_[i])) * 16777619u;
    size_t mask = table_.size() - 1;
    size_t slot = h & mask;
    for (; table_[slot] >= 0; slot = (slot + 1) & mask) {
      const RState& s = states_[static_cast<size_t>(table_[slot])];
      if (s.hash == h && s.nextClass == nextClass && s.count == seeds_.size() &&
          (s.count == 0 ||
           memcmp(&kernels_[s.first], seeds_.data(), s.count * sizeof(int32_t)) == 0)) {
        return static_cast<uint32_t>(table_[slot]);
      }
    }
    const size_t held = states_.size() * sizeof(RState) +
                        (kernels_.size() + transitions_.size()) * sizeof(int32_t);
    if (held + classes_ * sizeof(int32_t) > gAutomatonStateBudget / 4) {
      if (!ClearStates()) return kNoState;
      *emptied = true;
      mask = table_.size() - 1;
      slot = h & mask;
    }
    if (2 * (states_.size() + 1) > table_.size()) {
      const size_t size = table_.size() * 2;
      if (!table_.Resize(size)) return kNoState;
      for (size_t i = 0; i < size; ++i) table_[i] = -1;
      for (size_t i = 0; i < states_.size(); ++i) {
        size_t at = states_[i].hash & (size - 1);
        while (table_[at] >= 0) at = (at + 1) & (size - 1);
        table_[at] = static_cast<int32_t>(i);
      }
      mask = size - 1;
      for (slot = h & mask; table_[slot] >= 0; slot = (slot + 1) & mask) {
      }
    }
    // The state's parts first and the state last, so that memory refused half way leaves no
    // state without its kernel or its row of transitions.
    const RState made{static_cast<uint32_t>(kernels_.size()), static_cast<uint32_t>(seeds_.size()),
                      h, nextClass};
    if (!Room(&kernels_, kernels_.size() + seeds_.size())) return kNoState;
    const size_t row = transitions_.size();
    if (!Room(&transitions_, row + classes_) || !transitions_.Resize(row + classes_)) {
      return kNoState;
    }
    if (!states_.Push(made)) {
      transitions_.Resize(row);
      return kNoState;
    }
    for (size_t i = 0; i < seeds_.size(); ++i) kernels_.Push(seeds_[i]);
    for (size_t i = row; i < transitions_.size(); ++i) transitions_[i] = -1;
    const uint32_t index = static_cast<uint32_t>(states_.size() - 1);
    table_[slot] = static_cast<int32_t>(index);
    return index;
  }

  // Capacity for `needed` records, doubled as it grows.
  static bool Room(HookArray<int32_t>* array, size_t needed) {
    if (needed <= array->capacity()) return true;
    const size_t doubled = 2 * array->capacity();
    return array->Reserve(needed > doubled ? needed : doubled);
  }

  void NextGeneration() {
    if (++generation_ == 0) {
      for (size_t i = 0; i < mark_.size(); ++i) mark_[i] = 0;
      generation_ = 1;
    }
  }

  void ForgetEndStates() {
    for (uint32_t& state : endState_) state = kNoState;
  }

  void Release() {
    ForgetEndStates();
    emptyFirst_.Release();
    emptyPreds_.Release();
    byteFirst_.Release();
    bytePreds_.Release();
    matchPcs_.Release();
    mark_.Release();
    states_.Release();
    kernels_.Release();
    transitions_.Release();
    table_.Release();
    ready_ = false;
  }

  // The program's edges backwards, by target: the empty edges and the byte edges apart.
  bool Init(const Program& program) {
    const size_t n = program.insts.size();
    if (!emptyFirst_.Resize(n + 1) || !byteFirst_.Resize(n + 1) || !mark_.Resize(n)) return false;
    for (size_t i = 0; i <= n; ++i) emptyFirst_[i] = byteFirst_[i] = 0;
    for (size_t i = 0; i < n; ++i) mark_[i] = 0;
    generation_ = 0;
    matchPcs_.Clear();
    // Two passes: count the edges into each target, then place them.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < n; ++i) {
        const Inst& inst = program.insts[i];
        const int32_t from = static_cast<int32_t>(i);
        auto edge = [&](HookArray<int32_t>& first, HookArray<int32_t>& preds, int32_t to) {
          if (pass == 0) {
            ++first[static_cast<size_t>(to) + 1];
          } else {
            preds[static_cast<size_t>(first[static_cast<size_t>(to)]++)] = from;
          }
        };
        switch (inst.kind) {
          case kInstByte: edge(byteFirst_, bytePreds_, inst.out); break;
          case kInstSplit:
            edge(emptyFirst_, emptyPreds_, inst.out);
            edge(emptyFirst_, emptyPreds_, inst.out1);
            break;
          case kInstAssert: case kInstPush: case kInstOpen:
            edge(emptyFirst_, emptyPreds_, inst.out);
            break;
          case kInstKet:
            edge(emptyFirst_, emptyPreds_, inst.out);
            if (inst.arg != kKetPlain) edge(emptyFirst_, emptyPreds_, inst.out1);
            break;
          case kInstMatch:
            if (pass == 0 && !matchPcs_.Push(from)) return false;
            break;
        }
      }
      if (pass == 0) {
        for (size_t i = 0; i < n; ++i) {
          emptyFirst_[i + 1] += emptyFirst_[i];
          byteFirst_[i + 1] += byteFirst_[i];
        }
        if (!emptyPreds_.Resize(static_cast<size_t>(emptyFirst_[n])) ||
            !bytePreds_.Resize(static_cast<size_t>(byteFirst_[n]))) {
          return false;
        }
      }
    }
    // The second pass moved each first entry to the next target's: move them back.
    for (size_t i = n; i > 0; --i) {
      emptyFirst_[i] = emptyFirst_[i - 1];
      byteFirst_[i] = byteFirst_[i - 1];
    }
    emptyFirst_[0] = byteFirst_[0] = 0;
    return MakeClasses(program);
  }

  // The classes of the cached steps: runs of bytes that every set treats alike.
  bool MakeClasses(const Program& program) {
    // The word and line-end bytes too: a cached step reads them from the classes alone.
    uint8_t edges[32] = {};
    for (size_t i = 0; i < program.sets.size() + 2; ++i) {
      const ByteSet& set = i < program.sets.size()       ? program.sets[i]
                           : i == program.sets.size() ? program.word
                                                      : program.lineEnd;
      uint8_t carry = 0;
      for (int k = 0; k < 32; ++k) {
        const uint8_t bits = set.bits[k];
        edges[k] |= static_cast<uint8_t>(bits ^ ((bits << 1) | carry));
        carry = bits >> 7;
      }
    }
    int classes = 0;
    for (int c = 0; c < 256; ++c) {
      if (c > 0 && ((edges[c >> 3] >> (c & 7)) & 1)) ++classes;
      classOf_[c] = static_cast<uint8_t>(classes);
    }
    ++classes;
    classes_ = static_cast<size_t>(classes);
    return ClearStates();
  }

  bool kept_ = false;
  bool ready_ = false;
  bool tooWide_ = false;  // the last Step met more than kMaxReverseWidth instructions
  uint32_t generation_ = 0;
  HookArray<int32_t> emptyFirst_, emptyPreds_, byteFirst_, bytePreds_;
  HookArray<int32_t> matchPcs_;
  uint8_t classOf_[256];
  size_t classes_ = 0;
  uint32_t endState_[256];  // by the class of the byte at matchEnd: the kMatch seeds' state
  HookArray<RState> states_;
  HookArray<int32_t> kernels_, transitions_, table_;
  HookArray<int32_t> seeds_, live_, stack_;
  HookArray<uint32_t> mark_;
};

}  // namespace

struct PikeKept {
  PikeVm vm;
  ReverseScan reverse;
};

PikeKept* NewPikeKept() {
  void* block = malloc(sizeof(PikeKept));
  if (!block) return nullptr;
  PikeKept* kept = new (block) PikeKept;
  kept->vm.SetKept();
  kept->reverse.SetKept();
  return kept;
}

void DeletePikeKept(PikeKept* kept) {
  if (!kept) return;
  kept->~PikeKept();
  free(kept);
}

size_t PikeKeptBytes(const PikeKept* kept) {
  return kept ? kept->vm.Bytes() + kept->reverse.Bytes() : 0;
}

size_t PikeKeptListBytes(const PikeKept* kept) { return kept ? kept->vm.ListBytes() : 0; }

void PikeKeptReleaseLists(PikeKept* kept) {
  if (kept) kept->vm.ReleaseLists();
}

size_t PikeKeptStateBytes(const PikeKept* kept) { return kept ? kept->reverse.StateBytes() : 0; }

void PikeKeptReleaseStates(PikeKept* kept) {
  if (kept) kept->reverse.ReleaseStates();
}

int PikeMatch(const Program& program, const StartRule& rule, const uint8_t* subject, int length,
              int from, int matchEnd, int* pairs, int* pairTop, PikeKept* kept) {
  if (kept) return kept->vm.Run(program, rule, subject, length, from, matchEnd, pairs, pairTop);
  PikeVm vm;
  return vm.Run(program, rule, subject, length, from, matchEnd, pairs, pairTop);
}

int ReverseStart(const Program& program, const StartRule& rule, const uint8_t* subject,
                 int length, int from, int matchEnd, PikeKept* kept) {
  if (kept) return kept->reverse.Run(program, rule, subject, length, from, matchEnd);
  ReverseScan scan;
  return scan.Run(program, rule, subject, length, from, matchEnd);
}

}  // namespace vre
