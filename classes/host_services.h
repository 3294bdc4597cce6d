// The host services the classes use, reached through the host interface's wrappers.
#ifndef VUSK_CLASSES_HOST_SERVICES_H
#define VUSK_CLASSES_HOST_SERVICES_H

#include "vusk.h"

#endif  // VUSK_CLASSES_HOST_SERVICES_H
