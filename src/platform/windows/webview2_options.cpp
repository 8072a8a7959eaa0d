/*
 * Supplies the settings a WebView2 environment is created with, as reference-counted COM objects
 * whose values are fixed at construction. environment_options() builds the scheme registration
 * first and hands it to the options object, which keeps a reference to it. The web view then asks
 * the options for one interface generation after another through QueryInterface, reads the values
 * through the getters, and reaches the registration through GetCustomSchemeRegistrations. Strings
 * and arrays leave these objects as fresh COM task allocations that the caller frees, so no caller
 * holds a pointer into a member. Apart from the reference counts, nothing changes after
 * construction.
 */
#include "platform/windows/webview2_options.h"

#include <atomic>
#include <string_view>
#include <vector>

namespace kesto::platform::webview2 {

namespace {

// Copies text into memory from the COM task allocator, because the receiver of an out string frees
// it with CoTaskMemFree; memory from new or a pointer into a std::wstring would break that. A view
// need not end in a zero, so one is added: "abc" takes (3 + 1) * 2 = 8 bytes. Empty text still
// yields a valid one-character block, so null means only that the allocation failed.
LPWSTR task_copy(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Our private scheme as the web view must know it before it starts: a secure context with an
// origin of its own (scheme://host), which only its own documents may send requests to.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  SchemeRegistration(std::wstring scheme, std::wstring origin)
      : scheme_(std::move(scheme)), origins_{std::move(origin)} {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      // A pointer handed out through QueryInterface carries its own reference, which the caller
      // gives back with Release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the member is gone once the object has deleted
    // itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = task_copy(scheme_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  // The setters refuse: the values belong to the object from construction on, and a caller that
  // tries to change one is told so instead of being ignored.
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // The array and each string in it are separate task allocations, and the caller has to free
  // both. The count is set to zero before the array is allocated, so when that fails the caller
  // sees an empty list, and it then grows with each entry filled in.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!*origins) return E_OUTOFMEMORY;
    for (const auto& origin : origins_) (*origins)[(*count)++] = task_copy(origin);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  // Starts at one: the creator already holds a reference, so a new object must be adopted without
  // another AddRef, or it would never reach zero. Atomic because AddRef and Release may come from
  // different threads.
  std::atomic<ULONG> refs_{1};
  std::wstring scheme_;
  std::vector<std::wstring> origins_;
};

// The options the environment is created with. The web view asks for each generation of the
// options interface on its own and reads every value through the getters.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions2,
                                 public ICoreWebView2EnvironmentOptions3,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions(std::wstring target_version,
                     ComRef<ICoreWebView2CustomSchemeRegistration> scheme)
      : target_version_(std::move(target_version)), scheme_(std::move(scheme)) {}

  // Each of the four bases has its own vtable pointer inside the object, so the cast has to name
  // the interface asked for; storing plain `this` would hand out the wrong vtable. COM also
  // demands that IUnknown always gives the same pointer for one object, which is why it goes
  // through the first base every time. A further generation needs a base class and a branch here.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, ICoreWebView2EnvironmentOptions::iid))
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    else if (IsEqualIID(riid, ICoreWebView2EnvironmentOptions2::iid))
      *out = static_cast<ICoreWebView2EnvironmentOptions2*>(this);
    else if (IsEqualIID(riid, ICoreWebView2EnvironmentOptions3::iid))
      *out = static_cast<ICoreWebView2EnvironmentOptions3*>(this);
    else if (IsEqualIID(riid, ICoreWebView2EnvironmentOptions4::iid))
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    // Still null means that no branch matched, and the count stays untouched in that case.
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(value, L"");
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(value, L""); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  // Never empty: the runtime refuses to start without a version it can compare with.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(value, target_version_);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    return no(allow);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) override {
    return no(value);
  }
  HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL) override { return E_NOTIMPL; }
  // On: the runtime then sends no crash dumps to its maker; they hold the page's memory
  // (revealed values among it) and stay in the user data folder on this computer.
  HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL) override { return E_NOTIMPL; }
  // Returns an array with exactly one element. The caller frees the array and releases the pointer
  // in it, so the registration gets an extra reference for that; without it the caller's Release
  // would use up the one held by scheme_.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!*registrations) return E_OUTOFMEMORY;
    scheme_->AddRef();
    (*registrations)[(*count)++] = scheme_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  // Shared by the string getters. An empty text succeeds with an empty string, not with null, so
  // E_OUTOFMEMORY is reported only when the allocation failed.
  static HRESULT give(LPWSTR* out, std::wstring_view text) {
    if (!out) return E_POINTER;
    *out = task_copy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT no(BOOL* out) {
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::wstring target_version_;
  // Keeps the registration alive for as long as the options, however often the web view fetches
  // and releases it.
  ComRef<ICoreWebView2CustomSchemeRegistration> scheme_;
};

}  // namespace

ComRef<ICoreWebView2EnvironmentOptions> environment_options(std::wstring target_version,
                                                            std::wstring scheme,
                                                            std::wstring origin) {
  // COM objects own themselves through their reference count; adopt() takes the first one.
  auto registration = ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(
      new SchemeRegistration(std::move(scheme), std::move(origin)));
  // The registration moves in, so afterwards the options object holds the reference that was
  // adopted above.
  return ComRef<ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(std::move(target_version), std::move(registration)));
}

}  // namespace kesto::platform::webview2
