/*
 * Defines the module's handle, null until DllMain stores it at attach.
 */
#include "host/module_handle.h"

HINSTANCE module_handle = nullptr;
