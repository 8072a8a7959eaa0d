#include "platform/windows/icon.h"

namespace kesto::platform::win32 {

HICON icon_from_images(std::span<const IconImage> images, int size) {
  const IconImage* best = nullptr;
  for (const IconImage& image : images) {
    if (!best || (best->size < size && image.size > best->size) ||
        (image.size >= size && image.size < best->size))
      best = &image;
  }
  if (!best || best->png.empty()) return nullptr;
  // Icon resources may hold PNG images since Windows Vista; the decoder takes them as they are.
  return CreateIconFromResourceEx(const_cast<PBYTE>(best->png.data()),
                                  static_cast<DWORD>(best->png.size()), TRUE, 0x00030000, size,
                                  size, LR_DEFAULTCOLOR);
}

}  // namespace kesto::platform::win32
