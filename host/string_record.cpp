// The string record's exported readers. Host programs' other plug-ins may call them through a nil
// handle, so each keeps its nil test; the address is laundered through an empty asm so that the
// compiler cannot assume `this` is non-null and drop the test.
#include "vusk_records.h"

namespace {

const VUSKstringStruct* Opaque(const VUSKstringStruct* p) {
  asm("" : "+r"(p));
  return p;
}

const unsigned char kEmptyPString[1] = {0};

}  // namespace

uint32_t VUSKstringStruct::Length() {
  const VUSKstringStruct* self = Opaque(this);
  return self ? self->length : 0;
}

const char* VUSKstringStruct::CString() {
  const VUSKstringStruct* self = Opaque(this);
  if (!self || !self->buffer) return reinterpret_cast<const char*>(kEmptyPString);
  return reinterpret_cast<const char*>(self->buffer + 1);
}

const unsigned char* VUSKstringStruct::PString() {
  const VUSKstringStruct* self = Opaque(this);
  if (!self || !self->buffer) return kEmptyPString;
  return self->buffer;
}
