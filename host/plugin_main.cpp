// The entry point the host calls once after loading the plug-in.
#include "vusk.h"

// Weak, so that the library still links while the class layer provides no registration routine;
// once it does, the reference binds to it and the test below always passes.
extern "C" void PluginEntry() __attribute__((weak));

void VUSKPluginMain(VUSKResolver resolver) {
  gResolver = resolver;
  // The announcement is made once, so its entry is resolved on the spot and not kept in a slot.
  auto announce = reinterpret_cast<VUSKEntryRegisterPluginVersion>(
      resolver ? resolver("RegisterPluginVersion") : nullptr);
  if (announce) announce(kVUSKInterfaceVersion);
  if (PluginEntry) PluginEntry();
}
