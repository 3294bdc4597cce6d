// The entry point the host calls once after loading the plug-in.
#include "vusk.h"

void VUSKPluginMain(VUSKResolver resolver) {
  gResolver = resolver;
  // The announcement is made once, so its entry is resolved on the spot and not kept in a slot.
  auto announce = reinterpret_cast<VUSKEntryRegisterPluginVersion>(
      resolver ? resolver("RegisterPluginVersion") : nullptr);
  if (announce) announce(kVUSKInterfaceVersion);
  PluginEntry();
}
