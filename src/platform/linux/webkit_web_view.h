// The WebKitGTK web view of the main window (Linux layer only).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/crash_reload.h"
#include "platform/web_view.h"

namespace kesto::platform {

class WebKitView {
 public:
  // Builds the web context (persistent storage, sandbox, private scheme, trusted certificates),
  // the bridge's scripts and message handler, and the view with its navigation rules.
  explicit WebKitView(WebViewSetup setup);
  ~WebKitView();
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load(std::string_view document);
  // Delivers a host event to the page through the bridge's isolated world.
  void send_event(std::string_view event, const nlohmann::json& payload);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  bool is_private_origin(std::string_view uri) const;

  WebViewSetup setup_;
  std::string origin_;    // scheme://host
  std::string document_;  // what load() last asked for
  // Reloads after the page's process ended unexpectedly; past the limit the window shows the
  // crash notice until the user follows its link back to the page.
  host::CrashReloads crash_reloads_;
  bool showing_crash_notice_ = false;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace kesto::platform
