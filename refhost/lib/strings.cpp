// Host strings: reference-counted records in the layout the plug-in reads, with an encoding tag.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host_state.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vusk::refhost {

void RetireMemory(void* block, size_t size) {
  std::memset(block, 0xDD, size);
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(block, size);
#endif
}

void ReviveMemory(void* block, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  (void)block;
  (void)size;
#endif
}

namespace {

// A string buffer for `length` bytes: the length byte, the text, a zero byte. Buffers are malloc
// blocks, so that a conversion can grow one in place.
unsigned char* NewBuffer(size_t length) {
  auto* buffer = static_cast<unsigned char*>(std::malloc(length + 2));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

}  // namespace

VUSKstringStruct* Host::State::MakeString(std::string_view bytes, uint32_t encoding, uint32_t refs) {
  // The buffer: a length byte (the length, capped at 255), the text, a zero byte.
  unsigned char* buffer = NewBuffer(bytes.size());
  StringRec* r = ReuseOldestDeadString();
  if (r) {
    // The record leaves the quarantine and keeps its handle, so its table entry stays as it is.
    ReviveMemory(&r->rec, sizeof r->rec);
    *r = StringRec{};
  } else {
    r = new StringRec;
    strings[&r->rec] = r;
  }
  r->serial = nextSerial++;
  r->rec.buffer = buffer;
  r->rec.buffer[0] = static_cast<unsigned char>(bytes.size() > 255 ? 255 : bytes.size());
  if (!bytes.empty()) std::memcpy(r->rec.buffer + 1, bytes.data(), bytes.size());
  r->rec.buffer[bytes.size() + 1] = 0;
  r->rec.length = static_cast<uint32_t>(bytes.size());
  r->rec.hostWord0 = refs;
  r->rec.hostWord2 = encoding;
  ++liveStrings;
  if (refs == 0) zeroRefStrings.emplace_back(&r->rec, r->serial);
  return &r->rec;
}

StringRec* Host::State::LookupString(const VUSKstringStruct* s) {
  for (const auto& [handle, r] : recentStrings)
    if (handle == s && r) return r;
  auto it = strings.find(s);
  if (it == strings.end()) return nullptr;
  recentStrings[nextRecentString++ % kRecentRecords] = {s, it->second};
  return it->second;
}

void Host::State::ForgetRecent(const StringRec* r) {
  for (auto& entry : recentStrings)
    if (entry.second == r) entry = {};
}

StringRec* Host::State::FindString(const VUSKstringStruct* s, const char* operation) {
  StringRec* r = LookupString(s);
  if (!r) {
    Error(std::string(operation) + " of an unknown string handle");
    return nullptr;
  }
  if (!r->alive) {
    Error(std::string(operation) + " of a released string (#" + std::to_string(r->serial) + ")");
    return nullptr;
  }
  return r;
}

void Host::State::LockString(VUSKstringStruct* s) {
  if (!s) return;
  if (StringRec* r = FindString(s, "lock")) ++r->rec.hostWord0;
}

void Host::State::UnlockString(VUSKstringStruct* s) {
  if (!s) return;
  StringRec* r = FindString(s, "release");
  if (!r) return;
  if (r->rec.hostWord0 == 0) {
    Error("release of string #" + std::to_string(r->serial) + " that holds no reference");
    return;
  }
  if (--r->rec.hostWord0 == 0) KillString(r);
}

void Host::State::KillString(StringRec* r) {
  r->alive = false;
  --liveStrings;
  std::free(r->rec.buffer);
  r->rec.buffer = nullptr;
  r->rec.length = 0;
  RetireMemory(&r->rec, sizeof r->rec);
  deadStrings.push_back(r);
  if (deadStrings.size() > kQuarantineLimit) {
    StringRec* oldest = deadStrings.front();
    deadStrings.pop_front();
    ForgetRecent(oldest);
    strings.erase(&oldest->rec);
    ReviveMemory(&oldest->rec, sizeof oldest->rec);
    delete oldest;
  }
}

// As for objects: a full quarantine gives up its oldest record for a new string.
StringRec* Host::State::ReuseOldestDeadString() {
  if (deadStrings.size() < kQuarantineLimit) return nullptr;
  StringRec* oldest = deadStrings.front();
  deadStrings.pop_front();
  return oldest;
}

VUSKstringStruct* Host::State::ConvertString(VUSKstringStruct* s, uint32_t encoding) {
  if (!s) return nullptr;
  StringRec* r = FindString(s, "conversion");
  if (!r) return nullptr;
  std::string_view bytes(reinterpret_cast<const char*>(r->rec.buffer + 1), r->rec.length);
  // Written straight into the new string's buffer, which grows in place (a large block is
  // remapped, not copied): converting a large text needs the original and its conversion only.
  size_t capacity = bytes.size() + bytes.size() / 8 + 16, written = 0;
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity + 2));
  if (!buffer) throw std::bad_alloc();
  const bool converts = ConvertPieces(bytes, r->rec.hostWord2, encoding, [&](std::string_view piece) {
    if (written + piece.size() > capacity) {
      capacity = std::max(written + piece.size(), capacity + capacity / 2);
      auto* grown = static_cast<unsigned char*>(std::realloc(buffer, capacity + 2));
      if (!grown) {
        std::free(buffer);
        throw std::bad_alloc();  // the service wrapper turns it into a failed service
      }
      buffer = grown;
    }
    std::memcpy(buffer + 1 + written, piece.data(), piece.size());
    written += piece.size();
  });
  if (!converts) {
    std::free(buffer);
    return MakeString(bytes, encoding, 0);
  }
  // The room left over goes back: a large text is held at its own size.
  if (capacity > written + written / 64 + 64) {
    if (auto* fitted = static_cast<unsigned char*>(std::realloc(buffer, written + 2))) buffer = fitted;
  }
  VUSKstringStruct* converted = MakeString(std::string_view(), encoding, 0);
  buffer[0] = static_cast<unsigned char>(written > 255 ? 255 : written);
  buffer[written + 1] = 0;
  std::free(converted->buffer);
  converted->buffer = buffer;
  converted->length = static_cast<uint32_t>(written);
  return converted;
}

void Host::State::SweepZeroRefs() {
  std::vector<std::pair<VUSKstringStruct*, uint64_t>> list;
  list.swap(zeroRefStrings);
  for (auto& [s, serial] : list) {
    auto it = strings.find(s);
    if (it == strings.end()) continue;
    StringRec* r = it->second;
    if (r->serial != serial || !r->alive) continue;  // released (and perhaps reused) already
    if (r->rec.hostWord0 == 0) KillString(r);
  }
}

void Host::State::FreeAllStrings() {
  for (auto& [handle, r] : strings) {
    if (r->alive) {
      std::free(r->rec.buffer);
    } else {
      ReviveMemory(&r->rec, sizeof r->rec);
    }
    delete r;
  }
  strings.clear();
  for (auto& entry : recentStrings) entry = {};
  deadStrings.clear();
  zeroRefStrings.clear();
  liveStrings = 0;
}

// ---- Public interface ---------------------------------------------------------------------------

Held Host::NewString(std::string_view bytes, uint32_t encoding) {
  gCurrent = state_.get();
  return Held(*this, Value::Str(state_->MakeString(bytes, encoding, 1)));
}

Held Host::Convert(Value string, uint32_t encoding) {
  gCurrent = state_.get();
  if (string.kind != Kind::String || !string.string) return Held(*this, Value::Str(nullptr));
  VUSKstringStruct* s = state_->ConvertString(string.string, encoding);
  state_->LockString(s);
  return Held(*this, Value::Str(s));
}

std::string Host::Text(Value string) const {
  if (string.kind != Kind::String || !string.string) return {};
  StringRec* r = state_->FindString(string.string, "text read");
  if (!r) return {};
  return std::string(reinterpret_cast<const char*>(r->rec.buffer + 1), r->rec.length);
}

std::string_view Host::View(Value string) const {
  if (string.kind != Kind::String || !string.string) return {};
  StringRec* r = state_->FindString(string.string, "text read");
  if (!r) return {};
  return std::string_view(reinterpret_cast<const char*>(r->rec.buffer + 1), r->rec.length);
}

Held Host::NewStringBuffer(size_t length, uint32_t encoding, char** bytes) {
  gCurrent = state_.get();
  VUSKstringStruct* s = state_->MakeString(std::string_view(), encoding, 1);
  // The empty record gets its real buffer: the length byte, `length` bytes, a zero byte.
  std::free(s->buffer);
  s->buffer = NewBuffer(length);
  s->buffer[0] = static_cast<unsigned char>(length > 255 ? 255 : length);
  s->buffer[length + 1] = 0;
  s->length = static_cast<uint32_t>(length);
  *bytes = reinterpret_cast<char*>(s->buffer + 1);
  return Held(*this, Value::Str(s));
}

uint32_t Host::Encoding(Value string) const {
  if (string.kind != Kind::String || !string.string) return kEncUnknown;
  StringRec* r = state_->FindString(string.string, "encoding read");
  return r ? r->rec.hostWord2 : kEncUnknown;
}

void Host::Retag(Value string, uint32_t encoding) {
  if (string.kind != Kind::String || !string.string) return;
  if (StringRec* r = state_->FindString(string.string, "retag")) r->rec.hostWord2 = encoding;
}

void Host::Sweep() { state_->SweepZeroRefs(); }

}  // namespace vusk::refhost
