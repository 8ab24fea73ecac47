#ifndef PLUGINS_VHD_WINDOWS_EH_FRAME_BEGIN_H_
#define PLUGINS_VHD_WINDOWS_EH_FRAME_BEGIN_H_

// The start of vhd.dll's unwind tables (its .eh_frame section), which runs
// to the zero terminator of crtend.o. Defined by the module's start file.
#ifdef __cplusplus
extern "C" {
#endif

extern const char vhd_eh_frame_begin[];

#ifdef __cplusplus
}
#endif

#endif  // PLUGINS_VHD_WINDOWS_EH_FRAME_BEGIN_H_
