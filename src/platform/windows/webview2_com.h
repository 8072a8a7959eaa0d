// The few WebView2 COM interfaces the web view uses, declared from the public API reference (the
// SDK's header is not available to this build). A vtable is its methods in declaration order, so
// every interface lists all of its methods, also the ones we never call, exactly in the order of
// the reference; inherited interfaces list the base's methods through C++ inheritance.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace kesto::platform::webview2 {

// EventRegistrationToken of the reference: an opaque 64-bit value.
struct EventToken {
  // The add_ methods fill this in and the matching remove_ method takes it back by value, so the
  // struct must stay one 64-bit integer. Its number has no meaning to us and is not to be compared
  // between different events.
  std::int64_t value;
};

// COREWEBVIEW2_COLOR.
struct Color {
  // Four single bytes with alpha first, passed by value to put_DefaultBackgroundColor, so neither
  // order nor size may change. Opaque red is {255, 255, 0, 0} and full transparency is an alpha of
  // 0.
  BYTE a, r, g, b;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL and COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC.
inline constexpr int kResourceContextAll = 0;
// Also 0, but for another parameter: this one goes to MoveFocus, the one above to the context of
// AddWebResourceRequestedFilter. Both are plain ints because the interfaces below declare those
// parameters as int, so the compiler does not notice a mix-up.
inline constexpr int kMoveFocusProgrammatic = 0;

// Declared ahead because event arguments and handlers name these types before their definitions. A
// pointer to an incomplete type is enough there; calling a method needs the full definition
// further down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// Results the web view hands us and we only pass back or release.
struct ICoreWebView2WebResourceResponse : IUnknown {};
struct ICoreWebView2HttpRequestHeaders : IUnknown {};
// Without methods of its own here, so just AddRef, Release and QueryInterface can be called
// through this type. Code that wants to do more with the result of GetDeferral must first add the
// interface's methods in the order of the reference.
struct ICoreWebView2Deferral : IUnknown {};

// IUnknown fills vtable slots 0 to 2, so get_IsScriptEnabled is slot 3 and the last of these 18
// methods is slot 20. An inserted, removed or swapped line makes later calls land in the wrong
// function without a compiler error. A virtual destructor would shift the slots in the same way,
// which is why these interfaces have none.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// Later generations of the settings; asked for with QueryInterface, absent on older runtimes.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  // Slots 21 and 22, right after the 18 of the base. This generation has no iid, so ComRef::query
  // cannot ask for it by itself; it keeps the place of its two methods ahead of those of
  // generation 3.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};

// Reached from the plain settings with query<ICoreWebView2Settings3>(). The result is empty on a
// runtime that does not know this iid, so test it before the call. Its own methods are slots 23
// and 24, which holds only as long as both bases stay complete.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr GUID iid{
      0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};

// COREWEBVIEW2_PROCESS_FAILED_KIND: which of the web view's processes went.
enum class ProcessFailedKind : int {
  // The numbers are the web view's own and must not be renumbered. The kind arrives as an int and
  // newer runtimes know further values, so a switch over this enum needs a default branch.
  kBrowserExited = 0,
  kRenderExited = 1,
  kRenderUnresponsive = 2,
  kFrameRenderExited = 3,
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // Writes a plain int, which the caller casts to ProcessFailedKind. The enum has int as its fixed
  // underlying type, so the cast is well defined even for a number without an enumerator.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  // Says why a navigation failed, so it is of use when get_IsSuccess gave FALSE.
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;
  // The same id that the NavigationStarting arguments carried. Comparing the two tells the end of
  // the current navigation from that of an earlier one which a newer navigation replaced.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  // Like the other LPWSTR* getters on the web view's objects, this hands over a string the caller
  // must free with CoTaskMemFree. Pass TaskString::put() and the release happens by itself.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  // A request without a body gives a null stream, so check the pointer even after a successful
  // call. A stream that does come back carries a reference for the caller; ComRef::put() takes it
  // over.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  // TRUE when a server redirect led here. A redirected navigation raises NavigationStarting again
  // under the same navigation id, so a check of the address has to run for every such event and
  // not just for the first.
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** h) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Takes effect when set to TRUE before the handler returns; the navigation then does not go
  // ahead.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  // TRUE without a put_NewWindow call means that no window opens, which suits a handler that sends
  // the address elsewhere. Left at FALSE with no window given, the web view opens a popup window
  // of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // Gives the JSON form of whatever the page posted, so a posted string arrives with its quotes
  // and escapes: the text hi comes as "hi", four characters long.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Succeeds only if the page posted a string, and then gives it without JSON quoting. For an
  // object or a number it returns a failure code, so the HRESULT must be checked before the text
  // is used.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // The response comes from ICoreWebView2Environment::CreateWebResourceResponse, so a handler for
  // this event needs the environment at hand. If no response is set, the request goes on as it
  // would have without the handler.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(int* context) = 0;
};

// Handlers we implement: one Invoke each. `iid` is what the web view may ask us for.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // A static member takes no vtable slot, so the iid can live inside the interface.
  // Handler::QueryInterface compares against Interface::iid, and an interface without one could
  // not be used with that template.
  static constexpr GUID iid{
      0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  // Look at `result` first: after a failure there is no environment to use. The pointer is
  // borrowed for the length of the call, so keep it with ComRef::share, not adopt, which would
  // later release a reference we never had.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* env) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID iid{
      0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  // The same rules as for the environment: check `result`, then take a reference of our own with
  // ComRef::share. Without that reference the controller may go once Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* ctl) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID iid{
      0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  // `id` names the added script and is what RemoveScriptToExecuteOnDocumentCreated expects. The
  // text belongs to the caller of Invoke, so copy it if the script is to be removed later.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID iid{
      0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  // Both pointers are borrowed. The arguments describe this one event, and decisions such as
  // put_Cancel have to be made before Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID iid{
      0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID iid{
      0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID iid{
      0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID iid{
      0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID iid{
      0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // The web view takes its own reference to the handler, so the ComRef from Handler::make may go
  // out of scope after this call. `token` receives the value that remove_NavigationStarting needs
  // to undo the registration.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken token) = 0;
  // Events we do not listen to take a bare IUnknown*. That is as wide as the real handler pointer,
  // so the slot keeps its shape, but the compiler no longer checks what is passed. To use such an
  // event, first declare its handler interface with its iid and put that type here.
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken token) = 0;
  // Frames use the same handler interface as the main document, so one NavigationStarting handler
  // type serves both. They remain two registrations with separate tokens; a handler added just to
  // NavigationStarting does not hear about frames.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler,
                                                                 EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler,
                                                            EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler,
                                                            EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken token) = 0;
  // Completes asynchronously: the script is in place once `done` has been invoked, and it runs in
  // documents created after that. A navigation started earlier may load its page without it.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params,
                                                               IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event,
                                                                     IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler,
                                                             EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // The reference has a VARIANT* here. As void* the slot keeps its shape, but the compiler accepts
  // a pointer to anything.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, void* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                         EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) = 0;
  // Registering the handler is half of the work: the event is raised only for requests that match
  // a filter added with AddWebResourceRequestedFilter.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken token) = 0;
  // `uri` may hold wildcards, * for any run of characters and ? for a single one.
  // kResourceContextAll as the context leaves the kind of resource open.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  // Takes the same pair of address pattern and context that was given when the filter was added.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler,
                                                             EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventToken token) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is relative to the client area of the parent window. The web view does not
  // follow the parent's size by itself, so this has to be called again when the parent is resized.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler,
                                                           EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler,
                                                              EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // To be called when the parent window moves, as the web view does not see that itself and places
  // its popups by the last known position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the web view down even while references to the controller are still held; Release alone
  // does so only with the last of them. Calls on the web view fail afterwards.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

// Obtained from a controller with query<ICoreWebView2Controller2>() and empty on runtimes that
// lack it. The base fills slots 3 to 25, so these two methods are 26 and 27.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr GUID iid{
      0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) = 0;
  // Builds the answer that a WebResourceRequested handler passes to put_Response. `headers` is one
  // string with the header lines separated by line breaks, and `response` comes back with a
  // reference for the caller.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler,
                                                                   EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventToken token) = 0;
};

// The environment options and the scheme registration are objects we implement and the web view
// reads; it asks for each options generation separately.
struct ICoreWebView2CustomSchemeRegistration : IUnknown {
  static constexpr GUID iid{
      0xd60ac92c, 0x37a6, 0x4b26, {0xa3, 0x9e, 0x95, 0xcf, 0xe5, 0x90, 0x47, 0xbb}};
  // We are the callee here, so ownership runs the other way round: the string must be allocated
  // with CoTaskMemAlloc, because the web view frees it. A pointer to a literal or into a
  // std::wstring would break the heap.
  virtual HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) = 0;
  // Both the array and the strings in it must come from CoTaskMemAlloc, since the caller frees
  // them all. With no origins, report a count of 0.
  virtual HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) = 0;
};

struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr GUID iid{
      0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// Unlike the settings, the later option generations derive from IUnknown and not from each other,
// so each starts again at slot 3. An object that implements several of them has several IUnknown
// bases, and its QueryInterface must return the pointer to the base that belongs to the requested
// iid.
struct ICoreWebView2EnvironmentOptions2 : IUnknown {
  static constexpr GUID iid{
      0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}};
  virtual HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) = 0;
};

struct ICoreWebView2EnvironmentOptions3 : IUnknown {
  static constexpr GUID iid{
      0x4a5c436e, 0xa9e3, 0x4a2e, {0x89, 0xc3, 0x91, 0x0d, 0x35, 0x13, 0xf5, 0xcc}};
  virtual HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) = 0;
};

struct ICoreWebView2EnvironmentOptions4 : IUnknown {
  static constexpr GUID iid{
      0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}};
  // The caller frees the array with CoTaskMemFree and releases every entry. An implementation
  // therefore allocates the array with CoTaskMemAlloc and calls AddRef on the registrations it
  // puts in.
  virtual HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) = 0;
};

// The two entry points that create an environment: WebView2Loader.dll's documented export, and
// the installed runtime's client DLL export the loader itself calls (first argument: check for a
// running instance; second: 0 for an installed runtime).
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// An owning interface pointer: Release on reset and destruction, AddRef on copy.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Copies the pointer first and then counts it, so that both objects owe one Release. The move
  // constructor below leaves the count alone and empties the source instead.
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // Taking `other` by value serves copy and move alike: the parameter already owns its reference
  // before the swap, and the old pointer is released when the parameter is destroyed. Assigning an
  // object to itself is harmless for that reason.
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes over a reference the caller already owns.
  static ComRef adopt(T* p) {
    // No AddRef: if the count is 1 on entry it is 1 on return, and the destructor brings it to 0.
    // With a borrowed pointer that would be one Release too many; share() is for those.
    ComRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of our own to a borrowed pointer.
  static ComRef share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: drops what we hold and lets the callee fill in a new reference.
  T** put() {
    // Without the reset the callee would overwrite the old pointer and its reference would leak.
    // It also means that a call which fails without writing anything leaves this object empty, not
    // holding its former value.
    reset();
    return &p_;
  }
  void reset() {
    // The member is cleared before Release runs. If the release destroys an object whose cleanup
    // comes back to this ComRef, it finds null and does not release a second time.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Asks the object for another of its interfaces; U needs a static iid. An empty ComRef gives an
  // empty result, so one check of the returned value covers both a missing object and an
  // unsupported interface.
  template <class U>
  ComRef<U> query() const {
    ComRef<U> out;
    // The HRESULT can be dropped because QueryInterface sets the out pointer to null when it
    // fails. On success it has already added the reference that `out` now owns.
    if (p_) p_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string the web view allocated for us (CoTaskMemAlloc), freed when it goes.
class TaskString {
 public:
  TaskString() = default;
  // A copy would free the same memory twice. Deleting the copy operations also keeps the compiler
  // from adding moves, so a TaskString stays in the scope that declared it.
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    // Frees an earlier string, so one TaskString can serve several getters in turn. CoTaskMemFree
    // accepts null, which covers the first use here and the unused object in the destructor.
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  // Never null, so the result can go straight into a std::wstring. It is valid until the next
  // put() or the end of this object.
  const wchar_t* get() const { return p_ ? p_ : L""; }

 private:
  LPWSTR p_ = nullptr;
};

// One of our handler objects: reference-counted as COM wants, calling `fn` on Invoke. The web
// view keeps it alive as long as it needs it; we hold only what `make` returns.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // Sole way to create a handler, as the constructor is private. The count starts at 1 for the
  // returned ComRef; if the web view adds one it is 2, back to 1 when our ComRef goes, and the
  // object is deleted when the web view releases its own.
  static ComRef<Interface> make(Fn fn) {
    // COM objects own themselves through their reference count; adopt() takes the first one.
    return ComRef<Interface>::adopt(new Handler(std::move(fn)));
  }

  // The web view uses this to check that it was given the right kind of handler. There is a single
  // line of inheritance, so the same pointer answers for IUnknown and for Interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Interface::iid)) {
      *out = static_cast<Interface*>(this);
      // COM requires a returned interface to carry its own reference; without this the caller's
      // Release would take away somebody else's.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    // The out pointer is null at this point, as COM demands of a failed query and as ComRef::query
    // relies on.
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because refs_ no longer exists after the delete. The decrement
    // is atomic, so when two threads release at once only one of them sees 0.
    ULONG left = --refs_;
    // Works without a virtual destructor in the interfaces because the delete happens here, in the
    // final class, where the full type is known.
    if (left == 0) delete this;
    return left;
  }
  // Args must match the interface's Invoke exactly, or `override` stops the build: ScriptAdded
  // passes HRESULT and LPCWSTR. `fn_` must hold a callable, since calling an empty std::function
  // throws, and exceptions should not leave a COM method.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  // Starts at 1, not 0, to pair with adopt() in make(). Using share() there would leave the count
  // one too high and the handler would never be deleted.
  std::atomic<ULONG> refs_{1};
  // Lives as long as the handler, including what it captured. A captured ComRef to the web view
  // forms a cycle, web view to handler to web view, which lasts until the handler is removed.
  Fn fn_;
};

using EnvironmentCreated = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*>;
using ControllerCreated = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;

}  // namespace kesto::platform::webview2
