// The options the WebView2 environment is created with, as COM objects of our own that the web
// view reads: the runtime version we are built for and our private scheme's registration.
#pragma once

#include <string>

#include "platform/windows/webview2_com.h"

namespace kesto::platform::webview2 {

// Options answering every generation of the options interface we know (1 to 4): no extra
// browser arguments, the system's language, `target_version` as the compatible runtime version,
// and one custom scheme registration: `scheme` as a secure context with an authority part, to
// which only `origin` may send requests of its own.
ComRef<ICoreWebView2EnvironmentOptions> environment_options(std::wstring target_version,
                                                            std::wstring scheme,
                                                            std::wstring origin);

}  // namespace kesto::platform::webview2
