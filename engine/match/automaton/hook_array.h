// A growable array of trivially copyable records whose memory comes from the allocation hooks.
// Growth reports failure instead of throwing: the automaton then declines the search and the
// backtracker answers it. A block goes back to the release hook that was installed with the one
// that gave it, so an array kept across calls (automaton_cache.h) can be released after a caller
// has installed hooks of its own.
#ifndef VUSK_ENGINE_MATCH_AUTOMATON_HOOK_ARRAY_H
#define VUSK_ENGINE_MATCH_AUTOMATON_HOOK_ARRAY_H

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "vre.h"

namespace vre {

template <typename T>
class HookArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  HookArray() = default;
  HookArray(const HookArray&) = delete;
  HookArray& operator=(const HookArray&) = delete;
  ~HookArray() { Release(); }

  bool Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > static_cast<size_t>(-1) / sizeof(T)) return false;
    void (*const release)(void*) = vre_free;
    T* grown = static_cast<T*>(vre_malloc(capacity * sizeof(T)));
    if (!grown) return false;
    if (size_) memcpy(grown, data_, size_ * sizeof(T));
    if (data_) release_(data_);
    data_ = grown;
    release_ = release;
    capacity_ = capacity;
    return true;
  }
  // Sets the size to `size` (growing the capacity when needed); new records are not cleared.
  bool Resize(size_t size) {
    if (!Reserve(size)) return false;
    size_ = size;
    return true;
  }
  bool Push(const T& value) {
    if (size_ == capacity_ && !Reserve(capacity_ < 16 ? 16 : capacity_ * 2)) return false;
    data_[size_++] = value;
    return true;
  }
  void Clear() { size_ = 0; }
  void Release() {
    if (data_) release_(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  // Takes the records of `other`, which is left empty; its own are released.
  void Adopt(HookArray* other) {
    Release();
    data_ = other->data_;
    size_ = other->size_;
    capacity_ = other->capacity_;
    release_ = other->release_;
    other->data_ = nullptr;
    other->size_ = other->capacity_ = 0;
  }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  void PopBack() { --size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  void (*release_)(void*) = nullptr;  // for data_
};

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_AUTOMATON_HOOK_ARRAY_H
