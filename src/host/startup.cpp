#include "host/startup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/bridge.h"
#include "bridge/injected_scripts.h"
#include "host/app_context.h"
#include "host/assembly.h"
#include "host/launch.h"
#include "host/visibility.h"
#include "platform/startup_thread.h"

namespace kesto::host {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The way back to the main thread for every other thread: command workers, the hook thread and
// the capture watchdog. Those threads may outlive run() (the hook thread never ends, a watchdog
// sleeps a minute), so they hold this object, not the host: once the loop has ended it is closed
// and whatever they post afterwards is dropped instead of reaching into a host that is gone.
class MainThreadPost {
 public:
  void open(platform::EventLoop* loop) {
    std::lock_guard guard(lock_);
    loop_ = loop;
  }
  void close() { open(nullptr); }
  void operator()(std::function<void()> task) {
    std::lock_guard guard(lock_);
    if (loop_) loop_->post(std::move(task));
  }

 private:
  std::mutex lock_;
  platform::EventLoop* loop_ = nullptr;
};

// Everything the running program holds; lives on run()'s stack until the loop ends.
struct Host {
  Host(const platform::Platform& platform, HostOptions options)
      : platform(platform), options(std::move(options)) {}

  const platform::Platform& platform;
  HostOptions options;
  std::vector<std::string> argv;
  std::optional<AppContext> context;
  bridge::CommandTable commands;
  std::unique_ptr<Assembly> assembly;
  std::unique_ptr<bridge::Bridge> bridge;
  std::unique_ptr<platform::UrlOpener> opener;
  std::unique_ptr<platform::Clipboard> clipboard;
  DeepLinks deep_links;
  std::unique_ptr<platform::PrimaryInstance> primary;
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<platform::MainWindow> window;
  std::unique_ptr<platform::Tray> tray;
  std::shared_ptr<MainThreadPost> poster;
  std::unique_ptr<platform::SessionLockWatch> lock_watch;

  std::function<void(std::function<void()>)> post_to_main() const {
    return [poster = poster](std::function<void()> task) { (*poster)(std::move(task)); };
  }

  // "kesto beenden": end the loop with 0; if the request cannot reach it, release the tray and
  // the other platform resources and end at once with 0.
  void quit() {
    if (loop && loop->quit(0)) return;
    tray.reset();
    window.reset();
    std::fflush(nullptr);
    std::_Exit(0);
  }

  platform::WebViewSetup web_view_setup() {
    platform::WebViewSetup setup;
    const std::string app_id(context->identity.app_id);
    setup.scheme = std::string(config::kDocumentScheme);
    setup.host = std::string(config::kDocumentHost);
    setup.data_dir = platform.user_data_dir() / app_id;
    setup.cache_dir = platform.user_cache_dir() / app_id;
    setup.serve = [this](std::string_view path) { return context->documents.serve(path); };
    for (const auto& script : bridge::injected_scripts()) {
      setup.scripts.push_back({script.world == bridge::ScriptWorld::Isolated, script.source});
    }
    setup.world = std::string(bridge::kBridgeWorld);
    setup.message_handler = std::string(bridge::kMessageHandler);
    setup.on_message = [this](const std::string& envelope, const std::string& url,
                              platform::BridgeAnswer answer) {
      bridge->handle(envelope, url,
                     [answer](bridge::Outcome outcome) { answer(outcome.ok, outcome.value); });
    };
    setup.devtools = config::devtools_enabled();
    if (config::trusts_local_server_certificate()) {
      // Development builds: the reference server's own certificate, for its loopback hosts only.
      const std::filesystem::path file =
          platform.user_state_dir() / "kesto-devserver" / "cert" / "cert.pem";
      const std::u8string utf8 = file.u8string();
      const std::string pem(utf8.begin(), utf8.end());
      for (const auto& host : config::local_certificate_hosts(context->endpoints))
        setup.trusted_certificates.emplace_back(host, pem);
    }
    setup.console_to_stderr = options.console_to_stderr;
    setup.on_loaded = [this] { assembly->page_loaded(); };
    return setup;
  }

  platform::TrayConfig tray_config() {
    platform::TrayConfig config;
    for (const auto& image : platform::app_icon_images()) config.images.push_back(image);
    config.tooltip = kTrayTooltip;
    config.items = {{kTrayOpen, kTrayOpenText}, {kTrayQuit, kTrayQuitText}};
    config.on_activate = [this] { show_main_window(window.get()); };
    config.on_menu_item = [this](const std::string& id) {
      on_tray_menu(id, window.get(), [this] { quit(); });
    };
    return config;
  }

  // Steps 4 to 6 of the start: the window, then the setup routine. Returns an error text when
  // start-up must be abandoned.
  std::optional<std::string> on_ready() {
    window = platform.create_main_window(*loop, context->window, web_view_setup());

    // Setup routine.
    if (auto error = assembly->attach_facilities()) return error;  // 1, 2
    assembly->load_desktop_state();                                // 3
    auto created = platform.create_tray(tray_config());            // 4
    if (auto* error = std::get_if<std::string>(&created)) return *error;
    tray = std::move(std::get<std::unique_ptr<platform::Tray>>(created));
    if (window) {  // 5
      window->on_close_request([this] {
        return on_close_request(
            window.get(), [this] { return assembly->close_to_tray_enabled(); },
            [this] { return tray && tray->shown(); });
      });
    }
    // Beyond the setup routine: the computer's lock wipes what the window shows. Without a
    // source of those signals the program runs as before.
    if (platform.watch_session_lock)
      lock_watch = platform.watch_session_lock([this] { on_session_locked(window.get()); });
    if (!has_background_flag(argv)) show_main_window(window.get());  // 6
    return std::nullopt;
  }
};

}  // namespace

int run(int argc, char** argv, const platform::Platform& platform, HostOptions options) {
  Host host(platform, std::move(options));
  host.poster = std::make_shared<MainThreadPost>();
  // Every return from here closes the way back to the main thread before the host goes.
  struct ClosePost {
    std::shared_ptr<MainThreadPost> poster;
    ~ClosePost() { poster->close(); }
  } close_post{host.poster};
  host.argv.assign(argv, argv + argc);

  // "--help" and "--version" need neither a display nor the running instance.
  if (auto answer =
          informational_answer(host.argv, config::identity().version, config::deep_link().scheme)) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // 1. Facilities, command table, setup routine. The facilities only take their configuration
  // here; they start working once the context exists and this start is the only one.
  host.opener = platform.url_opener();
  host.clipboard = platform.clipboard();

  // 2. The application context, on a thread with a large stack while this one waits.
  const bool started = platform::run_on_thread_with_stack(
      kContextStack, [&host] { host.context = build_app_context(host.options.documents); });
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!host.context) {
    std::fputs("kesto: the application context could not be built\n", stderr);
    return EXIT_FAILURE;
  }
  const AppContext& context = *host.context;
  const std::string scheme(context.deep_link.scheme);

  host.assembly = std::make_unique<Assembly>(
      context, platform, AssemblyHooks{host.post_to_main(), [&host] { return host.window.get(); }});
  host.assembly->register_commands(host.commands);
  // Whether a tray shows the icon now: without one, close-to-tray does not apply (see
  // on_close_request), and the desktop settings page says so.
  host.commands.add(
      "tray_shown",
      bridge::Command{
          {}, bridge::RunOn::MainThread, [&host](const bridge::Json&, bridge::Reply reply) {
            reply(bridge::Json(host.tray && host.tray->shown()));
          }});
  if (host.options.extra_commands) host.options.extra_commands(host.commands);
  host.bridge = std::make_unique<bridge::Bridge>(
      host.commands, context.endpoints,
      bridge::BridgeServices{
          .post_to_main = host.post_to_main(),
          .open_url =
              [&host](const std::string& url) { return host.opener && host.opener->open(url); },
          .write_text =
              [&host](const std::string& text) {
                return host.clipboard && host.clipboard->write_text(text);
              },
          .emit =
              [&host](const std::string& event, const bridge::Json& payload) {
                if (host.window) host.window->send_event(event, payload);
              },
          .current_deep_link = [&host] { return host.deep_links.current(); },
      });

  // 3. Single instance first: a later start hands over its arguments and ends with 0 before
  // any window or tray icon exists.
  auto claim = platform.claim_single_instance(
      std::string(context.identity.app_id), platform::current_start(argc, argv),
      [&host, scheme](platform::SecondStart start) {
        on_second_start(start.argv, start.activation_token, host.window.get(), host.deep_links,
                        scheme);
      });
  if (std::holds_alternative<platform::SecondaryStart>(claim)) return 0;
  if (auto* primary = std::get_if<std::unique_ptr<platform::PrimaryInstance>>(&claim)) {
    host.primary = std::move(*primary);
  }
  // Otherwise the hand-off place could not be set up safely: this start runs on its own.
  host.assembly->read_session_ahead();

  // A first start by a callback link (the desktop starts us with it when none runs) keeps the
  // link for the page to ask for.
  if (auto link = callback_link(host.argv, scheme)) host.deep_links.record(*link);

  auto loop = platform.create_event_loop(argc, argv);
  if (auto* error = std::get_if<std::string>(&loop)) {
    // The user's own words: most often there is no X display to show the window on.
    std::fprintf(stderr, "kesto: %s\n", error->c_str());
    return EXIT_FAILURE;
  }
  host.loop = std::move(std::get<std::unique_ptr<platform::EventLoop>>(loop));
  host.poster->open(host.loop.get());

  // 4–6. Window and setup routine when the loop is ready, then the loop until the program quits.
  int status = host.loop->run([&host] {
    if (auto error = host.on_ready()) {
      std::fprintf(stderr, "kesto: start-up failed: %s\n", error->c_str());
      host.loop->quit(EXIT_FAILURE);
    }
  });
  host.poster->close();
  host.tray.reset();
  host.window.reset();
  return status;
}

}  // namespace kesto::host
