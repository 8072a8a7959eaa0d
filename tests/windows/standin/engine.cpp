// A stand-in WebView2 engine for the tests of the real kesto.exe under wine, where the real
// runtime cannot run. It is both a WebView2Loader.dll and a runtime client DLL, and it hands the
// page itself to a real Chromium, driven over a loopback socket by the Node driver next to this
// file (driver.js): one JSON object per line each way.
//
// Behaviour follows the public WebView2 reference: completion handlers and events run later on
// the creating thread's message loop, never inside the call that started them; handlers are
// held with a reference until their registration is removed or the controller closes; event
// tokens, deferrals and HRESULTs for bad arguments are as documented. Everything the program
// would see differently from a real runtime is the driver's business (the address mapping).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_com.h"

namespace standin {
namespace {

using Json = nlohmann::json;

// --- text ------------------------------------------------------------------------------------

std::string narrow(const wchar_t* text) {
  // Null and empty input both give an empty string, so callers may pass optional arguments such as
  // the null browser folder of the runtime entry point.
  if (!text || !*text) return {};
  // With a length of -1 the count includes the terminator: L"ab" gives n = 3, so the string is
  // sized to 2. The second call writes all 3 bytes, and the last one lands on the terminator the
  // string keeps after its own characters.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so unlike in narrow the count has no terminator in it: the
  // two UTF-8 bytes of "é" give n = 1, and the string is sized to exactly that.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Strings handed to the caller are theirs to free with CoTaskMemFree.
HRESULT give(LPWSTR* out, const std::wstring& text) {
  // The pointer is checked before the allocation, so a null one costs nothing. The size counts the
  // terminator: two characters need 3 * 2 = 6 bytes. copy() writes no terminator, which is why it
  // is set by hand after it.
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

// The counterpart of give, for strings the program's own objects hand to us: it converts the text
// and then frees it, so the pointer is dead afterwards. Null is fine, since narrow returns an
// empty string for it and CoTaskMemFree ignores it.
std::string take(LPWSTR text) {
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// --- reference counting ----------------------------------------------------------------------

void report_fault(const std::string& text);

// The reference count of one object; a Release below zero is the caller's fault and is reported
// to the driver (the test fails on it) instead of freeing the object twice.
class Refs {
 public:
  ULONG add() { return ++n_; }
  // True when the object is to go.
  bool drop(ULONG* left, const char* what) {
    // A new object has count 1, so one AddRef and two Releases go 2, 1, 0, and the last one
    // returns true, on which the caller deletes the object. A count already at zero is left as it
    // is and false is returned, so nothing is deleted.
    long before = n_.load();
    if (before <= 0) {
      report_fault(std::string("over-release of ") + what);
      *left = 0;
      return false;
    }
    *left = --n_;
    return *left == 0;
  }

 private:
  // Starts at one: whoever creates an object owns that first reference. It is either returned to
  // the program through an out parameter or adopted by a Ref built with add = false.
  std::atomic<long> n_{1};
};

std::atomic<long> g_live{0};

// Expands to AddRef, Release and the count itself inside a final class, so `delete this` runs that
// class's own destructor without a virtual one. The remaining count is kept in a local because the
// object no longer exists when it is returned. What is the name used in the over-release report.
#define STANDIN_UNKNOWN(What)                                              \
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }        \
  ULONG STDMETHODCALLTYPE Release() override {                             \
    ULONG left;                                                            \
    if (refs_.drop(&left, What)) delete this;                              \
    return left;                                                           \
  }                                                                        \
  Refs refs_;

// Owns one reference to a COM object. Pass add = false for a pointer whose reference is already
// ours, such as a fresh `new`; adding another there would keep the object alive for good. With the
// default, the pointer stays the caller's and a second reference is taken.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p, bool add = true) : p_(p) {
    if (p_ && add) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  // Takes its argument by value and swaps: the old pointer leaves with `o` and is released at the
  // end of the call, after the new one is in place. Assigning an object to itself therefore does
  // not drop its last reference.
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_; }

 private:
  T* p_ = nullptr;
};

// An interface pointer returned through an out parameter must carry its own reference, which the
// receiver releases. The pointer must not be null. Cast to the wanted interface before the call:
// in a class with two bases, the address depends on which one is chosen.
template <class T>
T* hand_out(T* p) {
  p->AddRef();
  return p;
}

// --- the engine: socket, thread hop, event registrations ----------------------------------------

constexpr UINT kRun = WM_APP + 7;

class Engine;
// Lets the reference counts, which know no engine, reach the driver. It is set once the socket is
// connected; a fault reported earlier is dropped.
Engine* g_engine_for_faults = nullptr;

// Connects two threads. The reader thread does nothing but split the incoming bytes into lines and
// post them to a hidden window; parsing, handler lookup and the handlers run on the thread that
// called start. That is why handlers_ has no lock, and why on and off belong on that same thread.
class Engine {
 public:
  using Handler = std::function<void(const Json&)>;

  // The steps build on each other: the window must exist before the reader can post to it, and the
  // hello goes out before the reader starts, so it is the first line on the wire. Any failing step
  // returns false, which create turns into the error of a missing runtime.
  bool start(const Json& hello) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == kRun) {
        // The message carries a heap-allocated function whose ownership passes to this unique_ptr,
        // so it is freed after it has run. Nothing but later may post kRun to this window, because
        // the parameter is taken for such a pointer unchecked.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(l));
        (*fn)();
        return 0;
      }
      return DefWindowProcW(hwnd, msg, w, l);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestoStandinEngine";
    // The result is not looked at: a second engine in the same process finds the class name taken
    // and this call fails, yet its window can still be created from the first registration, which
    // has the same procedure.
    RegisterClassW(&wc);
    // A message-only window belongs to the thread that creates it, so whatever is posted to it
    // runs when that thread pumps messages. If the thread stops pumping, no event or completion
    // arrives.
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
    if (!window_) return false;

    char address[64] = {};
    if (!GetEnvironmentVariableA("KESTO_STANDIN_ENGINE", address, sizeof address)) return false;
    std::string text(address);
    // The value is a numeric IPv4 address, a colon and a decimal port, split at the last colon. A
    // value without a colon makes start fail. inet_pton resolves no host names, so the address
    // part has to be digits.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
    inet_pton(AF_INET, text.substr(0, colon).c_str(), &to.sin_addr);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    g_engine_for_faults = this;
    send(hello);
    reader_ = CreateThread(nullptr, 0, &Engine::read_loop, this, 0, nullptr);
    return reader_ != nullptr;
  }

  // Runs `fn` later on the creating thread's message loop.
  void later(std::function<void()> fn) {
    // The function is boxed on the heap so that its address fits into a message parameter. After a
    // successful post the window procedure owns the box; after a failed one nobody would free it,
    // so it is deleted here and the work is dropped. Both the reader thread and the window's
    // thread may call this.
    auto* boxed = new std::function<void()>(std::move(fn));
    if (!PostMessageW(window_, kRun, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
  }

  void send(const Json& message) {
    if (socket_ == INVALID_SOCKET) return;
    // A newline inside a string is escaped by dump, so the one added here is the only raw one and
    // marks the end of the message. The replace handler turns invalid UTF-8 into a replacement
    // character where dump would otherwise throw.
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    // A stream socket may accept part of the data: if 70000 bytes are offered and 65536 taken, the
    // loop goes on with the remaining 4464. On an error the rest is abandoned without a report; a
    // broken connection shows up through the reader, as the "gone" message.
    while (left > 0) {
      int n = ::send(socket_, p, static_cast<int>(left), 0);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // One handler per op: registering again replaces the earlier one. An op without a handler is
  // ignored by dispatch, and taking off an unknown op does nothing.
  void on(const std::string& op, Handler handler) { handlers_[op] = std::move(handler); }
  void off(const std::string& op) { handlers_.erase(op); }

  void close_socket() {
    if (socket_ != INVALID_SOCKET) {
      closing_ = true;
      // Shutting down, rather than closing the handle, wakes the reader out of its blocking recv
      // while the socket number it uses stays valid. The reader then posts "gone" and ends, so
      // that message follows an ordinary close as well.
      shutdown(socket_, SD_BOTH);
    }
  }

 private:
  static DWORD WINAPI read_loop(LPVOID param) {
    auto* self = static_cast<Engine*>(param);
    std::string buffer;
    char chunk[65536];
    for (;;) {
      int n = recv(self->socket_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      // One recv may bring several lines or part of one. Given a whole line plus the beginning of
      // the next, the first is posted and the rest stays in the buffer until later bytes complete
      // it. Bytes left without a newline when the connection ends are dropped.
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        // The line is captured by value because the local is gone by the time the window's thread
        // parses it. Parsing is asked not to throw: malformed text becomes a discarded value,
        // which dispatch rejects as not being an object.
        self->later([self, line] { self->dispatch(Json::parse(line, nullptr, false)); });
      }
    }
    // A message made here, not sent by the driver, so that the end of the connection takes the
    // same path as the driver's events. It is posted after the lines already received and
    // therefore handled after them. Before a view exists no handler is registered for it and it
    // has no effect.
    self->later([self] { self->dispatch(Json{{"op", "gone"}}); });
    return 0;
  }

  void dispatch(const Json& message) {
    if (!message.is_object()) return;
    auto it = handlers_.find(message.value("op", ""));
    if (it == handlers_.end()) return;
    Handler handler = it->second;  // it may unregister itself while it runs
    handler(message);
  }

  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  HANDLE reader_ = nullptr;
  bool closing_ = false;
  std::map<std::string, Handler> handlers_;
};

void report_fault(const std::string& text) {
  if (g_engine_for_faults) g_engine_for_faults->send(Json{{"op", "fault"}, {"text", text}});
}

// Registrations of one event: the handler is held until removed or the controller closes.
template <class H>
class Event {
 public:
  // Takes its own reference to the handler, so the program may release its pointer right after
  // registering. Tokens count up from 1 and are not reused within one event, so a stale token
  // cannot remove a later registration.
  HRESULT add(H* handler, Token* token) {
    if (!handler) return E_INVALIDARG;
    if (!token) return E_POINTER;
    token->value = ++next_;
    list_.emplace_back(token->value, Ref<H>(handler));
    return S_OK;
  }
  HRESULT remove(Token token) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->first == token.value) {
        list_.erase(it);
        break;
      }
    }
    return S_OK;  // an unknown token is ignored, as the reference says
  }
  template <class... A>
  void raise(A... args) {
    // The copy holds a reference to each handler, so one that is removed during the round stays
    // alive until the round ends and is still called in it. A handler added meanwhile is first
    // called at the next event. What Invoke returns is ignored.
    auto copy = list_;  // a handler may remove itself or others while it runs
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }
  void clear() { list_.clear(); }

 private:
  std::int64_t next_ = 0;
  std::vector<std::pair<std::int64_t, Ref<H>>> list_;
};

// --- small objects ---------------------------------------------------------------------------

class Deferral final : public ICoreWebView2Deferral {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) { ++g_live; }
  ~Deferral() { --g_live; }
  // The pattern used by the objects below: the out pointer is cleared before the identifier is
  // compared, so a refused request leaves null and not garbage, and a granted one returns a
  // pointer with its own reference.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2Deferral*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    // An empty function means Complete has already run, and a second call fails without counting
    // twice. Completing is the one thing that runs the function: a deferral merely released leaves
    // its event waiting for an answer.
    if (!done_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Moved to a local and cleared before the call, so that Complete called again from within
    // already sees the deferral as used. The explicit null is needed because a moved-from function
    // is not guaranteed to be empty.
    auto done = std::move(done_);
    done_ = nullptr;
    done();
    return S_OK;
  }
  STANDIN_UNKNOWN("deferral")

 private:
  std::function<void()> done_;
};

// Headers as "Name: value" pairs, in order; names compare without case.
using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// Returns the first match or null. The pointer leads into the list, so it is valid until the list
// changes; callers copy the text out at once. The name must not be null, which the methods calling
// this check first.
const std::wstring* find_header(const HeaderList& list, LPCWSTR name) {
  for (const auto& [n, v] : list)
    if (_wcsicmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

class RequestHeaders final : public ICoreWebView2HttpRequestHeaders {
 public:
  explicit RequestHeaders(HeaderList list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2HttpRequestHeaders*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (!name) return E_INVALIDARG;
    auto* v = find_header(list_, name);
    // A missing header is an error, while one with an empty value succeeds and returns an empty
    // string, so callers can tell the two apart.
    if (!v) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return give(value, *v);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (!name) return E_INVALIDARG;
    if (!contains) return E_POINTER;
    *contains = find_header(list_, name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    list_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(IUnknown**) override { return E_NOTIMPL; }
  STANDIN_UNKNOWN("request headers")

 private:
  HeaderList list_;
};

// Keeps appended headers in order and lets a name occur twice: two Set-Cookie lines both reach the
// page, while GetHeader returns the first. The list is public because the environment fills it
// from header text and the view reads it when sending the response.
class ResponseHeaders final : public ICoreWebView2HttpResponseHeaders {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2HttpResponseHeaders*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    list.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (!name) return E_INVALIDARG;
    if (!contains) return E_POINTER;
    *contains = find_header(list, name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (!name) return E_INVALIDARG;
    auto* v = find_header(list, name);
    if (!v) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return give(value, *v);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(IUnknown**) override { return E_NOTIMPL; }
  STANDIN_UNKNOWN("response headers")

  HeaderList list;
};

// Our own identity, asked for to tell our response objects from anything else put in their place.
constexpr GUID kIidOwnResponse = guid(0x5a0c2f11, 0x7b3e, 0x4c1d, 0x9e2a6b7c8d9e0f10ull);

class Response final : public ICoreWebView2WebResourceResponse {
 public:
  Response() : headers(new ResponseHeaders(), false) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The second identifier is how View::respond recognises a response made here. It reads the
    // returned pointer as a Response*, so the interface must remain the first base of this class;
    // otherwise the address would be off.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, kIidOwnResponse)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2WebResourceResponse*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = content.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* stream) override {
    // Keeps a reference to the stream, not a copy of its bytes. It is read when the response is
    // sent, which may be after a deferral, so the stream must still hold its data and position by
    // then. Null removes the body.
    content = Ref<IStream>(stream);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
    if (!out) return E_POINTER;
    *out = hand_out(headers.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    if (!out) return E_POINTER;
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    status = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return give(out, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    reason = value ? value : L"";
    return S_OK;
  }
  STANDIN_UNKNOWN("response")

  Ref<IStream> content;
  Ref<ResponseHeaders> headers;
  // What a response created by get_Response starts with, until the program changes it.
  // CreateWebResourceResponse overwrites both fields.
  int status = 200;
  std::wstring reason = L"OK";
};

class Request final : public ICoreWebView2WebResourceRequest {
 public:
  Request(std::wstring uri, std::wstring method, HeaderList headers)
      : uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2WebResourceRequest*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR v) override {
    if (!v) return E_INVALIDARG;
    uri_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give(out, method_); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR v) override {
    if (!v) return E_INVALIDARG;
    method_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Success with a null stream means a request without a body. The driver's resource message is
    // not read for one either.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    if (!out) return E_POINTER;
    *out = new RequestHeaders(headers_);
    return S_OK;
  }
  STANDIN_UNKNOWN("request")

 private:
  std::wstring uri_, method_;
  HeaderList headers_;
};

// Counts deferrals taken during an event and runs `done` once the handlers have returned and
// every deferral is complete.
class Pending {
 public:
  explicit Pending(std::function<void()> done) : done_(std::move(done)) {}
  // The deferral captures a shared pointer, so the counter outlives the function that raised the
  // event for as long as a deferral is open. The caller gets the object's first reference.
  ICoreWebView2Deferral* take(std::shared_ptr<Pending> self) {
    ++open_;
    return new Deferral([self] { self->finish(); });
  }
  // The parameter is unused but keeps this object alive through finish: running the function can
  // release the event arguments, which hold another reference to it.
  void handlers_done(std::shared_ptr<Pending>) { finish(); }

 private:
  void finish() {
    // The function is taken out before it runs, so it runs at most once. That also breaks a ring:
    // the arguments hold this counter, its function holds the box with the arguments, and without
    // emptying one of them none would be freed.
    if (--open_ == 0 && done_) std::exchange(done_, nullptr)();
  }
  // Starts at one on behalf of the running handlers. With one deferral it goes 1, 2, then 1 when
  // the handlers return and 0 at Complete. If Complete comes inside the handler, it goes 2, 1 and
  // reaches 0 in handlers_done. Without the initial one, that early Complete would answer before
  // the other handlers had run. It is a plain int, so all of this belongs on the engine's thread.
  int open_ = 1;
  std::function<void()> done_;
};

class ResourceArgs final : public ICoreWebView2WebResourceRequestedEventArgs {
 public:
  ResourceArgs(Request* request, std::shared_ptr<Pending> pending)
      : request_(request, false), pending_(std::move(pending)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    *out = hand_out(request_.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    // Created on the first call and kept, so later calls return the same object and changes made
    // through it are seen when the response is sent. From then on answered() is true, even if the
    // program changes nothing.
    if (!response_) response_ = Ref<ICoreWebView2WebResourceResponse>(new Response(), false);
    *out = hand_out(response_.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (!response) return E_INVALIDARG;
    // A later put replaces the earlier response and releases it. Whether the object is one of ours
    // is not checked here but in View::respond.
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    answered_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (!out) return E_POINTER;
    *out = pending_->take(pending_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(int* out) override {
    if (!out) return E_POINTER;
    *out = context;
    return S_OK;
  }
  STANDIN_UNKNOWN("resource args")

  // The response the page gets: only one the program put (a response fetched with get_Response
  // and changed in place counts too).
  Ref<ICoreWebView2WebResourceResponse> response() const { return response_; }
  bool answered() const { return answered_ || response_; }
  int context = 0;

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  bool answered_ = false;
  std::shared_ptr<Pending> pending_;
};

class NavigationArgs final : public ICoreWebView2NavigationStartingEventArgs {
 public:
  NavigationArgs(std::wstring uri, UINT64 id, bool user, bool redirected)
      : uri_(std::move(uri)), id_(id), user_(user), redirected_(redirected) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2NavigationStartingEventArgs*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return flag(out, user_); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return flag(out, redirected_); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) override {
    if (!out) return E_POINTER;
    *out = new RequestHeaders({});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return flag(out, cancel); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    // With several handlers the last one to write decides. There is no deferral for this event:
    // the view reads the flag as soon as the handlers have returned, so setting it later has no
    // effect.
    cancel = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  STANDIN_UNKNOWN("navigation args")

  bool cancel = false;

 private:
  static HRESULT flag(BOOL* out, bool v) {
    if (!out) return E_POINTER;
    *out = v;
    return S_OK;
  }
  std::wstring uri_;
  UINT64 id_;
  bool user_, redirected_;
};

class NewWindowArgs final : public ICoreWebView2NewWindowRequestedEventArgs {
 public:
  NewWindowArgs(std::wstring uri, bool user, std::shared_ptr<Pending> pending)
      : uri_(std::move(uri)), user_(user), pending_(std::move(pending)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Keeps just the fact that a window was given, which goes into the answer to the driver. The
    // pointer is not stored and no reference is taken.
    new_window = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (!out) return E_POINTER;
    *out = pending_->take(pending_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  }
  STANDIN_UNKNOWN("new window args")

  bool handled = false;
  bool new_window = false;

 private:
  std::wstring uri_;
  bool user_;
  std::shared_ptr<Pending> pending_;
};

class MessageArgs final : public ICoreWebView2WebMessageReceivedEventArgs {
 public:
  MessageArgs(std::wstring source, std::wstring json, bool is_string, std::wstring text)
      : source_(std::move(source)), json_(std::move(json)), is_string_(is_string),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(out, source_); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return give(out, json_); }
  // Only a message the page posted as a string is one.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    // A message posted as an object or number has no string form; the pointer is nulled and the
    // call fails, and the program has to use the JSON form. For a posted string both work: "hi"
    // with its quotes as JSON, hi without them here.
    if (!is_string_) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    return give(out, text_);
  }
  STANDIN_UNKNOWN("message args")

 private:
  std::wstring source_, json_;
  bool is_string_;
  std::wstring text_;
};

class ProcessFailedArgs final : public ICoreWebView2ProcessFailedEventArgs {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2ProcessFailedEventArgs*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  STANDIN_UNKNOWN("process failed args")

 private:
  int kind_;
};

class NavigationCompletedArgs final : public ICoreWebView2NavigationCompletedEventArgs {
 public:
  NavigationCompletedArgs(bool success, int status, UINT64 id) : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = hand_out(static_cast<ICoreWebView2NavigationCompletedEventArgs*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = success_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* out) override {
    if (!out) return E_POINTER;
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  STANDIN_UNKNOWN("navigation completed args")

 private:
  bool success_;
  int status_;
  UINT64 id_;
};

// --- settings --------------------------------------------------------------------------------

class Settings final : public ICoreWebView2Settings3 {
 public:
  explicit Settings(Engine* engine) : engine_(engine) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // One pointer serves all these identifiers because each newer settings interface extends the
    // one before it, so its method table begins with the older methods.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidSettings) ||
        IsEqualIID(riid, kIidSettings2) || IsEqualIID(riid, kIidSettings3)) {
      *out = hand_out(static_cast<ICoreWebView2Settings3*>(this));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
// Makes a getter and setter pair from one name. The name as text is both the key in values_ and
// what the driver is told: put_IsScriptEnabled(FALSE) sends a "setting" message with the name
// "IsScriptEnabled" and the value false. The second parameter is what the getter returns before
// the first write.
#define STANDIN_SETTING(Name, Default)                                               \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override { return read(#Name, v, Default); } \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override { return write(#Name, v); }
  STANDIN_SETTING(IsScriptEnabled, true)
  STANDIN_SETTING(IsWebMessageEnabled, true)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, true)
  STANDIN_SETTING(IsStatusBarEnabled, true)
  STANDIN_SETTING(AreDevToolsEnabled, true)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, true)
  STANDIN_SETTING(AreHostObjectsAllowed, true)
  STANDIN_SETTING(IsZoomControlEnabled, true)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, true)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, true)
#undef STANDIN_SETTING
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* v) override { return give(v, L"Chromium"); }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override {
    return v ? S_OK : E_INVALIDARG;
  }
  STANDIN_UNKNOWN("settings")

 private:
  HRESULT read(const char* name, BOOL* v, bool fallback) {
    if (!v) return E_POINTER;
    auto it = values_.find(name);
    *v = it == values_.end() ? fallback : it->second;
    return S_OK;
  }
  HRESULT write(const char* name, BOOL v) {
    // Any nonzero BOOL counts as true, so a later read gives 1 whatever number was written.
    values_[name] = v != FALSE;
    engine_->send(Json{{"op", "setting"}, {"name", name}, {"value", v != FALSE}});
    return S_OK;
  }
  Engine* engine_;
  std::map<std::string, bool> values_;
};

// --- web view and controller -----------------------------------------------------------------

class View;

class Environment final : public ICoreWebView2Environment {
 public:
  Environment(Engine* engine, std::wstring version) : engine_(engine), version_(std::move(version)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidEnvironment)) {
      *out = hand_out(static_cast<ICoreWebView2Environment*>(this));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                         ControllerCompleted* done) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    auto* response = new Response();
    response->content = Ref<IStream>(content);
    response->status = status;
    response->reason = reason ? reason : L"";
    // "Name: value" lines separated by CRLF, as the reference describes the headers text.
    std::wstring text = headers ? headers : L"";
    std::size_t start = 0;
    // For "A: 1\r\nB:2" the first line ends at 4 and gives A with 1; the next starts at 6 and,
    // with no CRLF left, ends at the text's size of 9. That sets start to 11, past the end, and
    // the loop stops. A trailing CRLF adds no empty header.
    while (start < text.size()) {
      std::size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) end = text.size();
      std::wstring line = text.substr(start, end - start);
      auto colon = line.find(L':');
      // Split at the first colon, so a value may contain more of them, as an address does. A line
      // without one is skipped.
      if (colon != std::wstring::npos) {
        std::wstring value = line.substr(colon + 1);
        // Strips leading spaces. For a value of nothing but spaces the search returns npos, and
        // erasing that many characters leaves an empty value, which is still recorded.
        value.erase(0, value.find_first_not_of(L' '));
        response->headers->list.emplace_back(line.substr(0, colon), value);
      }
      start = end + 2;
    }
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    return give(out, version_);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* h, Token* t) override {
    if (!h) return E_INVALIDARG;
    if (!t) return E_POINTER;
    // This event is not raised, so the handler is not kept and a constant token is enough;
    // removing it has nothing to undo.
    t->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(Token) override { return S_OK; }
  STANDIN_UNKNOWN("environment")

 private:
  Engine* engine_;
  std::wstring version_;
};

// The web view and its controller in one object with one reference count: it lives while the
// program holds either face. Driver messages enter through the on_ methods, which build event
// arguments, raise the event and send back what the handlers decided. Once closed_ is set, methods
// that would act on the page fail.
class View final : public ICoreWebView2, public ICoreWebView2Controller2 {
 public:
  View(Engine* engine, HWND parent) : engine_(engine), parent_(parent), settings_(new Settings(engine), false) {
    // These functions hold a plain `this` without a reference, so the view's lifetime stays with
    // the program. Two rules follow: an op added here must also be listed in the destructor, or a
    // late message would reach a dead view; and since the engine keeps one handler per op, an
    // engine serves one view at a time.
    engine_->on("navigationStarting", [this](const Json& m) { on_navigation(m); });
    engine_->on("newWindow", [this](const Json& m) { on_new_window(m); });
    engine_->on("message", [this](const Json& m) { on_message(m); });
    engine_->on("resource", [this](const Json& m) { on_resource(m); });
    engine_->on("source", [this](const Json& m) { source_ = widen(m.value("uri", "")); });
    engine_->on("scriptAdded", [this](const Json& m) { on_script_added(m); });
    engine_->on("processFailed", [this](const Json& m) { on_process_failed(m.value("kind", 1)); });
    engine_->on("navigationCompleted", [this](const Json& m) { on_navigation_completed(m); });
    engine_->on("gone", [this](const Json&) {
      // Closing shuts the socket down and so ends in "gone" too. The check keeps that from being
      // reported as a browser failure; without it, an ordinary close would look like a crash.
      if (!closed_) on_process_failed(0);
    });
  }

  ~View() {
    for (const char* op : {"navigationStarting", "newWindow", "message", "resource", "source",
                           "scriptAdded", "processFailed", "navigationCompleted", "gone"})
      engine_->off(op);
  }

  // IUnknown, shared by both faces; they are separate interfaces of the reference.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Both bases contain an IUnknown at different addresses, so each interface needs its own cast.
    // COM compares objects by their IUnknown pointer, so a request for it must give the same
    // address from either face; here that is the controller's.
    if (IsEqualIID(riid, kIidWebView)) {
      *out = hand_out(static_cast<ICoreWebView2*>(this));
    } else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidController) ||
               IsEqualIID(riid, kIidController2)) {
      *out = hand_out(static_cast<ICoreWebView2Controller2*>(this));
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // This one override fills the slot in both bases, so references taken through either interface
  // add to the same count.
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left;
    if (refs_.drop(&left, "web view")) delete this;
    return left;
  }

  // --- ICoreWebView2 ---
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    if (closed_) return gone();
    *out = hand_out(static_cast<ICoreWebView2Settings*>(settings_.get()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(out, source_); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    if (closed_) return gone();
    std::wstring text = uri;
    // An address without a scheme is refused, as the reference says.
    if (text.find(L':') == std::wstring::npos) return E_INVALIDARG;
    // S_OK means the request was sent, not that the page loaded. The navigation starting, the new
    // source and the completion arrive later as driver messages, once the program's message loop
    // runs.
    engine_->send(Json{{"op", "navigate"}, {"uri", narrow(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStartingHandler* h, Token* t) override {
    return navigation_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(Token t) override { return navigation_.remove(t); }
// For events that are not raised: the arguments are checked and a distinct token is given, as for
// a real registration, but the handler is neither kept nor called. Removing one succeeds whatever
// the token.
#define STANDIN_IGNORED_EVENT(Name)                                                  \
  HRESULT STDMETHODCALLTYPE add_##Name(IUnknown* h, Token* t) override {             \
    if (!h) return E_INVALIDARG;                                                     \
    if (!t) return E_POINTER;                                                        \
    t->value = ++ignored_tokens_;                                                    \
    return S_OK;                                                                     \
  }                                                                                  \
  HRESULT STDMETHODCALLTYPE remove_##Name(Token) override { return S_OK; }
  STANDIN_IGNORED_EVENT(ContentLoading)
  STANDIN_IGNORED_EVENT(SourceChanged)
  STANDIN_IGNORED_EVENT(HistoryChanged)
  STANDIN_IGNORED_EVENT(FrameNavigationCompleted)
  STANDIN_IGNORED_EVENT(ScriptDialogOpening)
  STANDIN_IGNORED_EVENT(PermissionRequested)
  STANDIN_IGNORED_EVENT(DocumentTitleChanged)
  STANDIN_IGNORED_EVENT(ContainsFullScreenElementChanged)
  STANDIN_IGNORED_EVENT(WindowCloseRequested)
  STANDIN_IGNORED_EVENT(ZoomFactorChanged)
  STANDIN_IGNORED_EVENT(MoveFocusRequested)
  STANDIN_IGNORED_EVENT(GotFocus)
  STANDIN_IGNORED_EVENT(LostFocus)
  STANDIN_IGNORED_EVENT(AcceleratorKeyPressed)
#undef STANDIN_IGNORED_EVENT
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(NavigationStartingHandler* h, Token* t) override {
    return frame_navigation_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(Token t) override {
    return frame_navigation_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(NavigationCompletedHandler* h, Token* t) override {
    return navigation_completed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(Token t) override {
    return navigation_completed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailedHandler* h, Token* t) override {
    return process_failed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(Token t) override { return process_failed_.remove(t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                ScriptCompleted* done) override {
    if (!script) return E_INVALIDARG;
    if (closed_) return gone();
    // Numbers count from 1. The driver sends the number back in "scriptAdded", which is how
    // on_script_added finds the right completion among several. The completion is stored before
    // the message goes out; without one nothing is stored and the driver's reply is ignored.
    int id = ++script_ids_;
    if (done) script_done_[id] = Ref<ScriptCompleted>(done);
    engine_->send(Json{{"op", "addScript"}, {"id", id}, {"source", narrow(script)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return gone();
    engine_->send(Json{{"op", "reload"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!json) return E_INVALIDARG;
    if (closed_) return gone();
    std::string text = narrow(json);
    // Parsed only to reject malformed text; what is sent is the text as given, not a rewritten
    // form.
    if (Json::parse(text, nullptr, false).is_discarded()) return E_INVALIDARG;
    // The fault goes to the driver, but the message is still posted and the call succeeds, so the
    // program runs on as usual.
    if (inside_message_) report_fault("a page message answered inside its WebMessageReceived handler");
    engine_->send(Json{{"op", "post"}, {"json", text}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (!text) return E_INVALIDARG;
    if (closed_) return gone();
    // Wrapped as a JSON string, so both post methods share one message: hi is sent as "hi" with
    // its quotes, and quotes or newlines in the text are escaped.
    engine_->send(Json{{"op", "post"}, {"json", Json(narrow(text)).dump()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(MessageHandler* h, Token* t) override {
    return message_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(Token t) override { return message_.remove(t); }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* out) override { return no(out); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* out) override { return no(out); }
  HRESULT STDMETHODCALLTYPE GoBack() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowHandler* h, Token* t) override {
    return new_window_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(Token t) override { return new_window_.remove(t); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override { return give(out, L""); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override { return no(out); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ResourceHandler* h, Token* t) override {
    return resource_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(Token t) override { return resource_.remove(t); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    if (!uri) return E_INVALIDARG;
    // Kept here because on_resource checks each request against this list before it raises the
    // event. Adding the same filter twice stores it twice.
    filters_.emplace_back(uri, context);
    engine_->send(Json{{"op", "filter"}, {"uri", narrow(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    if (!uri) return E_INVALIDARG;
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      // Address and context must both equal those given when the filter was added; the address is
      // compared as text, not as a pattern. One entry goes per call, so a filter added twice still
      // applies after one removal.
      if (it->first == uri && it->second == context) {
        filters_.erase(it);
        return S_OK;
      }
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }

  // --- ICoreWebView2Controller ---
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (closed_) return gone();
    visible_ = v != FALSE;
    engine_->send(Json{{"op", "visible"}, {"value", visible_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    if (!out) return E_POINTER;
    *out = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (closed_) return gone();
    bounds_ = r;
    // Only the size is sent, the position stays here for get_Bounds: a rectangle from (10, 20) to
    // (810, 620) goes out as 800 by 600.
    engine_->send(Json{{"op", "bounds"}, {"width", r.right - r.left}, {"height", r.bottom - r.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override {
    if (!out) return E_POINTER;
    *out = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT r, double) override { return put_Bounds(r); }
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    if (closed_) return gone();
    if (reason < 0 || reason > 2) return E_INVALIDARG;
    engine_->send(Json{{"op", "focus"}, {"reason", reason}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    if (!out) return E_POINTER;
    *out = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    parent_ = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return closed_ ? gone() : S_OK;
  }
  // Closing lets go of every handler the program registered and ends the page.
  HRESULT STDMETHODCALLTYPE Close() override {
    // A second Close succeeds and does nothing, so the closing message is sent once.
    if (closed_) return S_OK;
    // Set before the handlers are released: dropping the last reference to one can run program
    // code, and if that calls back into the view it must already find it closed.
    closed_ = true;
    navigation_.clear();
    frame_navigation_.clear();
    new_window_.clear();
    message_.clear();
    resource_.clear();
    process_failed_.clear();
    navigation_completed_.clear();
    script_done_.clear();
    // The message has to go before the socket is shut down, since afterwards nothing can be sent
    // and the driver would see just the end of the connection.
    engine_->send(Json{{"op", "close"}});
    engine_->close_socket();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    if (closed_) {
      *out = nullptr;
      return gone();
    }
    *out = hand_out(static_cast<ICoreWebView2*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* out) override {
    if (!out) return E_POINTER;
    *out = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
    // Only opaque or fully transparent colours are allowed.
    if (c.a != 0 && c.a != 255) return E_INVALIDARG;
    background_ = c;
    // The list begins with alpha: opaque red goes out as 255, 255, 0, 0.
    engine_->send(Json{{"op", "background"}, {"argb", {c.a, c.r, c.g, c.b}}});
    return S_OK;
  }

 private:
  static HRESULT no(BOOL* out) {
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  static HRESULT gone() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

  void on_navigation(const Json& m) {
    auto* args = new NavigationArgs(widen(m.value("uri", "")), m.value("navigationId", 0ull),
                                    m.value("user", false), m.value("redirected", false));
    // Adopts the first reference of the new object, so the arguments outlive the handlers and
    // `cancel` can be read after them even if a handler released what it had added.
    Ref<NavigationArgs> hold(args, false);
    if (m.value("frame", false))
      frame_navigation_.raise(static_cast<ICoreWebView2*>(this), args);
    else
      navigation_.raise(static_cast<ICoreWebView2*>(this), args);
    // Sent whether or not a handler was registered; with none, cancel is false and the navigation
    // is allowed. The id ties the answer to the driver's question.
    engine_->send(Json{{"op", "answer"}, {"id", m.value("id", 0)}, {"cancel", args->cancel}});
  }

  void on_new_window(const Json& m) {
    int id = m.value("id", 0);
    // The answer goes once the handlers returned and every deferral is complete.
    auto state = std::make_shared<Ref<NewWindowArgs>>();
    // The arguments need the counter and the counter's function needs the arguments, so a shared
    // box is made empty first and filled once both exist. The function empties it again after
    // answering, which releases the arguments.
    auto done = std::make_shared<Pending>([this, id, state] {
      auto* a = state->get();
      engine_->send(Json{{"op", "answer"}, {"id", id}, {"handled", a->handled},
                         {"newWindow", a->new_window}});
      *state = Ref<NewWindowArgs>();
    });
    *state = Ref<NewWindowArgs>(
        new NewWindowArgs(widen(m.value("uri", "")), m.value("user", false), done), false);
    new_window_.raise(static_cast<ICoreWebView2*>(this), state->get());
    // Gives back the count that stands for the handlers. Without deferrals this sends the answer
    // at once; otherwise the last Complete does. Leaving the call out would leave the driver
    // without an answer.
    done->handlers_done(done);
  }

  void on_message(const Json& m) {
    // The presence of the field decides, not its content, so an empty string posted by the page
    // still counts as a string.
    bool is_string = m.contains("text");
    Ref<MessageArgs> args(new MessageArgs(widen(m.value("source", "")), widen(m.value("json", "")),
                                          is_string, widen(m.value("text", ""))),
                          false);
    // The bridge's work may pump messages (opening the browser, the clipboard's retries): it
    // belongs after the handler, on the program's event loop, never inside it. While the
    // handlers run, another thread holds the clipboard open, so a copy made inside a handler
    // finds it taken and fails, and one made afterwards does not.
    ClipboardHold hold;
    // A count, not a flag: a handler that pumps messages can let the next page message in, taking
    // it 1, 2, 1, 0. A flag would be cleared by the inner call while the outer handler is still
    // running.
    ++inside_message_;
    message_.raise(static_cast<ICoreWebView2*>(this), args.get());
    --inside_message_;
  }

  class ClipboardHold {
   public:
    // Returns after the thread has tried to open the clipboard, so the hold is in place before the
    // first handler runs. Both events are manual-reset and start unset, so a signal given before
    // the other side waits is not lost.
    ClipboardHold() {
      HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      thread_ = std::thread([opened, release = release_] {
        // Opened for a window: wine lets a second opener without a window in otherwise.
        HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
        // Opening can fail, for instance when a nested hold finds the outer one's clipboard open.
        // The thread then still signals and waits like any other, so the constructor does not
        // hang, and it skips closing what it did not open.
        const bool held = owner && OpenClipboard(owner) != FALSE;
        SetEvent(opened);
        WaitForSingleObject(release, INFINITE);
        // Closing the clipboard and destroying the window both have to happen on the thread that
        // opened and created them, so the destructor only signals and leaves this work to the
        // thread.
        if (held) CloseClipboard();
        if (owner) DestroyWindow(owner);
      });
      WaitForSingleObject(opened, INFINITE);
      // The thread's last use of this event is the signal just waited for, so it can be closed
      // here. The release event is still being waited on and stays until the destructor.
      CloseHandle(opened);
    }
    ~ClipboardHold() {
      SetEvent(release_);
      // Joined before the handle is closed, as the thread may still be waiting on it. On return
      // the clipboard is free again, so a copy made after the handlers does not meet this hold.
      thread_.join();
      CloseHandle(release_);
    }

   private:
    HANDLE release_ = nullptr;
    std::thread thread_;
  };

  // True when one of the patterns fits. The context is not compared; it serves to identify a
  // filter on removal.
  bool filtered(const std::wstring& uri) const {
    for (const auto& [pattern, context] : filters_) {
      (void)context;
      if (wildcard(pattern.c_str(), uri.c_str())) return true;
    }
    return false;
  }
  // Matches the whole text, with * for any run of characters, including none, and other characters
  // exactly, case included. For a*c and abbc the star first tries to stand for nothing, fails on
  // b, takes in one b and then the other, and c meets c.
  static bool wildcard(const wchar_t* p, const wchar_t* s) {
    if (!*p) return !*s;
    if (*p == L'*') return wildcard(p + 1, s) || (*s && wildcard(p, s + 1));
    return *s && *p == *s && wildcard(p + 1, s + 1);
  }

  void on_resource(const Json& m) {
    int id = m.value("id", 0);
    std::wstring uri = widen(m.value("uri", ""));
    // A request no filter covers is answered without raising the event. The driver still gets a
    // reply under the request's id, the same one as when a handler leaves a request unanswered.
    if (!filtered(uri)) {
      engine_->send(Json{{"op", "response"}, {"id", id}, {"none", true}});
      return;
    }
    HeaderList headers;
    // Kept in a named variable because items() refers to the object it is called on; calling it on
    // the temporary inside the loop head would leave the loop reading a destroyed value.
    const Json request_headers = m.value("headers", Json::object());
    for (const auto& [k, v] : request_headers.items())
      headers.emplace_back(widen(k), widen(v.is_string() ? v.get<std::string>() : ""));
    auto state = std::make_shared<Ref<ResourceArgs>>();
    auto done = std::make_shared<Pending>([this, id, state] {
      // Runs when the handlers have returned and the deferrals are complete, so a response put
      // during a deferral is included. An unanswered request passes an empty reference, which
      // respond reports as no response.
      respond(id, (*state)->answered() ? (*state)->response() : Ref<ICoreWebView2WebResourceResponse>());
      *state = Ref<ResourceArgs>();
    });
    *state = Ref<ResourceArgs>(
        new ResourceArgs(new Request(uri, widen(m.value("method", "GET")), headers), done), false);
    (*state)->context = m.value("context", 0);
    resource_.raise(static_cast<ICoreWebView2*>(this), state->get());
    done->handlers_done(done);
  }

  void respond(int id, Ref<ICoreWebView2WebResourceResponse> given) {
    Response* own = nullptr;
    // The query succeeds for our own class alone and adds a reference, which is given back at
    // once, as `given` keeps the object alive until this function ends. For a foreign object `own`
    // stays null.
    if (given && SUCCEEDED(given->QueryInterface(kIidOwnResponse, reinterpret_cast<void**>(&own))))
      own->Release();  // held by `given`
    if (!own) {
      // Nothing answered, or an object that is not one of ours: the request fails.
      if (given) report_fault("a response object the environment did not create");
      engine_->send(Json{{"op", "response"}, {"id", id}, {"none", true}});
      return;
    }
    // The body is read from the stream's current position to its end, in pieces.
    std::string body;
    if (own->content) {
      char chunk[16384];
      for (;;) {
        ULONG got = 0;
        // The final piece may come with S_FALSE and still hold bytes, so they are appended before
        // the end is tested. On a failure the loop stops and the bytes read so far are sent. Zero
        // bytes also end it, so a stream that returns S_OK at its end does not loop for ever.
        HRESULT hr = own->content->Read(chunk, sizeof chunk, &got);
        if (FAILED(hr)) break;
        body.append(chunk, got);
        if (hr == S_FALSE || got == 0) break;
      }
    }
    // Sent as a list of name and value pairs, not as an object, because an object would lose the
    // order and merge repeated names.
    Json headers = Json::array();
    for (const auto& [k, v] : own->headers->list) headers.push_back({narrow(k.c_str()), narrow(v.c_str())});
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Base64, since the body may be binary and JSON text cannot carry that: three bytes become
    // four digits of 6 bits. For the two bytes of "Hi", 0x48 and 0x69, v is 0x486900, which gives
    // S, G, k and one = for the missing third byte: SGk=.
    for (std::size_t i = 0; i < body.size(); i += 3) {
      // The cast matters: char may be signed, and a byte such as 0xFF would otherwise become -1
      // and fill the upper bits of v.
      unsigned v = static_cast<unsigned char>(body[i]) << 16;
      if (i + 1 < body.size()) v |= static_cast<unsigned char>(body[i + 1]) << 8;
      if (i + 2 < body.size()) v |= static_cast<unsigned char>(body[i + 2]);
      b64 += digits[(v >> 18) & 63];
      b64 += digits[(v >> 12) & 63];
      b64 += i + 1 < body.size() ? digits[(v >> 6) & 63] : '=';
      b64 += i + 2 < body.size() ? digits[v & 63] : '=';
    }
    engine_->send(Json{{"op", "response"},
                       {"id", id},
                       {"status", own->status},
                       {"reason", narrow(own->reason.c_str())},
                       {"headers", headers},
                       {"body", b64}});
  }

  void on_script_added(const Json& m) {
    int id = m.value("id", 0);
    auto it = script_done_.find(id);
    if (it == script_done_.end()) return;
    Ref<ScriptCompleted> done = it->second;
    // Removed before the call, with a local reference keeping it alive, so a completion runs once
    // and may itself add another script without disturbing the map. An id with no entry, as after
    // Close has emptied the map, is ignored above.
    script_done_.erase(it);
    done->Invoke(S_OK, widen(std::to_string(id)).c_str());
  }

  // The top document's navigation ended (its load event, or a failure): COREWEBVIEW2_WEB_ERROR_STATUS
  // is 0 (unknown) for a failure the driver cannot name.
  void on_navigation_completed(const Json& m) {
    if (closed_) return;
    const bool success = m.value("success", true);
    Ref<NavigationCompletedArgs> args(
        new NavigationCompletedArgs(success, success ? 0 : m.value("status", 0), m.value("navigationId", 0ULL)), false);
    // A handler may release the program's last reference to the view. This one keeps the object
    // alive until the end of the function, which still uses its members.
    Ref<View> self(this);
    navigation_completed_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // The tests wait for what the program did with it, not for time.
    engine_->send(Json{{"op", "navigationCompletedRaised"}});
  }

  void on_process_failed(int kind) {
    // After the browser process ended the web view is gone for good: its methods fail from now on.
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
    Ref<View> self(this);
    process_failed_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Kind 0 is the end of the browser process; other kinds leave the view open and usable.
    // closed_ is tested again because a handler may have called Close during the event. The
    // handlers are released after the event, so they have all been told first.
    if (kind == 0 && !closed_) {
      closed_ = true;
      navigation_.clear();
      frame_navigation_.clear();
      new_window_.clear();
      message_.clear();
      resource_.clear();
      process_failed_.clear();
      navigation_completed_.clear();
    }
  }

  // Not owned: create makes the engine and does not delete it, so the pointer outlasts the view.
  Engine* engine_;
  HWND parent_;
  Refs refs_;
  Ref<Settings> settings_;
  // Set by Close or by the end of the browser process and not reset: a program that wants to go on
  // needs a new view.
  bool closed_ = false;
  bool visible_ = true;
  RECT bounds_{};
  Color background_{255, 255, 255, 255};
  // What get_Source returns until the driver's first "source" message. Navigate does not change
  // it, so the address follows the page and not the request.
  std::wstring source_ = L"about:blank";
  std::int64_t ignored_tokens_ = 0;
  int script_ids_ = 0;
  std::map<int, Ref<ScriptCompleted>> script_done_;
  std::vector<std::pair<std::wstring, int>> filters_;
  Event<NavigationStartingHandler> navigation_, frame_navigation_;
  Event<NewWindowHandler> new_window_;
  Event<MessageHandler> message_;
  int inside_message_ = 0;  // WebMessageReceived handlers running now
  Event<ResourceHandler> resource_;
  Event<ProcessFailedHandler> process_failed_;
  Event<NavigationCompletedHandler> navigation_completed_;
};

HRESULT Environment::CreateCoreWebView2Controller(HWND parent, ControllerCompleted* done) {
  if (!done) return E_INVALIDARG;
  if (!IsWindow(parent)) return E_INVALIDARG;
  // The completion runs after this function has returned, so a reference is needed; the function
  // stored in the engine carries it along.
  Ref<ControllerCompleted> hold(done);
  Engine* engine = engine_;
  engine_->on("controllerReady", [engine, parent, hold](const Json&) {
    // The local adopts the view's first reference and gives it up when this function ends. The
    // program's completion handler must therefore take its own reference to the controller, or the
    // view is destroyed right after the call.
    Ref<View> view(new View(engine, parent), false);
    hold->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(view.get()));
  });
  engine_->send(Json{{"op", "controller"}});
  return S_OK;
}

// --- the entry points --------------------------------------------------------------------------

Json read_options(IUnknown* options) {
  Json out = Json::object();
  // No options object gives an empty JSON object, so the hello has its "options" field in either
  // case.
  if (!options) return out;
  ICoreWebView2EnvironmentOptions* first = nullptr;
  // The versions of the options interface are asked for one by one, since an object may implement
  // some and not others. What it does not offer stays out of the result, so the driver can tell a
  // missing value from one that is set. A successful query adds a reference, released at the end
  // of its block.
  if (SUCCEEDED(options->QueryInterface(kIidOptions, reinterpret_cast<void**>(&first))) && first) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(first->get_TargetCompatibleBrowserVersion(&text))) out["targetVersion"] = take(text);
    // Reset because take has just freed the earlier string; the variable would otherwise still
    // point at it while the next getter runs.
    text = nullptr;
    if (SUCCEEDED(first->get_AdditionalBrowserArguments(&text))) out["arguments"] = take(text);
    first->Release();
  }
  ICoreWebView2EnvironmentOptions3* third = nullptr;
  if (SUCCEEDED(options->QueryInterface(kIidOptions3, reinterpret_cast<void**>(&third))) && third) {
    BOOL custom = FALSE;
    if (SUCCEEDED(third->get_IsCustomCrashReportingEnabled(&custom)))
      out["customCrashReporting"] = custom != FALSE;
    third->Release();
  }
  ICoreWebView2EnvironmentOptions4* fourth = nullptr;
  if (SUCCEEDED(options->QueryInterface(kIidOptions4, reinterpret_cast<void**>(&fourth))) && fourth) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    Json schemes = Json::array();
    if (SUCCEEDED(fourth->GetCustomSchemeRegistrations(&count, &list)) && list) {
      // The caller owns what this getter returns: each entry's reference is released in the loop,
      // and the array itself is freed after it. The origins work alike: take frees each string,
      // then the array goes.
      for (UINT32 i = 0; i < count; ++i) {
        Json scheme;
        LPWSTR name = nullptr;
        if (SUCCEEDED(list[i]->get_SchemeName(&name))) scheme["name"] = take(name);
        BOOL flag = FALSE;
        if (SUCCEEDED(list[i]->get_TreatAsSecure(&flag))) scheme["secure"] = flag != FALSE;
        if (SUCCEEDED(list[i]->get_HasAuthorityComponent(&flag))) scheme["authority"] = flag != FALSE;
        UINT32 n = 0;
        LPWSTR* origins = nullptr;
        Json allowed = Json::array();
        if (SUCCEEDED(list[i]->GetAllowedOrigins(&n, &origins)) && origins) {
          for (UINT32 k = 0; k < n; ++k) allowed.push_back(take(origins[k]));
          CoTaskMemFree(origins);
        }
        scheme["allowedOrigins"] = allowed;
        schemes.push_back(scheme);
        list[i]->Release();
      }
      CoTaskMemFree(list);
    }
    out["schemes"] = schemes;
    fourth->Release();
  }
  return out;
}

HRESULT create(const char* entry, PCWSTR browser_folder, PCWSTR user_data, IUnknown* options,
               EnvironmentCompleted* done) {
  if (!done) return E_POINTER;
  // The options are read in full here, during the program's call, so no reference to them is
  // needed later. The entry name tells the driver by which of the two exported functions the
  // program came.
  Json hello{{"op", "hello"},
             {"entry", entry},
             {"browserFolder", narrow(browser_folder)},
             {"userDataFolder", narrow(user_data)},
             {"options", read_options(options)}};
  auto* engine = new Engine();  // lives as long as the process: late tasks may still name it
  Ref<EnvironmentCompleted> hold(done);
  // The failure is told by the return value alone; the completion handler is not called, and its
  // reference is released on return.
  if (!engine->start(hello)) {
    // No browser to talk to: as a runtime that is not there.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // Registering after the connection is up loses nothing: a reply that has already come waits as a
  // posted message until this thread pumps its loop, by which time both handlers are in place.
  // That also keeps the completion from running inside this call.
  engine->on("ready", [engine, hold](const Json& m) {
    Ref<Environment> env(new Environment(engine, widen(m.value("version", ""))), false);
    hold->Invoke(S_OK, env.get());
  });
  // A browser that could not be started is reported through the completion handler with a null
  // environment, because the call itself has long returned S_OK.
  engine->on("failed", [hold](const Json&) { hold->Invoke(E_FAIL, nullptr); });
  return S_OK;
}

}  // namespace
}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    standin::EnvironmentCompleted* done) {
  return standin::create("loader", browser_folder, user_data_folder, options, done);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    standin::EnvironmentCompleted* done) {
  // Other runtime types are refused before anything is started. This entry point has no browser
  // folder, so null is passed on and the hello carries an empty one.
  if (runtime_type != 0) return E_INVALIDARG;
  return standin::create("runtime", nullptr, user_data_folder, options, done);
}
