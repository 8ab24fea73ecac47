#ifndef PLUGINS_VHD_WINDOWS_NEW_HANDLER_H_
#define PLUGINS_VHD_WINDOWS_NEW_HANDLER_H_

// The DLL's new-handler is installed by vhd.cpp's static initialisation;
// this puts back the one it replaced, unless another was installed since.
void restore_new_handler();

#endif  // PLUGINS_VHD_WINDOWS_NEW_HANDLER_H_
