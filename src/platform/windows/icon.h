// The application icon as a Win32 icon handle, from the PNG images built into the program.
#pragma once

#include <windows.h>

#include <span>

#include "platform/app_icon.h"

namespace kesto::platform::win32 {

// The image closest to `size` pixels (the next larger one when there is no exact match), or
// nullptr when none can be decoded. The caller owns the handle (DestroyIcon).
HICON icon_from_images(std::span<const IconImage> images, int size);

}  // namespace kesto::platform::win32
