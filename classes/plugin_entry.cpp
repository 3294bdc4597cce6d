// Registration of the five classes.
#include "class_data.h"
#include "host_services.h"

namespace {

// The oldest host that can run the classes.
constexpr double kMinimumHostVersion = 3.5;

// Registration order: a superclass before its subclass.
VUSKclassDefinition* const kClassRecords[] = {
    &RegExClass,
    &RegExOptionsClass,
    &RegExMatchClass,
    &RegExExceptionClass,
    &RegExSearchPatternExceptionClass,
};

}  // namespace

extern "C" VUSK_EXPORT void PluginEntry() {
  if (VUSKGetQXVersion() < kMinimumHostVersion) return;
  for (VUSKclassDefinition* record : kClassRecords) SetClassConsoleSafe(record);
  for (VUSKclassDefinition* record : kClassRecords) VUSKRegisterClass(record);
}
