// The desktop integration driven through fakes of the platform: start-up activation, the save
// transaction with a failure injected at every step, the capture and the shortcut's action.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "counting_window.h"
#include "desktop/desktop.h"
#include "desktop_fakes.h"

namespace kesto::desktop {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using keys::Chord;
using platform::SystemHotKey;
using testing::FaultyFiles;

const SystemHotKey kCtrlShiftK{SystemHotKey::Control | SystemHotKey::Shift, 'K'};
const SystemHotKey kAltJ{SystemHotKey::Alt, 'J'};

// The fixture owns the script and the file fake; the hot-key and autostart fakes belong to the
// desktop once start() has attached them. The raw pointers to those two therefore refer to the
// latest desktop, and each start() replaces desktop and pointers together.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kesto-desktop-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    script = std::make_shared<testing::ScriptedKeySource::Script>();
  }
  void TearDown() override {
    // Marks the scripted key source as closed and wakes anything waiting on its condition variable
    // before the members are destroyed.
    script->closed = true;
    script->cv.notify_all();
    fs::remove_all(dir);
  }

  void store(const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / kPreferencesFile, std::ios::binary) << text;
  }
  std::string file_text() {
    std::ifstream in(dir / kPreferencesFile, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Builds a new desktop on the current folder and script, attaches the fakes and starts it. The
  // default capture window of 60 seconds keeps the capture watchdog out of tests that are not
  // about it; the capture test passes 150 ms instead.
  void start(std::chrono::milliseconds capture_window = std::chrono::seconds(60)) {
    HostHooks hooks;
    hooks.post_to_main = [this](std::function<void()> task) {
      // Tasks can arrive from the hook thread while the test thread empties the list, so both
      // sides take this lock.
      std::lock_guard l(posted_lock);
      posted.push_back(std::move(task));
    };
    hooks.window = testing::counting_window(visible, shows, hides);
    desktop = Desktop::create(hooks, dir);
    DesktopPlatform p;
    auto hk = std::make_unique<testing::FakeHotKeys>();
    auto as = std::make_unique<testing::FakeAutostart>();
    // The pointers are taken before the moves below, because the unique_ptrs are empty afterwards.
    hotkeys = hk.get();
    autostart = as.get();
    p.hotkeys = std::move(hk);
    p.autostart = std::move(as);
    p.files = &files;
    // The factory holds its own shared_ptr to the script. A test can give `script` a new object
    // for the next desktop while sources of the earlier desktop keep the one they were made with.
    p.key_source = [s = script] { return std::make_unique<testing::ScriptedKeySource>(s); };
    p.capture_window = capture_window;
    // Short enough for a test to outwait: HookServiceThatDoesNotAnswerInTime delays the opening by
    // 600 ms to exceed it.
    p.hook_answer_timeout = std::chrono::milliseconds(300);
    desktop->attach(std::move(p));
    desktop->start();
  }

  // Unwraps a successful result. An error is recorded as a test failure, but the test goes on with
  // a null Json, so the later checks still run.
  Json ok(const bridge::CommandResult& r) {
    if (auto* e = std::get_if<bridge::CommandError>(&r)) ADD_FAILURE() << e->message;
    auto* j = std::get_if<Json>(&r);
    return j ? *j : Json();
  }
  // The counterpart of ok(): returns the error message, and records a failure together with the
  // unexpected answer if the command succeeded.
  std::string failed(const bridge::CommandResult& r) {
    auto* e = std::get_if<bridge::CommandError>(&r);
    if (!e) ADD_FAILURE() << "succeeded: " << std::get<Json>(r).dump();
    return e ? e->message : "";
  }
  Json save(bool autostart_on, bool close, const std::string& shortcut) {
    return Json{{"autostart", autostart_on}, {"closeToTray", close}, {"shortcut", shortcut}};
  }
  // Copies the chord while holding the hook's lock, since the hook thread shares this state. An
  // empty optional means that no chord is installed.
  std::optional<Chord> installed_chord() {
    std::lock_guard l(desktop->state()->chord_hook->lock);
    return desktop->state()->chord_hook->chord;
  }
  // Runs what was posted to the main thread; waits up to two seconds for at least one task.
  int run_posted() {
    // 200 rounds with a pause of 10 ms make up the two seconds. The first round that finds tasks
    // runs them and returns their number; 0 means that nothing was posted in time.
    for (int i = 0; i < 200; ++i) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard l(posted_lock);
        // The list is swapped out under the lock and run after its release. A task that posts
        // again would otherwise lock the same non-recursive mutex twice; what it posts waits for
        // the next call.
        tasks.swap(posted);
      }
      for (auto& t : tasks) t();
      if (!tasks.empty()) return static_cast<int>(tasks.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

 public:
  // Public because the case lambdas reach these members through a DesktopTest&. A TEST_F body is
  // in a derived class, which may not use protected members through a reference to the base.
  fs::path dir;
  std::shared_ptr<testing::ScriptedKeySource::Script> script;
  FaultyFiles files;
  std::shared_ptr<Desktop> desktop;
  testing::FakeHotKeys* hotkeys = nullptr;
  testing::FakeAutostart* autostart = nullptr;
  std::mutex posted_lock;
  std::vector<std::function<void()>> posted;
  // The counting window works on these three variables, so the tests read its state and its calls
  // directly from the fixture.
  bool visible = false;
  int shows = 0, hides = 0;
};

TEST_F(DesktopTest, StartUpActivatesTheStoredShortcutOrLeavesAWarning) {
  struct Case {
    std::string file;
    std::function<void(DesktopTest&)> before;
    std::string warning;
  };
  const Case cases[] = {
      {R"({"shortcut":"Control+Shift+KeyK","closeToTray":true})", nullptr, ""},
      {R"({"shortcut":"Control+Alt+Delete"})", nullptr,
       "Hotkey konnte nicht registriert werden: Diese Kombination ist von Windows reserviert."},
      {R"({"shortcut":"Control+Shift+KeyK"})",
       [](DesktopTest& t) { t.hotkeys->fail_register = true; },
       "Hotkey konnte nicht registriert werden: belegt"},
      {R"({"shortcut":"Control+KeyF+KeyV"})",
       [](DesktopTest& t) { t.script->open_error = "kaputt"; },
       "Hotkey konnte nicht registriert werden: Tastenkombination konnte nicht aktiviert werden: "
       "kaputt"},
      {"{broken", nullptr, ""},
  };
  for (const Case& c : cases) {
    store(c.file);
    // All cases share one script, so an opening error set by one case has to be removed before the
    // next desktop starts.
    script->open_error.reset();
    // The hot-key facility is attached before the preferences are read, so faults are set on a
    // fresh desktop whose start is repeated.
    start();
    if (c.before) {
      // The first start ran without the fault and may have registered the hot key. The list is
      // emptied so that the repeated start, now with the fault in place, begins without a
      // registration.
      c.before(*this);
      hotkeys->registered.clear();
      desktop->start();
    }
    EXPECT_EQ(desktop->state()->preferences.warning, c.warning) << c.file;
    // A reserved combination is refused whether or not start-up left a warning behind.
    EXPECT_EQ(failed(desktop->save_desktop_preferences(Json{{"shortcut", "Control+Alt+Del"}})),
              kMsgReserved);
  }
  store(R"({"shortcut":"Control+Shift+KeyK","closeToTray":true})");
  start();
  EXPECT_EQ(hotkeys->registered, std::vector<SystemHotKey>{kCtrlShiftK});
  EXPECT_TRUE(desktop->close_to_tray_enabled());
  EXPECT_EQ(ok(desktop->desktop_preferences()), (Json{{"autostart", false},
                                                      {"closeToTray", true},
                                                      {"shortcut", "Control+Shift+KeyK"},
                                                      {"warning", ""}}));
}

TEST_F(DesktopTest, SaveReplacesHotKeyAutostartAndFile) {
  store(R"({"shortcut":"Control+Shift+KeyK"})");
  start();
  Json saved = ok(desktop->save_desktop_preferences(save(true, true, "  Alt+KeyJ \u3000")));
  EXPECT_EQ(
      saved,
      (Json{
          {"autostart", true}, {"closeToTray", true}, {"shortcut", "Alt+KeyJ"}, {"warning", ""}}));
  EXPECT_EQ(hotkeys->registered, std::vector<SystemHotKey>{kAltJ});
  EXPECT_TRUE(autostart->enabled);
  EXPECT_EQ(file_text(),
            R"({"autostart":true,"closeToTray":true,"shortcut":"Alt+KeyJ","warning":""})");
  // The new text goes through a temporary file that is renamed to the final name, so after a
  // successful save no temporary file may remain.
  EXPECT_FALSE(fs::exists(dir / kPreferencesTemp));

  // Only closeToTray changes: nothing is registered or released, the file is rewritten.
  const int reg = hotkeys->register_calls, unreg = hotkeys->unregister_calls;
  ok(desktop->save_desktop_preferences(save(true, false, "Alt+KeyJ")));
  EXPECT_EQ(hotkeys->register_calls, reg);
  EXPECT_EQ(hotkeys->unregister_calls, unreg);
  EXPECT_FALSE(desktop->close_to_tray_enabled());

  // A chord, then no shortcut at all.
  ok(desktop->save_desktop_preferences(save(false, false, "Control+KeyF+KeyV")));
  EXPECT_TRUE(hotkeys->registered.empty());
  // Control without a side appears in the chord as 0x200, whereas ControlLeft would give 162. The
  // system hot key has been released because the hook now serves the shortcut.
  EXPECT_EQ(installed_chord(), (Chord{0x200, 'F', 'V'}));
  EXPECT_FALSE(autostart->enabled);
  // Missing fields count as their defaults, so an empty object switches autostart off and removes
  // the shortcut, here the installed chord.
  saved = ok(desktop->save_desktop_preferences(Json::object()));
  EXPECT_EQ(saved["shortcut"], "");
  EXPECT_EQ(installed_chord(), std::nullopt);
  EXPECT_EQ(script->opened, 1) << "the hook thread is started once and kept";

  // Someone removed the autostart entry outside the program.
  ok(desktop->save_desktop_preferences(save(true, false, "")));
  // The file still says true at this point. The answer has to be false, because the state is
  // queried from the platform each time and not taken from the stored preferences; a failing query
  // therefore fails the command.
  autostart->enabled = false;
  EXPECT_EQ(ok(desktop->desktop_preferences())["autostart"], false);
  autostart->fail_query = true;
  EXPECT_EQ(failed(desktop->desktop_preferences()), "Abfrage fehlgeschlagen");
}

// One desktop goes through all refusals in turn and the state is compared once at the end, so a
// change left behind by any of them shows up there.
TEST_F(DesktopTest, RefusedBeforeAnythingChanges) {
  store(R"({"shortcut":"Control+Shift+KeyK"})");
  start();
  const std::string before = file_text();
  struct Case {
    Json args;
    std::string error;
  };
  // The first text has 258 characters as written and still 257 without its trailing blank. The
  // last two cases show that a wrong type is an error here, whereas in the file it leads to
  // defaults.
  const Case cases[] = {
      {save(true, true, std::string(257, 'A') + " "), std::string(kMsgTooLong)},
      {save(true, true, "Control+Ctrl+KeyV"), std::string(kMsgDuplicate)},
      {Json{{"autostart", "ja"}},
       "Ungültiges Argument „preferences.autostart“ für „save_desktop_preferences“."},
      {Json{{"shortcut", 5}},
       "Ungültiges Argument „preferences.shortcut“ für „save_desktop_preferences“."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failed(desktop->save_desktop_preferences(c.args)), c.error) << c.args.dump();
  // Saving needs the current autostart state. If the query fails, the save ends with that error
  // and the old hot key stays registered.
  autostart->fail_query = true;
  EXPECT_EQ(failed(desktop->save_desktop_preferences(save(true, true, "Alt+KeyJ"))),
            "Abfrage fehlgeschlagen");
  autostart->fail_query = false;
  // The new hot key cannot be registered, and the old one must still be active afterwards, which
  // the check of the registered list below confirms.
  hotkeys->fail_register = true;
  EXPECT_EQ(failed(desktop->save_desktop_preferences(save(true, true, "Alt+KeyJ"))),
            kMsgHotKeyTaken);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(hotkeys->registered, std::vector<SystemHotKey>{kCtrlShiftK});
  EXPECT_FALSE(autostart->enabled);
}

// Each case starts a fresh desktop, breaks one step of the save and then compares hot keys, chord,
// autostart, file and preferences in memory with their state before the save.
TEST_F(DesktopTest, FailingStepRollsEverythingBack) {
  enum class Fault { Hook, Autostart, CreateDir, Write, Rename };
  struct Case {
    Fault fault;
    std::string stored;  // the active shortcut before the save
    std::string next;
    std::string error;
  };
  // The rows differ in what has to be restored: a hot key when the next shortcut is a chord or
  // another hot key, and in the last two rows a chord. ControlLeft+KeyQ is a chord because its
  // modifier names a side.
  const Case cases[] = {
      {Fault::Hook, "Control+Shift+KeyK", "Control+KeyF+KeyV",
       "Tastenkombination konnte nicht aktiviert werden: kein Hook"},
      {Fault::Autostart, "Control+Shift+KeyK", "Alt+KeyJ", "Autostart fehlgeschlagen"},
      {Fault::CreateDir, "Control+Shift+KeyK", "Alt+KeyJ", "Ordner fehlgeschlagen"},
      {Fault::Write, "Control+Shift+KeyK", "Alt+KeyJ", "Schreiben fehlgeschlagen"},
      {Fault::Rename, "Control+Shift+KeyK", "Alt+KeyJ", "Umbenennen fehlgeschlagen"},
      {Fault::Rename, "Control+KeyF+KeyV", "ControlLeft+KeyQ", "Umbenennen fehlgeschlagen"},
      {Fault::Write, "Control+KeyF+KeyV", "Alt+KeyJ", "Schreiben fehlgeschlagen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " -> " + c.next + ": " + c.error);
    fs::remove_all(dir);
    store(R"({"autostart":true,"shortcut":")" + c.stored + R"("})");
    const std::string before = file_text();
    // The end of each case closes that case's script. The next desktop gets a new one, so its key
    // source does not start out closed.
    script = std::make_shared<testing::ScriptedKeySource::Script>();
    files.fail = FaultyFiles::Step::None;
    start();
    // Brings the platform in line with the stored autostart:true. Saving false then asks for a
    // real change, and the check after the failure can tell whether autostart is on again.
    autostart->enabled = true;
    // The snapshots are taken after the start and before the fault is set, so they describe a
    // shortcut that was activated successfully.
    const auto hotkeys_before = hotkeys->registered;
    const auto chord_before = installed_chord();
    const Preferences prefs_before = desktop->state()->preferences;

    switch (c.fault) {
      case Fault::Hook:
        script->open_error = "kein Hook";
        break;
      case Fault::Autostart:
        autostart->fail_set = true;
        break;
      case Fault::CreateDir:
        files.fail = FaultyFiles::Step::CreateDir;
        break;
      case Fault::Write:
        files.fail = FaultyFiles::Step::Write;
        break;
      case Fault::Rename:
        files.fail = FaultyFiles::Step::Rename;
        break;
    }
    // The save changes all three values at once: autostart from true to false, closeToTray from
    // false to true, and the shortcut. Each of them would show if it were not rolled back.
    EXPECT_EQ(failed(desktop->save_desktop_preferences(save(false, true, c.next))), c.error);
    autostart->fail_set = false;
    EXPECT_EQ(hotkeys->registered, hotkeys_before);
    EXPECT_EQ(installed_chord(), chord_before);
    EXPECT_TRUE(autostart->enabled);
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(desktop->state()->preferences, prefs_before);
    EXPECT_FALSE(fs::exists(dir / kPreferencesTemp));
    // Closes this case's key source and wakes its waiter before the next round replaces the
    // desktop.
    script->closed = true;
    script->cv.notify_all();
  }
}

TEST_F(DesktopTest, SavingAgainClearsAStoredWarning) {
  store(R"({"shortcut":"Control+Shift+KeyK"})");
  start();
  hotkeys->fail_register = true;
  // Produces a stored shortcut that is not active: the registration is dropped and the repeated
  // start fails to renew it.
  hotkeys->registered.clear();
  desktop->start();
  ASSERT_FALSE(desktop->state()->preferences.warning.empty());
  hotkeys->fail_register = false;
  // The shortcut equals the stored one, yet it has to be registered, because it is not active.
  // Comparing only the texts would leave the hot key dead while the warning disappeared.
  Json saved = ok(desktop->save_desktop_preferences(save(false, false, "Control+Shift+KeyK")));
  EXPECT_EQ(saved["warning"], "");
  EXPECT_EQ(hotkeys->registered, std::vector<SystemHotKey>{kCtrlShiftK});
}

TEST_F(DesktopTest, HookServiceThatDoesNotAnswerInTime) {
  store(R"({"shortcut":"Control+KeyF+KeyV"})");
  // The source needs 600 ms to open but the desktop waits only 300 ms, so start() returns with the
  // warning while the thread is still opening.
  script->open_delay = std::chrono::milliseconds(600);
  start();
  EXPECT_EQ(desktop->state()->preferences.warning,
            "Hotkey konnte nicht registriert werden: Tastenkürzel-Dienst antwortet nicht.");
  EXPECT_FALSE(desktop->state()->hook_service->started());
  // The late thread finds nobody waiting and closes its source; the next install tries again.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(script->closed);
  // The late thread has closed the script it shares with the next attempt, so the flag and the
  // delay are reset before the chord is saved again.
  script->closed = false;
  script->open_delay = std::chrono::milliseconds(0);
  ok(desktop->save_desktop_preferences(save(false, false, "Control+KeyF+KeyV")));
  EXPECT_TRUE(desktop->state()->hook_service->started());
}

TEST_F(DesktopTest, ChordFromTheHookThreadTogglesTheWindowOnTheMainThread) {
  store(R"({"shortcut":"Control+KeyF+KeyV"})");
  start();
  // Feeds one key event to the hook thread. The list is changed under the script's lock, and the
  // notification wakes a waiting source.
  auto push = [&](std::uint16_t vk, std::uint16_t scan, bool down) {
    std::lock_guard l(script->lock);
    script->events.push_back(platform::KeyEvent{vk, scan, false, down});
    script->cv.notify_all();
  };
  // Code 162 is the left Control key, which satisfies the plain Control of the shortcut. The
  // second V arrives without a release in between, like the repeat of a held key, and must not
  // trigger again: exactly one task is posted.
  push(162, 0x1D, true), push('F', 0x21, true), push('V', 0x2F, true), push('V', 0x2F, true);
  EXPECT_EQ(run_posted(), 1);
  EXPECT_EQ(shows, 1);
  // Control and F are still held, so releasing and pressing V alone completes the chord again. The
  // window is visible by now, so this press hides it.
  push('V', 0x2F, false), push('V', 0x2F, true);
  EXPECT_EQ(run_posted(), 1);
  EXPECT_EQ(hides, 1);
}

TEST_F(DesktopTest, CaptureSuspendsBothFormsUntilEndedOrTimedOut) {
  store(R"({"shortcut":"Control+Shift+KeyK"})");
  start(std::chrono::milliseconds(150));
  // Calls the handler directly, whether or not the key is registered at that moment. This lets the
  // test deliver a press during a capture, when the hot key has been released.
  auto press = [&] { hotkeys->handler(kCtrlShiftK, true); };

  press();
  hotkeys->handler(kCtrlShiftK, false);  // releases do nothing
  EXPECT_EQ(shows, 1);

  ok(desktop->set_shortcut_capture(true));
  EXPECT_TRUE(hotkeys->registered.empty());
  press();
  EXPECT_EQ(shows + hides, 1) << "a press during the capture toggled the window";
  {
    std::lock_guard l(desktop->state()->chord_hook->lock);
    EXPECT_TRUE(desktop->state()->chord_hook->capture_deadline.has_value());
  }
  ok(desktop->set_shortcut_capture(false));
  EXPECT_EQ(hotkeys->registered, std::vector<SystemHotKey>{kCtrlShiftK});
  press();
  // The window was shown by the first press and the press during the capture was ignored, so this
  // second effective press hides it.
  EXPECT_EQ(hides, 1);
  // That capture's watchdog finds it ended and changes nothing.
  EXPECT_EQ(run_posted(), 1);
  EXPECT_EQ(hotkeys->registered, std::vector<SystemHotKey>{kCtrlShiftK});

  // Never ended: the watchdog brings the hot key back once the time is up. A second start
  // moves the deadline, so the first watchdog must leave the capture alone.
  ok(desktop->set_shortcut_capture(true));
  // With the window of 150 ms, the first watchdog is due at 150 ms. The restart at about 100 ms
  // moves the deadline to about 250 ms, so the first watchdog finds time left and only the second
  // one ends the capture.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ok(desktop->set_shortcut_capture(true));
  EXPECT_EQ(run_posted(), 1);  // the first watchdog
  EXPECT_TRUE(hotkeys->registered.empty());
  EXPECT_TRUE(desktop->state()->capture_running());
  EXPECT_EQ(run_posted(), 1);  // the second
  EXPECT_EQ(hotkeys->registered, std::vector<SystemHotKey>{kCtrlShiftK});
  EXPECT_FALSE(desktop->state()->capture_running());

  // The hot key cannot come back: the warning is stored and returned.
  ok(desktop->set_shortcut_capture(true));
  hotkeys->fail_register = true;
  EXPECT_EQ(failed(desktop->set_shortcut_capture(false)),
            "Hotkey konnte nicht wieder aktiviert werden: belegt");
  EXPECT_EQ(ok(desktop->desktop_preferences())["warning"],
            "Hotkey konnte nicht wieder aktiviert werden: belegt");
  // Ending the capture failed, so it still counts as running even though the command has returned.
  EXPECT_TRUE(desktop->state()->capture_running());
}

TEST(PressAction, ShowsUnlessVisibleUnminimisedAndFocused) {
  struct Case {
    std::optional<bool> visible, minimised, focused;
    const char* expected;
  };
  // Only one row hides: visible, not minimised and focused, all three known. An unknown answer
  // (nullopt) leads to showing, so a failed query cannot make the window disappear.
  const Case cases[] = {
      {false, false, false, "show"},       {true, true, false, "show"},
      {true, false, false, "show"},        {true, false, true, "hide"},
      {std::nullopt, false, true, "show"}, {true, std::nullopt, true, "show"},
      {true, false, std::nullopt, "show"},
  };
  for (const Case& c : cases) {
    std::string done;
    MainWindowOps w;
    w.exists = [] { return true; };
    w.is_visible = [&] { return c.visible; };
    w.is_minimised = [&] { return c.minimised; };
    w.is_focused = [&] { return c.focused; };
    w.show = [&] { done += "show"; };
    w.hide = [&] { done += "hide"; };
    press_action(w);
    // The difference of the two addresses is the index of the row, which identifies the failing
    // case.
    EXPECT_EQ(done, c.expected) << (&c - cases);
  }
  // Only `exists` is set, so press_action has to ask it first and call none of the other
  // operations when it answers false.
  MainWindowOps none;
  none.exists = [] { return false; };
  press_action(none);  // nothing to do, nothing to crash
}

TEST(Commands, RegisteredWithTheirParameters) {
  bridge::CommandTable table;
  // This desktop is never attached or started. Commands that need the platform must answer with
  // kMsgNotReady, while native_platform works regardless.
  auto desktop = Desktop::create({}, "/nonexistent");
  register_commands(table, desktop);
  EXPECT_EQ(table.names(),
            (std::vector<std::string>{"desktop_preferences", "native_platform",
                                      "save_desktop_preferences", "set_shortcut_capture"}));
  EXPECT_EQ(table.find("set_shortcut_capture")->params[0].type, bridge::ArgType::Boolean);
  EXPECT_EQ(table.find("save_desktop_preferences")->params[0].type, bridge::ArgType::Object);
  // The handlers fill this through their callback, and it is read right after each call, so both
  // commands have to answer before they return.
  std::optional<bridge::CommandResult> answer;
  table.find("native_platform")->handler(Json::object(), [&](bridge::CommandResult r) {
    answer = r;
  });
  // The platform the program was built for, whichever layer it links.
#ifdef _WIN32
  EXPECT_EQ(std::get<Json>(*answer), "windows");
#else
  EXPECT_EQ(std::get<Json>(*answer), "linux");
#endif
  table.find("desktop_preferences")->handler(Json::object(), [&](bridge::CommandResult r) {
    answer = r;
  });
  EXPECT_EQ(std::get<bridge::CommandError>(*answer).message, kMsgNotReady);
}

}  // namespace
}  // namespace kesto::desktop
