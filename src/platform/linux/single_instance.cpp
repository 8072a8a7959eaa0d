// The single-instance hand-off over a Unix socket of our own. GApplication would do this over the
// session bus, but without a reachable bus every start silently becomes a primary; a lock file and
// a socket in a private folder work with or without a bus.
//
// The folder is $XDG_RUNTIME_DIR/<app id> (or /tmp/<app id>-<uid> without a usable runtime
// folder), mode 0700 and ours, checked before use. It holds:
//   instance.lock  flock()ed by the primary for its whole life; the kernel drops the lock when the
//                  primary dies, so a stale socket never keeps a new start from becoming primary;
//   instance.sock  where the primary listens for later starts.
// Both ends check that the peer runs as the same user.
#include "platform/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "platform/linux/handoff_message.h"

namespace kesto::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxConnections = 8;
constexpr guint kConnectionTimeoutMs = 5000;
// How long the listening socket rests when no descriptor is left to accept a start with.
constexpr guint kAcceptPauseMs = 250;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool valid_app_id(const std::string& id) {
  if (id.empty() || id.size() > 64 || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

// A directory that only we can enter: ours, not a symbolic link, no access for anyone else.
bool private_dir(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

struct Place {
  std::string lock;
  std::string socket;
};

bool fits_socket_path(const std::string& path) {
  return path.size() < sizeof(sockaddr_un{}.sun_path);
}

std::variant<Place, std::string> prepare_place(const std::string& app_id) {
  const std::string error =
      "Die Übergabe an ein bereits laufendes kesto kann nicht eingerichtet werden.";
  if (!valid_app_id(app_id)) return error;
  std::vector<std::string> candidates;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && private_dir(runtime))
    candidates.push_back(std::string(runtime) + "/" + app_id);
  candidates.push_back("/tmp/" + app_id + "-" + std::to_string(getuid()));
  for (const auto& dir : candidates) {
    Place place{dir + "/instance.lock", dir + "/instance.sock"};
    if (!fits_socket_path(place.socket)) continue;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) continue;
    if (private_dir(dir)) return place;
  }
  return error;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == getuid();
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  return addr;
}

// ---- the later start -------------------------------------------------------------------------

Fd connect_to_primary(const std::string& path) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  const sockaddr_un addr = socket_address(path);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

int remaining_ms(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Sends the message and waits for the primary's acceptance until the deadline.
bool hand_off(int fd, const std::string& message, Clock::time_point deadline) {
  if (!same_user(fd)) return false;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return false;
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char answer = 0;
    ssize_t n = recv(fd, &answer, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n == 1 && answer == handoff::kAccepted;
  }
}

// ---- the primary -----------------------------------------------------------------------------

struct Listener;

struct Connection {
  Fd fd;
  std::string buffer;
  guint watch = 0;
  guint timeout = 0;
};

struct Listener {
  Fd lock;
  Fd socket;
  std::string socket_path;
  guint watch = 0;
  guint pause = 0;  // set while the listening socket rests (see on_incoming)
  std::function<void(SecondStart)> on_second_start;
  std::map<int, Connection> connections;
};

using Weak = std::weak_ptr<Listener>;

void drop(Listener& l, int fd) {
  auto it = l.connections.find(fd);
  if (it == l.connections.end()) return;
  if (it->second.watch) g_source_remove(it->second.watch);
  if (it->second.timeout) g_source_remove(it->second.timeout);
  l.connections.erase(it);
}

struct Callback {
  Weak listener;
  int fd;
};

// The handler runs on its own turn of the main loop, so it may even drop the PrimaryInstance.
void deliver(const std::shared_ptr<Listener>& l, SecondStart start) {
  struct Job {
    Weak listener;
    SecondStart start;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* job = static_cast<Job*>(p);
        // Never let an exception unwind through GLib's C frames.
        try {
          if (auto l = job->listener.lock())
            if (l->on_second_start) l->on_second_start(std::move(job->start));
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      new Job{l, std::move(start)}, [](gpointer p) { delete static_cast<Job*>(p); });
}

gboolean on_readable(gint fd, GIOCondition, gpointer p) {
  auto* cb = static_cast<Callback*>(p);
  auto l = cb->listener.lock();
  if (!l) return G_SOURCE_REMOVE;
  auto it = l->connections.find(fd);
  if (it == l->connections.end()) return G_SOURCE_REMOVE;
  Connection& c = it->second;
  char chunk[16384];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    if (n <= 0) break;  // closed or failed before a whole message arrived
    c.buffer.append(chunk, static_cast<std::size_t>(n));
    auto decoded = handoff::decode(c.buffer);
    if (decoded.status == handoff::Status::Incomplete) continue;
    if (decoded.status == handoff::Status::Complete) {
      send(fd, &handoff::kAccepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      deliver(l, std::move(decoded.start));
    }
    break;
  }
  c.watch = 0;  // removed by returning G_SOURCE_REMOVE
  drop(*l, fd);
  return G_SOURCE_REMOVE;
}

gboolean on_connection_timeout(gpointer p) {
  auto* cb = static_cast<Callback*>(p);
  if (auto l = cb->listener.lock()) {
    auto it = l->connections.find(cb->fd);
    if (it != l->connections.end()) {
      it->second.timeout = 0;
      drop(*l, cb->fd);
    }
  }
  return G_SOURCE_REMOVE;
}

void delete_callback(gpointer p) {
  delete static_cast<Callback*>(p);
}

gboolean on_incoming(gint, GIOCondition, gpointer p);

void watch_socket(const std::shared_ptr<Listener>& l) {
  l->watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, l->socket.get(), G_IO_IN, on_incoming,
                                new Weak(l), [](gpointer p) { delete static_cast<Weak*>(p); });
}

gboolean on_incoming(gint, GIOCondition, gpointer p) {
  auto l = static_cast<Weak*>(p)->lock();
  if (!l) return G_SOURCE_REMOVE;
  for (;;) {
    Fd fd(accept4(l->socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
      // Out of descriptors or memory: the pending start stays in the backlog and the socket stays
      // readable, so watching it now would call us again at once, for ever. Rest, then try again.
      l->watch = 0;
      l->pause = g_timeout_add_full(
          G_PRIORITY_DEFAULT, kAcceptPauseMs,
          [](gpointer p) -> gboolean {
            if (auto l = static_cast<Weak*>(p)->lock()) {
              l->pause = 0;
              watch_socket(l);
            }
            return G_SOURCE_REMOVE;
          },
          new Weak(l), [](gpointer p) { delete static_cast<Weak*>(p); });
      return G_SOURCE_REMOVE;
    }
    // Only our own later starts may talk to us; too many open hand-offs at once means someone
    // is flooding the socket, and a real start simply tries again.
    if (!same_user(fd.get()) || l->connections.size() >= kMaxConnections) continue;
    const int raw = fd.get();
    Connection& c = l->connections[raw];
    c.fd = std::move(fd);
    c.watch =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, raw, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           on_readable, new Callback{l, raw}, delete_callback);
    c.timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, kConnectionTimeoutMs, on_connection_timeout,
                                   new Callback{l, raw}, delete_callback);
  }
}

class Primary final : public PrimaryInstance {
 public:
  explicit Primary(std::shared_ptr<Listener> l) : listener_(std::move(l)) {}
  ~Primary() override {
    Listener& l = *listener_;
    while (!l.connections.empty()) drop(l, l.connections.begin()->first);
    if (l.watch) g_source_remove(l.watch);
    if (l.pause) g_source_remove(l.pause);
    // Still ours: nobody else can take the lock while we hold it.
    unlink(l.socket_path.c_str());
  }

 private:
  std::shared_ptr<Listener> listener_;
};

std::variant<std::unique_ptr<PrimaryInstance>, std::string> become_primary(
    Fd lock, const std::string& path, std::function<void(SecondStart)> on_second_start) {
  auto l = std::make_shared<Listener>();
  l->lock = std::move(lock);
  l->socket_path = path;
  l->on_second_start = std::move(on_second_start);
  // A socket left by a primary that died is of no use to anyone.
  unlink(path.c_str());
  l->socket = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_un addr = socket_address(path);
  if (!l->socket ||
      bind(l->socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(l->socket.get(), 16) != 0)
    return std::string(
        "Die Übergabe an ein bereits laufendes kesto kann nicht eingerichtet werden.");
  // The folder already keeps everyone else out; the socket itself says the same.
  chmod(path.c_str(), 0600);
  watch_socket(l);
  return std::unique_ptr<PrimaryInstance>(std::make_unique<Primary>(std::move(l)));
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& app_id, const SecondStart& start,
                                    std::function<void(SecondStart)> on_second_start,
                                    SingleInstanceTiming timing) {
  auto place = prepare_place(app_id);
  if (auto* error = std::get_if<std::string>(&place)) return *error;
  const auto& [lock_path, socket_path] = std::get<Place>(place);

  Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock)
    return std::string(
        "Die Übergabe an ein bereits laufendes kesto kann nicht eingerichtet werden.");

  for (int attempt = 0; attempt < std::max(timing.attempts, 1); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing.interval);
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto primary = become_primary(std::move(lock), socket_path, std::move(on_second_start));
      if (auto* p = std::get_if<std::unique_ptr<PrimaryInstance>>(&primary)) return std::move(*p);
      return std::get<std::string>(primary);
    }
    // The lock is held: a primary runs, though it may not be listening yet.
    if (Fd fd = connect_to_primary(socket_path)) {
      auto message = handoff::encode(start);
      if (!message) return SecondaryStart{false};
      return SecondaryStart{hand_off(fd.get(), *message, Clock::now() + timing.accept_timeout)};
    }
  }
  return SecondaryStart{false};
}

SecondStart current_start(int argc, char** argv) {
  SecondStart s;
  for (int i = 0; i < argc; ++i) s.argv.emplace_back(argv[i] ? argv[i] : "");
  std::error_code ec;
  s.cwd = std::filesystem::current_path(ec).string();
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = getenv(name);
    if (token && *token) {
      s.activation_token = token;
      break;
    }
  }
  return s;
}

}  // namespace kesto::platform
