#ifndef PLUGINS_VHD_VHD_H_
#define PLUGINS_VHD_VHD_H_

#include "sdk/host.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

// The module's exports, by undecorated name with the C calling convention.
// A unit that includes this header must not also see the C library's open.
#if defined(_WIN32)
#define VHD_EXPORT
#else
#define VHD_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The plug-in's identifier; the same pointer on every call.
VHD_EXPORT const char* id();
VHD_EXPORT bool load();
// Scans source for VHD images and answers the top enumerator, or null after
// one report line to host. The source is the plug-in's from the call on.
VHD_EXPORT item_enum* open(source* images_source, host* services);
VHD_EXPORT void unload();
}

#endif  // PLUGINS_VHD_VHD_H_
