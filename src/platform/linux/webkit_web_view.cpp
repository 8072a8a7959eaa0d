#include "platform/linux/webkit_web_view.h"

#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/app_config.h"
#include "platform/linux/font_fallback.h"

namespace kesto::platform {

namespace {

// Where the crash notice is shown: outside the private origin, so nothing is injected into it.
constexpr const char* kCrashNoticeBase = "about:blank";

bool is_text(std::string_view mime) {
  return mime.starts_with("text/") || mime == "image/svg+xml";
}

// The web view's folders hold the offline copy (titles, user names, addresses, notes) and the
// cache: only the user may enter them. Made so before WebKit creates anything inside, and made so
// again when an earlier start left them open to others.
void make_private_folder(const std::filesystem::path& path) {
  if (path.empty()) return;
  g_mkdir_with_parents(path.c_str(), 0700);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & 077) != 0)
    chmod(path.c_str(), 0700);
}

}  // namespace

WebKitView::WebKitView(WebViewSetup setup)
    : setup_(std::move(setup)), origin_(setup_.scheme + "://" + setup_.host) {
  make_private_folder(setup_.data_dir);
  make_private_folder(setup_.cache_dir);
  // Persistent storage under the application's own folders: the offline copy lives in the
  // page's local storage and must survive restarts.
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", setup_.data_dir.c_str(),
                                      "base-cache-directory", setup_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Must happen before the first web process exists.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(context_, setup_.scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, setup_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, setup_.scheme.c_str());

  for (const auto& [host, file] : setup_.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
    if (!certificate) {
      g_clear_error(&error);
      continue;
    }
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
    g_object_unref(certificate);
  }

  content_ = webkit_user_content_manager_new();
  // The message handler exists only in the bridge's isolated world: the page (and any frame)
  // cannot reach it except through the relay, which runs in the top frame alone.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, setup_.message_handler.c_str(), setup_.world.c_str());
  std::string signal = "script-message-with-reply-received::" + setup_.message_handler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
  const std::string allowed = origin_ + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  for (const auto& script : setup_.scripts) {
    std::string source(script.source);
    WebKitUserScript* user_script =
        script.isolated_world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               setup_.world.c_str(), allow_list, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
  }

  if (const std::string fonts = font_list_without_missing_families(); !fonts.empty()) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        fonts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_AUTHOR,
        allow_list, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, setup_.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, setup_.console_to_stderr);
  // The page is a flat form-like window with no video, WebGL or 3D: painting it directly is
  // cheap, while accelerated compositing brings a GL context (on machines without a GPU, Mesa's
  // software rasteriser and its compiler) and a backing store per layer into the web process,
  // about 100 MB of an idle web process of 200.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, "settings", settings,
                                       nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // No new windows, ever: a request for one gets no view.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  if (!setup_.devtools) {
    // Without developer tools the context menu offers nothing the app needs.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult* hit, gpointer) -> gboolean {
                       // Keep the editing menu (copy, paste) in text fields.
                       return !webkit_hit_test_result_context_is_editable(hit);
                     }),
                     nullptr);
  }
}

WebKitView::~WebKitView() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void WebKitView::load(std::string_view document) {
  document_ = document;
  std::string uri = origin_ + "/" + document_;
  webkit_web_view_load_uri(view_, uri.c_str());
}

// When the page's process crashes, WebKit keeps showing its last frame, which no longer answers
// a key or a click: the user would be left with a dead window. Load the page again instead; it
// reads the stored session and the offline copy as at start, and nothing revealed survives. A
// page that keeps taking its process down gets a notice after a few reloads rather than an endless
// loop of restarts and requests.
void WebKitView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->document_.empty()) return;
  std::fprintf(stderr, "kesto: the page's process ended unexpectedly (%s)\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  // The notice itself crashed: nothing is loaded again, or a process that cannot start at all
  // would loop here.
  if (self->showing_crash_notice_) return;
  if (!self->crash_reloads_.reload_after_crash()) {
    std::fprintf(stderr, "kesto: not reloading the page again for now\n");
    self->showing_crash_notice_ = true;
    const std::string notice = host::crash_notice_html(self->origin_ + "/" + self->document_);
    // No base in the private origin: the notice gets neither the bridge nor the page's scripts.
    webkit_web_view_load_html(self->view_, notice.c_str(), kCrashNoticeBase);
    return;
  }
  self->load(self->document_);
}

void WebKitView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<WebKitView*>(data);
  if (self->setup_.on_loaded) self->setup_.on_loaded();
}

bool WebKitView::is_private_origin(std::string_view uri) const {
  return config::is_within_origin(uri, origin_);
}

void WebKitView::send_event(std::string_view event, const nlohmann::json& payload) {
  nlohmann::json detail{{"event", event}, {"payload", payload}};
  // A JSON text is a valid JavaScript expression (the dump escapes what string literals need);
  // the relay turns it into the event's JSON text.
  // Bytes that are not UTF-8 are replaced, never thrown about inside a GLib callback.
  std::string code = "window.__kestoDeliver(" +
                     detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, code.c_str(), -1, setup_.world.c_str(),
                                      "kesto-bridge://event", nullptr, nullptr, nullptr);
}

void WebKitView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<documents::Response> response;
  // Only the private origin itself; the path is taken still percent-encoded, the server decodes.
  const std::string prefix = self->origin_;
  if (uri.starts_with(prefix) &&
      (uri.size() == prefix.size() ||
       std::string_view("/?#").find(uri[prefix.size()]) != std::string_view::npos)) {
    std::string_view path = uri.substr(prefix.size());
    path = path.substr(0, path.find_first_of("?#"));
    response = self->setup_.serve(path);
  }
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Nicht gefunden");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, 200, "OK");
  // With headers set, WebKit ignores set_content_type: the type goes into the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string type = response->mime_type;
  if (is_text(type)) type += "; charset=utf-8";
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (response->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                response->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean WebKitView::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "Ungültige Anfrage an die App.");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string envelope(text);
  g_free(text);
  const char* shown = webkit_web_view_get_uri(self->view_);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  self->setup_.on_message(
      envelope, shown ? shown : "", [reply, context](bool ok, const std::string& answer) {
        if (ok) {
          JSCValue* result = jsc_value_new_string(context, answer.c_str());
          webkit_script_message_reply_return_value(reply, result);
          g_object_unref(result);
        } else {
          webkit_script_message_reply_return_error_message(reply, answer.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
  return TRUE;
}

gboolean WebKitView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      // The window never leaves the private origin; everything else is ignored explicitly
      // (leaving the decision open would count as "use"). The one exception is the crash notice.
      if (uri && self->is_private_origin(uri)) {
        if (self->showing_crash_notice_) {
          // "Erneut versuchen": the user asks for the page again, the count starts afresh.
          self->showing_crash_notice_ = false;
          self->crash_reloads_.reset();
        }
        webkit_policy_decision_use(decision);
      } else if (uri && self->showing_crash_notice_ && std::string_view(uri) == kCrashNoticeBase) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace kesto::platform
