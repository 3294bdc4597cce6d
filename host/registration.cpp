// The five registration wrappers whose records carry a method table. A host older than 5.9 reads
// method tables in the old form, three words per entry, so before the record is handed over its
// table pointer is replaced by a converted copy; the count stays, and so does the static table.
#include <stdlib.h>
#include <string.h>

#include "service_slots.h"

namespace {

constexpr double kCurrentMethodTableVersion = 5.9;

// Where a record keeps its method table and count: byte offsets of the two words.
struct MethodTableWords {
  size_t table;
  size_t count;
};
// The class definitions have a declared layout; the other records are read at their documented
// word positions, one pointer-sized slot per word in a native build.
constexpr MethodTableWords kClassWords = {offsetof(VUSKclassDefinition, methods),
                                          offsetof(VUSKclassDefinition, methodCount)};
constexpr MethodTableWords kControlWords = {10 * sizeof(void*), 11 * sizeof(void*)};
constexpr MethodTableWords kInterfaceWords = {2 * sizeof(void*), 3 * sizeof(void*)};

// Every converted copy sits behind a link to the one made before it. The chain keeps the copies
// for the life of the process and tells them apart: a record registered a second time already
// holds a copy in the old form, which must not be read as a current table (it is shorter).
struct ConvertedTable {
  ConvertedTable* previous;
};
ConvertedTable* gConvertedTables = nullptr;

const void* EntriesOf(const ConvertedTable* block) {
  return reinterpret_cast<const unsigned char*>(block) + sizeof(ConvertedTable);
}

bool IsConvertedTable(const void* table) {
  for (const ConvertedTable* block = gConvertedTables; block; block = block->previous)
    if (EntriesOf(block) == table) return true;
  return false;
}

// Converts the record's method table when the host is older than 5.9; the host version is asked
// at every registration. When no copy can be made the record keeps its table: the host then gets
// the current form rather than a dangling or null table.
void GateMethodTable(void* record, MethodTableWords words) {
  if (VUSKGetQXVersion() >= kCurrentMethodTableVersion || !record) return;
  unsigned char* bytes = static_cast<unsigned char*>(record);
  MethodEntry* table;
  uint32_t count;
  memcpy(&table, bytes + words.table, sizeof table);
  memcpy(&count, bytes + words.count, sizeof count);
  if (IsConvertedTable(table)) return;
  OldMethodEntry* copy = ConvertMethodTable(table, count);
  if (!copy) return;
  MethodEntry* handed = reinterpret_cast<MethodEntry*>(copy);
  memcpy(bytes + words.table, &handed, sizeof handed);
}

// Resolve first, then gate, then call: the conversion happens whether or not the host has the
// entry.
template <class Entry, class Record>
int32_t RegisterWithGate(ServiceId id, Record* record, MethodTableWords words) {
  Entry host = ResolveServiceAs<Entry>(id);
  GateMethodTable(record, words);
  return host ? host(record) : 0;
}

}  // namespace

OldMethodEntry* ConvertMethodTable(const MethodEntry* table, uint32_t count) {
  static_assert(sizeof(ConvertedTable) % alignof(OldMethodEntry) == 0);
  if (count > 0 && !table) return nullptr;
  if (count > (SIZE_MAX - sizeof(ConvertedTable)) / sizeof(OldMethodEntry)) return nullptr;
  // The link comes first, so that even an empty table gets a block, and an address, of its own.
  auto* block = static_cast<ConvertedTable*>(
      malloc(sizeof(ConvertedTable) + count * sizeof(OldMethodEntry)));
  if (!block) return nullptr;
  block->previous = gConvertedTables;
  gConvertedTables = block;
  auto* copy = reinterpret_cast<OldMethodEntry*>(const_cast<void*>(EntriesOf(block)));
  for (uint32_t i = 0; i < count; ++i) {
    copy[i].function = table[i].function;
    copy[i].reserved = table[i].reserved;
    copy[i].declaration = table[i].declaration;
  }
  return copy;
}

// Each registration below: its table and count words, then the gated hand-over.
int32_t VUSKRegisterClass(VUSKclassDefinition* definition) {
  return RegisterWithGate<VUSKEntryRegisterClass>(ServiceId::RegisterClass, definition, kClassWords);
}

int32_t VUSKRegisterClassExtension(VUSKclassDefinition* definition) {
  return RegisterWithGate<VUSKEntryRegisterClassExtension>(ServiceId::RegisterClassExtension,
                                                           definition, kClassWords);
}

int32_t VUSKRegisterControl(VUSKcontrol* control) {
  return RegisterWithGate<VUSKEntryRegisterControl>(ServiceId::RegisterControl, control,
                                                    kControlWords);
}

int32_t VUSKRegisterInterface(VUSKinterfaceDefinition* definition) {
  return RegisterWithGate<VUSKEntryRegisterInterface>(ServiceId::RegisterInterface, definition,
                                                      kInterfaceWords);
}

int32_t VUSKRegisterModule(VUSKmoduleDefinition* definition) {
  return RegisterWithGate<VUSKEntryRegisterModule>(ServiceId::RegisterModule, definition,
                                                   kInterfaceWords);
}
