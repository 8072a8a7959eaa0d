#include "platform/windows/webview2_view.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/crash_reload.h"
#include "platform/windows/webview2_com.h"
#include "platform/windows/webview2_options.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/webview2_transport.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform::webview2 {

namespace {

// The oldest runtime that knows custom scheme registrations, asked for when we could not read
// the installed runtime's own version (the documented loader then picks a runtime itself).
constexpr wchar_t kMinimumRuntime[] = L"101.0.1210.39";

// The page's own background (#111113), so that no white frame shows before the first paint.
constexpr Color kBackground{255, 0x11, 0x11, 0x13};

// In a release build the page offers no context menu of its own, so the engine's menu shows
// only where it edits text (cut, copy, paste); the page's other places get none. Registered on
// the window in the capture phase, before any of the page's own listeners.
constexpr char kEditableContextMenuOnly[] = R"js((() => {
  'use strict';
  const TEXT_TYPES = new Set(['text', 'search', 'url', 'email', 'tel', 'password', 'number']);
  const editable = (target) => {
    for (let n = target; n; n = n.parentNode) {
      if (n.nodeType !== 1) continue;
      if (n.isContentEditable) return true;
      if (n.localName === 'textarea') return !n.disabled;
      if (n.localName === 'input') return !n.disabled && TEXT_TYPES.has(n.type);
    }
    return false;
  };
  addEventListener('contextmenu', (event) => { if (!editable(event.target)) event.preventDefault(); }, true);
})();)js";

std::filesystem::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

struct State : std::enable_shared_from_this<State> {
  HWND parent = nullptr;
  WebViewSetup setup;
  std::string origin;  // scheme://host
  WebView2View::FailureHandler on_failure;
  WebView2View::BrokenHandler on_broken;
  WebView2View::Defer defer;
  bool failed = false;
  std::optional<std::wstring> early_failure;

  // How the environment is made, kept to make it again after the browser process ended.
  FARPROC entry = nullptr;
  bool loader = false;
  std::filesystem::path data;
  ComRef<ICoreWebView2EnvironmentOptions> options;
  std::string document;  // the document last asked for
  bool focus_wanted = false;
  // The same bound as the Linux view's: three recoveries in five minutes, then the user decides.
  host::CrashReloads recoveries;

  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;
  std::size_t scripts_pending = 0;
  bool scripts_ready = false;
  std::string pending_document;
  bool visible = false;  // the window's state, read when the view is created

  void fail(StartStep step, HRESULT result) {
    if (failed) return;
    failed = true;
    if (controller) controller->Close();
    view.reset();
    controller.reset();
    environment.reset();
    // Until create() has returned, the failure is its result rather than a callback.
    std::wstring text = start_failure_text(step, result, data);
    if (on_failure)
      on_failure(text);
    else
      early_failure = std::move(text);
  }

  bool ready() const { return view && scripts_ready && !failed; }

  HRESULT start();
  void on_process_failed(ProcessFailedKind kind);
  void recover(ProcessFailedKind kind);


  void navigate_pending() {
    if (!ready() || pending_document.empty()) return;
    std::wstring uri = widen(origin + "/" + pending_document);
    pending_document.clear();
    view->Navigate(uri.c_str());
  }

  void fit() {
    if (!controller) return;
    RECT bounds{};
    if (GetClientRect(parent, &bounds)) controller->put_Bounds(bounds);
  }

  // The address of the document the view shows now ("" when it cannot tell).
  std::string source() const {
    TaskString uri;
    if (!view || FAILED(view->get_Source(uri.put()))) return {};
    return narrow(uri.get());
  }

  // Host → page, only ever to a document of the private origin.
  void post(const std::string& json) {
    if (!ready() || !is_origin(source(), origin)) return;
    view->PostWebMessageAsJson(widen(json).c_str());
  }

  void on_controller(ICoreWebView2Controller* created);
  void add_scripts();
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
};

std::variant<std::unique_ptr<WebView2View>, std::wstring> WebView2View::create(
    HWND parent, WebViewSetup setup, FailureHandler on_failure, BrokenHandler on_broken,
    Defer defer) {
  // WebView2 lives in a single-threaded apartment; a second call on this thread is harmless
  // and the apartment stays for the life of the process.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // The persistent storage (local storage, the offline copy) lives in the user data folder.
  std::filesystem::path data = setup.data_dir;
  data.make_preferred();
  if (FAILED(com)) return start_failure_text(StartStep::kApartment, com, data);
  // Before the runtime is looked at: a folder the user may not write to is not the runtime's
  // fault, and the runtime would only report it as a bare "access denied" later.
  if (const DWORD error = win32::make_folders(data))
    return start_failure_text(StartStep::kDataFolder, HRESULT_FROM_WIN32(error), data);

  auto registrations = runtime_registrations();
  auto entry = find_environment_entry(program_folder(), registrations);
  if (!entry) return std::wstring(kRuntimeMissingText);
  // The runtime's code lives in this DLL for as long as the process does: never unloaded.
  HMODULE module = LoadLibraryExW(entry->dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  FARPROC proc = nullptr;
  if (module) {
    proc = GetProcAddress(module, entry->loader ? "CreateCoreWebView2EnvironmentWithOptions"
                                                : "CreateWebViewEnvironmentWithOptionsInternal");
  }
  if (!proc)
    return start_failure_text(StartStep::kLoadRuntime, HRESULT_FROM_WIN32(GetLastError()), data);

  auto state = std::make_shared<State>();
  state->parent = parent;
  state->setup = std::move(setup);
  state->origin = state->setup.scheme + "://" + state->setup.host;
  // A window made hidden (a start in the background) has a hidden page until it shows.
  state->visible = parent && IsWindowVisible(parent) && !IsIconic(parent);

  state->entry = proc;
  state->loader = entry->loader;
  state->data = data;
  state->options = environment_options(entry->version.empty() ? kMinimumRuntime : entry->version,
                                       widen(state->setup.scheme), widen(state->origin));
  HRESULT started = state->start();
  if (FAILED(started)) {
    state->failed = true;
    return start_failure_text(StartStep::kEnvironment, started, state->data);
  }
  if (state->early_failure) return *state->early_failure;
  state->on_failure = std::move(on_failure);
  state->on_broken = std::move(on_broken);
  state->defer = std::move(defer);
  return std::unique_ptr<WebView2View>(new WebView2View(std::move(state)));
}

HRESULT State::start() {
  std::weak_ptr<State> weak = weak_from_this();
  auto created = EnvironmentCreated::make([weak](HRESULT result, ICoreWebView2Environment* env) {
    auto self = weak.lock();
    if (!self || self->failed) return S_OK;
    if (FAILED(result) || !env) {
      self->fail(StartStep::kEnvironment, FAILED(result) ? result : E_POINTER);
      return S_OK;
    }
    self->environment = ComRef<ICoreWebView2Environment>::share(env);
    auto done = ControllerCreated::make([weak](HRESULT hr, ICoreWebView2Controller* controller) {
      auto me = weak.lock();
      if (!me || me->failed) {
        if (SUCCEEDED(hr) && controller) controller->Close();
        return S_OK;
      }
      if (FAILED(hr) || !controller) {
        me->fail(StartStep::kView, FAILED(hr) ? hr : E_POINTER);
        return S_OK;
      }
      me->on_controller(controller);
      return S_OK;
    });
    HRESULT hr = env->CreateCoreWebView2Controller(self->parent, done.get());
    if (FAILED(hr)) self->fail(StartStep::kView, hr);
    return S_OK;
  });
  if (loader) {
    auto create_environment =
        reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(entry));
    return create_environment(nullptr, data.c_str(), options.get(), created.get());
  }
  auto create_environment =
      reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(entry));
  return create_environment(true, 0, data.c_str(), options.get(), created.get());
}

void State::on_process_failed(ProcessFailedKind kind) {
  // A frame's renderer or a helper process (GPU, utilities) going is the engine's own business:
  // it restarts them, and the page stays.
  if (failed || (kind != ProcessFailedKind::kBrowserExited &&
                 kind != ProcessFailedKind::kRenderExited &&
                 kind != ProcessFailedKind::kRenderUnresponsive))
    return;
  if (kind == ProcessFailedKind::kBrowserExited && controller) {
    // The web view is gone for good: let go of it now, whatever happens next.
    controller->Close();
    view.reset();
    controller.reset();
    environment.reset();
    scripts_ready = false;
  }
  if (recoveries.reload_after_crash()) return recover(kind);
  if (!on_broken) return;
  std::weak_ptr<State> weak = weak_from_this();
  on_broken([weak, kind] {
    auto self = weak.lock();
    if (!self || self->failed) return;
    self->recoveries.reset();
    self->recoveries.reload_after_crash();
    self->recover(self->view ? kind : ProcessFailedKind::kBrowserExited);
  });
}

void State::recover(ProcessFailedKind kind) {
  if (failed) return;
  if (kind != ProcessFailedKind::kBrowserExited && view) {
    view->Reload();
    return;
  }
  // A new browser process: environment and controller again, then the document it showed.
  if (!document.empty()) pending_document = document;
  HRESULT hr = start();
  if (FAILED(hr)) fail(StartStep::kEnvironment, hr);
}

void State::on_controller(ICoreWebView2Controller* created) {
  controller = ComRef<ICoreWebView2Controller>::share(created);
  if (auto second = controller.query<ICoreWebView2Controller2>())
    second->put_DefaultBackgroundColor(kBackground);
  if (HRESULT hr = controller->get_CoreWebView2(view.put()); FAILED(hr) || !view)
    return fail(StartStep::kPage, FAILED(hr) ? hr : E_POINTER);

  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(setup.devtools);
    // The menu stays for text fields (cut, copy, paste); a release build's page script keeps it
    // away from everything else.
    settings->put_AreDefaultContextMenusEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // No reload (F5, Ctrl+R: a pending sign-in would be lost), print, find or zoom keys of a
    // browser; editing keys stay.
    if (auto third = settings.query<ICoreWebView2Settings3>())
      third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }

  std::weak_ptr<State> weak = weak_from_this();
  EventToken token{};
  // The window never leaves the private origin, not even inside a frame.
  auto navigation = NavigationStarting::make(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto self = weak.lock();
        return self ? self->on_navigation(args) : S_OK;
      });
  view->add_NavigationStarting(navigation.get(), &token);
  view->add_FrameNavigationStarting(navigation.get(), &token);
  // No new windows, ever: handled without a window means refused.
  auto new_window =
      NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        return S_OK;
      });
  view->add_NewWindowRequested(new_window.get(), &token);
  // The top document's load has ended, loaded or failed: the host lets go of the sign-in it read
  // ahead for the page's start, so that a page which never asked leaves no token behind.
  auto completed = NavigationCompleted::make(
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
        auto self = weak.lock();
        if (self && !self->failed && self->setup.on_loaded) self->setup.on_loaded();
        return S_OK;
      });
  view->add_NavigationCompleted(completed.get(), &token);
  auto message = WebMessageReceived::make(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto self = weak.lock();
        return self ? self->on_message(args) : S_OK;
      });
  view->add_WebMessageReceived(message.get(), &token);
  auto resource = WebResourceRequested::make(
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        auto self = weak.lock();
        return self ? self->on_resource(args) : S_OK;
      });
  view->add_WebResourceRequested(resource.get(), &token);
  view->AddWebResourceRequestedFilter(widen(origin + "/*").c_str(), kResourceContextAll);
  // The page's processes may die (a crash, a hang, the browser process ended by a driver reset,
  // an antivirus or an update): bring the page back rather than leave the window dark.
  auto process_failed =
      ProcessFailed::make([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        int kind = -1;
        auto self = weak.lock();
        if (!self || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        // From the event loop, not inside the engine's callback: the recovery closes the
        // controller that is calling us.
        auto recover = [weak, kind] {
          if (auto me = weak.lock()) me->on_process_failed(ProcessFailedKind(kind));
        };
        if (self->defer)
          self->defer(recover);
        else
          recover();
        return S_OK;
      });
  view->add_ProcessFailed(process_failed.get(), &token);

  controller->put_IsVisible(visible);
  fit();
  // The window had the keyboard before the view existed: hand it on now.
  if (focus_wanted || GetFocus() == parent) controller->MoveFocus(kMoveFocusProgrammatic);
  focus_wanted = false;
  add_scripts();
}

void State::add_scripts() {
  std::vector<std::wstring> sources;
  if (!setup.devtools) sources.push_back(widen(kEditableContextMenuOnly));
  for (const auto& script : setup.scripts) {
    // WebView2 injects into the page's world only; a script meant for a world the page cannot
    // reach is not put beside it (the Windows relay is a page script).
    if (!script.isolated_world) sources.push_back(widen(script.source));
  }
  scripts_pending = sources.size();
  if (sources.empty()) {
    scripts_ready = true;
    return navigate_pending();
  }
  std::weak_ptr<State> weak = weak_from_this();
  // In injection order; the first document is loaded only once all are in place.
  for (const auto& source : sources) {
    auto added = ScriptAdded::make([weak](HRESULT result, LPCWSTR) {
      auto self = weak.lock();
      if (!self || self->failed) return S_OK;
      if (FAILED(result)) {
        self->fail(StartStep::kPage, result);
        return S_OK;
      }
      if (--self->scripts_pending == 0) {
        self->scripts_ready = true;
        self->navigate_pending();
      }
      return S_OK;
    });
    HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(source.c_str(), added.get());
    if (FAILED(hr)) return fail(StartStep::kPage, hr);
  }
}

HRESULT State::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  TaskString uri;
  if (FAILED(args->get_Uri(uri.put())) || !is_origin(narrow(uri.get()), origin))
    args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT State::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender is the top document as the web view itself reports it, never what the message
  // says about itself; anything but the private origin is not answered at all.
  TaskString source_uri;
  if (FAILED(args->get_Source(source_uri.put()))) return S_OK;
  std::string sender = narrow(source_uri.get());
  if (!is_origin(sender, origin)) return S_OK;
  TaskString text;
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
  std::string envelope = narrow(text.get());
  auto id = envelope_id(envelope);
  if (!id || !setup.on_message) return S_OK;
  std::weak_ptr<State> weak = weak_from_this();
  std::int64_t request = *id;
  // The work runs from the event loop once this handler has returned: opening the browser
  // (ShellExecuteW) and the clipboard's retries may pump messages, which would deliver the
  // engine's next events into a handler that is still running. The answer follows the work.
  auto work = [weak, request, envelope = std::move(envelope), sender = std::move(sender)] {
    auto self = weak.lock();
    if (!self || self->failed || !self->setup.on_message) return;
    self->setup.on_message(envelope, sender, [weak, request](bool ok, const std::string& value) {
      if (auto me = weak.lock()) me->post(reply_message(request, ok, value));
    });
  };
  if (defer)
    defer(std::move(work));
  else
    work();
  return S_OK;
}

HRESULT State::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!environment) return S_OK;
  ComRef<ICoreWebView2WebResourceRequest> request;
  TaskString uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
    return S_OK;
  std::string address = narrow(uri.get());
  std::optional<documents::Response> document;
  if (auto path = request_path(address, origin); path && setup.serve) document = setup.serve(*path);

  ComRef<ICoreWebView2WebResourceResponse> response;
  if (document) {
    ComRef<IStream> stream;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) && stream) {
      ULONG written = 0;
      LARGE_INTEGER start{};
      if (FAILED(stream->Write(document->body.data(), static_cast<ULONG>(document->body.size()),
                               &written)) ||
          written != document->body.size() || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
        stream.reset();
    }
    std::wstring headers = widen(response_headers(*document));
    if (stream) {
      environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                             response.put());
    }
  }
  if (!response) {
    environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  }
  if (response) args->put_Response(response.get());
  return S_OK;
}

WebView2View::~WebView2View() {
  // Handlers still queued find the state gone through their weak references.
  state_->failed = true;
  if (state_->controller) state_->controller->Close();
  state_->view.reset();
  state_->controller.reset();
  state_->environment.reset();
}

void WebView2View::load(std::string_view document) {
  state_->document = std::string(document);
  state_->pending_document = std::string(document);
  state_->navigate_pending();
}

void WebView2View::fit_to_parent() {
  state_->fit();
}

void WebView2View::parent_moved() {
  if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
}

void WebView2View::set_visible(bool visible) {
  state_->visible = visible;
  if (state_->controller) state_->controller->put_IsVisible(visible);
}

void WebView2View::focus() {
  if (state_->controller)
    state_->controller->MoveFocus(kMoveFocusProgrammatic);
  else
    state_->focus_wanted = true;  // given once the controller exists
}

void WebView2View::send_event(std::string_view event, const nlohmann::json& payload) {
  state_->post(event_message(event, payload));
}

}  // namespace kesto::platform::webview2
