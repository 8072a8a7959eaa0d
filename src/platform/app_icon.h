// The application icon as PNG images, built into the executable: the window and the tray icon use
// it. The images are the same drawing at several sizes so that each place can pick a sharp one.
#pragma once

#include <span>

namespace kesto::platform {

struct IconImage {
  int size;                            // width and height in pixels
  std::span<const unsigned char> png;  // the encoded PNG file
};

// 16, 24, 32, 48, 64 and 256 pixels, smallest first.
std::span<const IconImage> app_icon_images();

}  // namespace kesto::platform
