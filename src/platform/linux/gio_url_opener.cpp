// Opens addresses with the desktop's default handler (the browser for http and https).
#include <gio/gio.h>

#include "platform/linux/linux_platform.h"

namespace kesto::platform {

namespace {

class GioUrlOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    GError* error = nullptr;
    bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
  }
};

}  // namespace

std::unique_ptr<UrlOpener> create_gio_url_opener() {
  return std::make_unique<GioUrlOpener>();
}

}  // namespace kesto::platform
