// The WebView2 interfaces as the stand-in engine serves them, declared here from the public API
// reference on their own (not shared with the program), so that a slip in the program's own
// declarations shows as a wrong call rather than being repeated on both sides. A vtable is the
// methods in the reference's order; methods the program never calls are there to keep the order.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <cstdint>

namespace standin {

// Its eight bytes match the platform's event registration token. The add_ methods write one
// through a pointer and the matching remove_ methods take it back by value, so changing its size
// or how it is passed would break the call on both sides.
struct Token {
  std::int64_t value;
};
// Alpha comes first in memory, so opaque red is {255, 255, 0, 0}. Read as a little-endian 32-bit
// number that is 0x0000FFFF, which is not the COLORREF for red (0x000000FF), so the two forms
// can't be swapped by a cast.
struct Color {
  BYTE a, r, g, b;
};

// Takes the last eight bytes of a GUID as one number and splits it from the highest byte down, so
// the digits can be copied in their printed order. For kIidEnvironment, 0xa29623436f46a1fc becomes
// a2 96 23 43 6f 46 a1 fc, the tail of b96d755e-0319-4e92-a296-23436f46a1fc. Being constexpr, it
// leaves the constants below ready without any start-up code.
constexpr GUID guid(unsigned long a, unsigned short b, unsigned short c, unsigned long long d) {
  return GUID{a, b, c,
              {static_cast<unsigned char>(d >> 56), static_cast<unsigned char>(d >> 48),
               static_cast<unsigned char>(d >> 40), static_cast<unsigned char>(d >> 32),
               static_cast<unsigned char>(d >> 24), static_cast<unsigned char>(d >> 16),
               static_cast<unsigned char>(d >> 8), static_cast<unsigned char>(d)}};
}

// Interface identifiers of the reference.
inline constexpr GUID kIidEnvironment = guid(0xb96d755e, 0x0319, 0x4e92, 0xa29623436f46a1fcull);
// The interface structs below have no uuid attached, so __uuidof can't supply these values and a
// QueryInterface has to compare against the constants. One wrong digit makes the comparison fail
// and the interface look unsupported.
inline constexpr GUID kIidController = guid(0x4d00c0d1, 0x9434, 0x4eb6, 0x80788697a560334full);
// Names the derived controller interface, which extends the one above. Because the inheritance is
// single, one object pointer can answer both this id and kIidController.
inline constexpr GUID kIidController2 = guid(0xc979903e, 0xd4ca, 0x4228, 0x92eb47ee3fa96eabull);
inline constexpr GUID kIidWebView = guid(0x76eceacb, 0x0462, 0x4d94, 0xac83423a6793775eull);
inline constexpr GUID kIidSettings = guid(0xe562e4f0, 0xd7fa, 0x43ac, 0x8d71c05150499f00ull);
// The three settings ids name a chain in which each interface extends the one before. An object
// built as ICoreWebView2Settings3 can return the same pointer for all three.
inline constexpr GUID kIidSettings2 = guid(0xee9a0f68, 0xf46c, 0x4e32, 0xac23ef8cac224d2aull);
inline constexpr GUID kIidSettings3 = guid(0xfdb5ab74, 0xaf33, 0x4854, 0x84f00a631deb5ebaull);
inline constexpr GUID kIidOptions = guid(0x2fde08a8, 0x1e9a, 0x4766, 0x8c0595a9ceb9d1c5ull);
// Unlike the settings, this interface and the next derive straight from IUnknown, not from
// ICoreWebView2EnvironmentOptions. They have to be reached through QueryInterface with these ids;
// a static_cast from the base options pointer doesn't compile.
inline constexpr GUID kIidOptions3 = guid(0x4a5c436e, 0xa9e3, 0x4a2e, 0x89c3910d3513f5ccull);
inline constexpr GUID kIidOptions4 = guid(0xac52d13f, 0x0d38, 0x475a, 0x9dca876580d6793eull);
inline constexpr GUID kIidSchemeRegistration =
    guid(0xd60ac92c, 0x37a6, 0x4b26, 0xa39e95cfe59047bbull);

// Callback signatures and event arguments mention these three before their definitions further
// down. They use them through pointers alone, so an incomplete type is enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// IUnknown fills vtable slots 0 to 2, so the first method declared in an interface that derives
// from it directly, like Complete here, is slot 3. No interface here declares a virtual
// destructor, since that would take up slots the binary interface doesn't have.
struct ICoreWebView2Deferral : IUnknown {
  // STDMETHODCALLTYPE is part of the contract: on 32-bit x86 it selects __stdcall, where the
  // callee cleans the stack, so a method declared without it would corrupt the caller's stack.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

struct ICoreWebView2HttpRequestHeaders : IUnknown {
  // By COM convention a string returned through LPWSTR* is allocated with CoTaskMemAlloc and the
  // receiver frees it with CoTaskMemFree. The same holds for the other LPWSTR* results in these
  // interfaces.
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  // The iterator is typed as plain IUnknown because its own interface isn't declared here. The
  // pointer has the same size either way, so the slot and the call stay binary compatible.
  virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, IUnknown** iterator) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIterator(IUnknown** iterator) = 0;
};

// The order differs from the request headers although several names are the same: GetHeader is
// slot 5 here and slot 3 there, while Contains is slot 4 here and slot 5 there. The two interfaces
// can't stand in for each other or share a base.
struct ICoreWebView2HttpResponseHeaders : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, IUnknown** iterator) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIterator(IUnknown** iterator) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  // An interface pointer handed out through a ** parameter carries a reference that the receiver
  // must Release, so an implementation calls AddRef before storing it.
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  // The headers come back as a separate object with its own reference count, so releasing the
  // request doesn't replace releasing the headers.
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2Settings : IUnknown {
  // BOOL is a four-byte int. Using C++ bool in its place would make a getter write one byte and
  // leave the other three of the caller's variable unset.
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) = 0;
};
// Inheritance appends to the base vtable. The base has 18 methods in slots 3 to 20, so
// get_UserAgent lands in slot 21 and put_UserAgent in 22. A method added to or dropped from the
// base would shift these and those of ICoreWebView2Settings3.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) = 0;
};
// Continues the chain with slots 23 and 24, after the user agent pair.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** h) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) = 0;
  // A handler sets TRUE here during Invoke to stop the navigation, so the engine has to read the
  // value after the handler has returned.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) = 0;
  // The same id is reported by the completed event's arguments, which lets a listener pair a start
  // with its end when navigations overlap.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // The setter comes before the getter here, and again for Handled below, unlike the get-then-put
  // pairs in the settings. Tidying the order would swap slots 4 and 5, so that a caller setting
  // the window would reach the getter.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) = 0;
  // Taking a deferral lets the handler return before it has decided; the engine then waits for
  // Complete on the returned object before it acts on the arguments.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // Gives the message as JSON text, so a page that posts the string hi yields "hi" with its
  // quotes, while TryGetWebMessageAsString yields the bare characters and fails for a message that
  // isn't a string.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // Supplying a response makes the engine serve it in place of loading the resource. The object
  // comes from CreateWebResourceResponse on the environment.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  // Enumerations of the reference are passed as int in this header, which has the same size and
  // calling convention as the enum and avoids declaring its values.
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(int* context) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) = 0;
  // The status explains a failure, so it is meaningful when get_IsSuccess reports FALSE.
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// Handlers the program implements: the stand-in only calls Invoke.
template <class... Args>
struct Callback : IUnknown {
  // Invoke is slot 3 for each instantiation, and the pack supplies its exact parameters:
  // ControllerCompleted gets Invoke(HRESULT, ICoreWebView2Controller*), while MessageHandler gets
  // the sending view and the message arguments. The aliases below therefore differ in signature,
  // not in vtable shape.
  virtual HRESULT STDMETHODCALLTYPE Invoke(Args... args) = 0;
};
using EnvironmentCompleted = Callback<HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Callback<HRESULT, ICoreWebView2Controller*>;
using ScriptCompleted = Callback<HRESULT, LPCWSTR>;
using NavigationStartingHandler = Callback<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowHandler = Callback<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using MessageHandler = Callback<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceHandler = Callback<ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailedHandler = Callback<ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NavigationCompletedHandler = Callback<ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;

// The options object and scheme registrations the program implements and the engine reads.
struct ICoreWebView2CustomSchemeRegistration : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL v) = 0;
  // Returns an array of strings together with its length. The program allocates here and the
  // engine is the receiver, so by COM convention the engine frees each string and then the array
  // with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL v) = 0;
};
struct ICoreWebView2EnvironmentOptions : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) = 0;
};
struct ICoreWebView2EnvironmentOptions3 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL v) = 0;
};
struct ICoreWebView2EnvironmentOptions4 : IUnknown {
  // The result is a newly allocated array of interface pointers, hence the three levels. With two
  // registrations the receiver gets count 2, calls Release twice and frees the array once.
  virtual HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** list) = 0;
};

// The longest table here: 58 methods in slots 3 to 60. A missing or swapped line would silently
// send the calls after it to the wrong method, for instance Navigate from slot 5 to its neighbour.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStartingHandler* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(Token t) = 0;
  // Handlers typed as IUnknown belong to events for which no Callback alias is declared. Such a
  // handler can be counted and released but not invoked until it gets a proper type.
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(NavigationCompletedHandler* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(Token t) = 0;
  // Shares its handler type with add_NavigationStarting, and the arguments don't say which event
  // fired. An engine has to keep the two registrations apart, or frame navigations would reach the
  // handler meant for the main document.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(NavigationStartingHandler* h,
                                                                Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailedHandler* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(Token t) = 0;
  // Completes through the callback, whose string is the id that
  // RemoveScriptToExecuteOnDocumentCreated expects.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                        ScriptCompleted* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(MessageHandler* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR m, LPCWSTR p,
                                                               IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR e, IUnknown** r) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowHandler* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, void* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* h,
                                                                         Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ResourceHandler* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(Token t) = 0;
  // The resource event is raised for requests that match a filter added here, so registering a
  // handler with add_WebResourceRequested isn't enough by itself.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(Token t) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is passed by value, as in the reference. A pointer or reference in the
  // declaration would change the 32-bit stack layout, where the 16 bytes are pushed directly.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(Token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The view is reached from its controller, in slot 25, the last one of this interface; creating
  // a controller is what brings a view into being.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};
// Adds slots 26 and 27 after the 23 methods of the base controller.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  // Returns before the controller exists: the HRESULT reports whether the request was accepted,
  // and the controller or a later failure arrives through done.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                                 ControllerCompleted* done) = 0;
  // Builds the object that a resource handler passes to put_Response. The headers are one string
  // with a "Name: value" entry per line, not a headers object.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* h, Token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(Token t) = 0;
};

}  // namespace standin
