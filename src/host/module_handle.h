// The plugin module's own instance handle, kept by the library entry routine when the module
// is attached; the configuration dialog's template is loaded from the module's resources
// through it. Written once at load, read without a lock.
#pragma once

#include "platform/platform.h"

extern HINSTANCE module_handle;
