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

namespace {

// A step of the depth-first closure: an instruction to visit, or a capture entry to restore.
struct Frame {
  int32_t pc;      // >= 0: visit; < 0: restore entry -pc - 1 to `value`
  int32_t depth;   // record count (visit)
  int32_t value;   // restore
};

class PikeVm {
 public:
  static constexpr size_t kListBudget = size_t{4} << 20;

  // One run. Kept across searches (PikeKept), it keeps only its lists' memory: every mark and
  // memo begins afresh here.
  int Run(const Program& program, const StartRule& rule, const uint8_t* subject, int length,
          int from, int matchEnd, int* pairs, int* pairTop) {
    program_ = &program;
    rule_ = &rule;
    subject_ = subject;
    length_ = length;
    groups_ = program.groupCount;
    width_ = 3 * groups_ + 3;
    top_ = 3 * groups_ + 2;
    generation_ = 0;
    stepStamp_ = 0;
    dry_ = false;
    seenMask_ = 0;
    memo_.Clear();
    kernelPc_.Clear();
    // A kept Pike VM serves one program: its first-byte sets are made once.
    if (kept_ && !pruneReady_) pruneReady_ = MakeFirstSets();
    prune_ = kept_ && pruneReady_;
    const size_t insts = program_->insts.size();
    const size_t threads = static_cast<size_t>(program_->byteInsts) + 1;
    // Three lists of threads with their captures: a large program with many groups is left to
    // the backtracker rather than take memory far beyond the DFA's budget.
    if (threads * static_cast<size_t>(width_) * sizeof(int) * 3 > kListBudget) {
      return kAutomatonDeclined;
    }
    if (!kernelPc_.Reserve(threads) || !nextPc_.Reserve(threads) || !bytePc_.Reserve(threads) ||
        !kernelCaps_.Resize(threads * width_) || !nextCaps_.Resize(threads * width_) ||
        !byteCaps_.Resize(threads * width_) || !caps_.Resize(width_) || !best_.Resize(width_) ||
        !visitGen_.Resize(insts) || !visitMask_.Resize(insts) || !seen_.Resize(insts)) {
      return kAutomatonDeclined;
    }
    for (size_t i = 0; i < insts; ++i) visitGen_[i] = seen_[i] = 0;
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
      ++generation_;
      bytePc_.Clear();
      pruned_ = false;
      seenMask_ = 0;
      bool cut = false;
      for (size_t k = 0; k < kernelPc_.size() && !cut; ++k) {
        memcpy(caps_.data(), &kernelCaps_[k * width_], width_ * sizeof(int));
        const int r = Closure(kernelPc_[k], true, pos, c);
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
      nextPc_.Clear();
      ++stepStamp_;
      for (size_t t = 0; t < bytePc_.size(); ++t) {
        const Inst& inst = program_->insts[bytePc_[t]];
        if (!program_->sets[inst.set].Has(byte)) continue;
        if (seen_[inst.out] == stepStamp_) continue;
        seen_[inst.out] = stepStamp_;
        memcpy(&nextCaps_[nextPc_.size() * width_], &byteCaps_[t * width_], width_ * sizeof(int));
        nextPc_.Push(inst.out);
      }
      Swap();
    }
    if (!matched || matchedAt != matchEnd) return 0;
    for (int i = 0; i < 2 * (groups_ + 1); ++i) pairs[i] = best_[i];
    *pairTop = best_[top_];
    return 1;
  }

 private:
  void Swap() {
    kernelPc_.Clear();
    for (size_t i = 0; i < nextPc_.size(); ++i) kernelPc_.Push(nextPc_[i]);
    memcpy(kernelCaps_.data(), nextCaps_.data(), nextPc_.size() * width_ * sizeof(int));
  }

  // Follows every empty path from pc in priority order, with caps_ as the thread's captures.
  // Threads that reach a byte instruction join bytePc_; answers 1 when one reaches kMatch (the
  // rest of this position's threads are then cut), 0 otherwise, -1 when memory failed.
  int Closure(int pc, bool consumed, int pos, const Context& c) {
    stack_.Clear();
    if (!stack_.Push({pc, 0, 0})) return -1;
    while (stack_.size() > 0) {
      const Frame f = stack_.back();
      stack_.PopBack();
      if (f.pc < 0) {
        caps_[-f.pc - 1] = f.value;
        continue;
      }
      // A path that can neither take the byte at pos nor reach the end of the pattern without a
      // byte dies at its byte instruction: it is left out here, before its captures are made.
      if (prune_ && !nullable_[f.pc] && (c.atEnd || !first_[f.pc].Has(c.next))) {
        pruned_ = true;
        continue;
      }
      const uint64_t bit = uint64_t{1} << (f.depth * 2 + (consumed ? 1 : 0));
      if (visitGen_[f.pc] != generation_) {
        visitGen_[f.pc] = generation_;
        visitMask_[f.pc] = 0;
      }
      if (visitMask_[f.pc] & bit) continue;
      visitMask_[f.pc] |= bit;
      const Inst& inst = program_->insts[f.pc];
      bool ok = true;
      switch (inst.kind) {
        case kInstByte:
          if (seenByte_(f.pc)) break;
          if (memo_.size() > 0) seenMask_ |= uint64_t{1} << byteRank_[static_cast<size_t>(f.pc)];
          if (dry_) break;
          memcpy(&byteCaps_[bytePc_.size() * width_], caps_.data(), width_ * sizeof(int));
          bytePc_.Push(f.pc);
          break;
        case kInstMatch:
          if (!consumed && rule_->notEmpty) break;
          if (dry_) return 1;
          memcpy(best_.data(), caps_.data(), width_ * sizeof(int));
          best_[1] = pos;
          return 1;
        case kInstSplit:
          ok = stack_.Push({inst.out1, f.depth, 0}) && stack_.Push({inst.out, f.depth, 0});
          break;
        case kInstAssert:
          if (AssertHolds(*program_, inst, c)) ok = stack_.Push({inst.out, f.depth, 0});
          break;
        case kInstPush:
          if (f.depth + 1 > kMaxRecordDepth) return -1;
          ok = stack_.Push({inst.out, f.depth + 1, 0});
          break;
        case kInstOpen: {
          const int slot = 2 * groups_ + 1 + inst.group;
          ok = stack_.Push({-slot - 1, 0, caps_[slot]});
          caps_[slot] = pos;
          ok = ok && stack_.Push({inst.out, f.depth, 0});
          break;
        }
        case kInstKet: {
          const bool empty = f.depth > 0;
          const int depth = empty ? f.depth - 1 : 0;
          if (const int n = inst.group) {
            ok = stack_.Push({-2 * n - 1, 0, caps_[2 * n]}) &&
                 stack_.Push({-2 * n - 2, 0, caps_[2 * n + 1]}) &&
                 stack_.Push({-top_ - 1, 0, caps_[top_]});
            caps_[2 * n] = caps_[2 * groups_ + 1 + n];
            caps_[2 * n + 1] = pos;
            if (caps_[top_] <= 2 * n) caps_[top_] = 2 * n + 2;
          }
          if (inst.arg == kKetPlain || empty) {
            ok = ok && stack_.Push({inst.out, depth, 0});
          } else if (inst.arg == kKetRepeat) {
            ok = ok && stack_.Push({inst.out, depth, 0}) && stack_.Push({inst.out1, depth, 0});
          } else {
            ok = ok && stack_.Push({inst.out1, depth, 0}) && stack_.Push({inst.out, depth, 0});
          }
          break;
        }
      }
      if (!ok) return -1;
    }
    return 0;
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
    ++generation_;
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
    if (!first_.Resize(n) || !nullable_.Resize(n)) return false;
    for (size_t i = 0; i < n; ++i) {
      memset(first_[i].bits, 0, sizeof first_[i].bits);
      nullable_[i] = 0;
    }
    for (int pass = 0; pass < 64; ++pass) {
      bool changed = false;
      for (size_t i = 0; i < n; ++i) {
        const Inst& inst = program_->insts[i];
        ByteSet bytes;
        uint8_t empty = 0;
        auto from = [&](int32_t next) {
          for (int k = 0; k < 32; ++k) bytes.bits[k] |= first_[static_cast<size_t>(next)].bits[k];
          empty |= nullable_[static_cast<size_t>(next)];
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
        if (empty != nullable_[i] || memcmp(bytes.bits, first_[i].bits, sizeof bytes.bits) != 0) {
          first_[i] = bytes;
          nullable_[i] = empty;
          changed = true;
        }
      }
      if (!changed) return true;
    }
    return false;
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

  // The memory its lists hold.
  size_t Bytes() const {
    return (kernelPc_.capacity() + nextPc_.capacity() + bytePc_.capacity()) * sizeof(int32_t) +
           (kernelCaps_.capacity() + nextCaps_.capacity() + byteCaps_.capacity() +
            caps_.capacity() + best_.capacity()) * sizeof(int) +
           visitGen_.capacity() * sizeof(uint32_t) + visitMask_.capacity() * sizeof(uint64_t) +
           seen_.capacity() * sizeof(uint32_t) + stack_.capacity() * sizeof(Frame) +
           byteRank_.capacity() + memo_.capacity() * sizeof(StartMemo) +
           first_.capacity() * sizeof(ByteSet) + nullable_.capacity();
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
  bool pruneReady_ = false;  // first_ and nullable_ made for the program
  bool prune_ = false;       // paths are left out by their first bytes in this run
  bool pruned_ = false;      // some were, at this position
  HookArray<ByteSet> first_;
  HookArray<uint8_t> nullable_;
  uint64_t seenMask_ = 0;  // with the memo: the byte instructions taken at this position
  HookArray<uint8_t> byteRank_;
  HookArray<StartMemo> memo_;
  HookArray<int32_t> kernelPc_, nextPc_, bytePc_;
  HookArray<int> kernelCaps_, nextCaps_, byteCaps_, caps_, best_;
  HookArray<uint32_t> visitGen_;
  HookArray<uint64_t> visitMask_;
  HookArray<uint32_t> seen_;
  HookArray<Frame> stack_;
};

}  // namespace

struct PikeKept {
  PikeVm vm;
};

PikeKept* NewPikeKept() {
  void* block = malloc(sizeof(PikeKept));
  if (!block) return nullptr;
  PikeKept* kept = new (block) PikeKept;
  kept->vm.SetKept();
  return kept;
}

void DeletePikeKept(PikeKept* kept) {
  if (!kept) return;
  kept->~PikeKept();
  free(kept);
}

size_t PikeKeptBytes(const PikeKept* kept) { return kept ? kept->vm.Bytes() : 0; }

int PikeMatch(const Program& program, const StartRule& rule, const uint8_t* subject, int length,
              int from, int matchEnd, int* pairs, int* pairTop, PikeKept* kept) {
  if (kept) return kept->vm.Run(program, rule, subject, length, from, matchEnd, pairs, pairTop);
  PikeVm vm;
  return vm.Run(program, rule, subject, length, from, matchEnd, pairs, pairTop);
}

}  // namespace vre
