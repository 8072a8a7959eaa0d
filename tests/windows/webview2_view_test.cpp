// The web view on a computer without the WebView2 runtime (a wine prefix has none): it is not
// created, and the caller gets the German text that says what is missing and where to get it.
// Any other failure says what failed, in the system's words, and asks for a new runtime only
// when the runtime is at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/webview2_runtime.h"
#include "platform/windows/webview2_view.h"
#include "platform/windows/win32_util.h"
#include "win_test_support.h"

namespace kesto::platform::webview2 {
namespace {

TEST(WebViewWithoutRuntime, IsNotCreatedAndNamesWhatIsMissing) {
  if (find_installed_runtime(runtime_registrations()))
    GTEST_SKIP() << "a WebView2 runtime is installed here";
  WebViewSetup setup;
  setup.scheme = "kesto-app";
  setup.host = "localhost";
  bool called_back = false;
  auto created =
      WebView2View::create(nullptr, setup, [&](const std::wstring&) { called_back = true; });
  auto* text = std::get_if<std::wstring>(&created);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kRuntimeMissingText);
  EXPECT_FALSE(called_back);  // told once, as the result

  const std::wstring message = *text;
  EXPECT_NE(message.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);
  EXPECT_NE(message.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos);
}

TEST(WebViewStartFailure, SaysWhatFailedWithTheSystemsText) {
  const std::filesystem::path folder = L"C:\\Users\\J\u00fcrgen\\AppData\\Local\\app.kesto.desktop";
  struct Case {
    const char* what;
    StartStep step;
    HRESULT result;
    const wchar_t* starts;
    bool names_folder;
    bool asks_for_runtime;
  };
  for (const Case& c : {
           Case{"no COM", StartStep::kApartment, RPC_E_CHANGED_MODE,
                L"Die Oberfläche von Kesto konnte nicht gestartet werden: COM", false, false},
           Case{"runtime DLL broken", StartStep::kLoadRuntime, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT),
                L"Die Microsoft Edge WebView2 Runtime konnte nicht geladen werden.", false, true},
           Case{"folder not made", StartStep::kDataFolder, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                L"Der Datenordner von Kesto konnte nicht angelegt werden:", true, false},
           Case{"folder on a full disk", StartStep::kDataFolder, HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                L"Der Datenordner von Kesto konnte nicht angelegt werden:", true, false},
           Case{"environment: folder not writable", StartStep::kEnvironment, E_ACCESSDENIED,
                L"Kesto kann nicht in seinen Datenordner schreiben:", true, false},
           Case{"environment: read-only medium", StartStep::kEnvironment,
                HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT),
                L"Kesto kann nicht in seinen Datenordner schreiben:", true, false},
           Case{"environment: folder in use", StartStep::kEnvironment,
                HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
                L"Der Datenordner von Kesto wird noch von einem anderen Vorgang benutzt:", true, false},
           Case{"environment: runtime fault", StartStep::kEnvironment, E_FAIL,
                L"Die Microsoft Edge WebView2 Runtime konnte nicht gestartet werden.", false, true},
           Case{"view", StartStep::kView, E_ABORT,
                L"Die Ansicht im Fenster von Kesto konnte nicht erstellt werden.", false, true},
           Case{"page", StartStep::kPage, E_OUTOFMEMORY,
                L"Die Seite von Kesto konnte nicht vorbereitet werden.", false, true},
           Case{"unknown result", StartStep::kView, static_cast<HRESULT>(0x8FFF1234),
                L"Die Ansicht im Fenster von Kesto konnte nicht erstellt werden.", false, true},
       }) {
    SCOPED_TRACE(c.what);
    const std::wstring text = start_failure_text(c.step, c.result, folder);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << win32::narrow(text);
    // The system's own text for the real result, as a paragraph of its own.
    const std::wstring system = win32::widen(win32::hresult_text(c.result));
    EXPECT_FALSE(system.empty());
    EXPECT_NE(text.find(L"\n\n" + system + L"\n\n"), std::wstring::npos) << win32::narrow(text);
    EXPECT_EQ(text.find(folder.wstring()) != std::wstring::npos, c.names_folder);
    EXPECT_EQ(text.find(L"Runtime (https://") != std::wstring::npos, c.asks_for_runtime)
        << win32::narrow(text);
  }
  // A Win32 error inside an HRESULT reads as that error; a result the system has no text for
  // shows its number.
  EXPECT_EQ(win32::hresult_text(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), win32::error_text(ERROR_DISK_FULL));
  EXPECT_EQ(win32::hresult_text(static_cast<HRESULT>(0x8FFF1234)), "Fehler 0x8FFF1234");
  // Only a missing runtime reads as missing.
  EXPECT_EQ(start_failure_text(StartStep::kEnvironment, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), folder),
            kRuntimeMissingText);
}

TEST(WebViewStartFailure, ADataFolderThatCannotBeMadeIsNotTheRuntimesFault) {
  // The folder's parent is a file: the system refuses the folder, runtime or not.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / wintest::unique_name("kesto-data");
  std::filesystem::create_directories(base);
  const std::filesystem::path file = base / L"Gr\u00fc\u00dfe";
  std::ofstream(file) << "a file";
  WebViewSetup setup;
  setup.scheme = "kesto-app";
  setup.host = "localhost";
  setup.data_dir = file / "app.kesto.desktop";
  auto created = WebView2View::create(nullptr, setup, [](const std::wstring&) {});
  auto* text = std::get_if<std::wstring>(&created);
  ASSERT_TRUE(text);
  // What the system answers when that file is to become a folder on the way.
  const std::filesystem::path folder = setup.data_dir;
  ASSERT_FALSE(CreateDirectoryW(file.c_str(), nullptr));
  const DWORD error = GetLastError();
  EXPECT_EQ(*text, start_failure_text(StartStep::kDataFolder, HRESULT_FROM_WIN32(error),
                                      std::filesystem::path(folder).make_preferred()));
  EXPECT_EQ(text->rfind(L"Der Datenordner von Kesto konnte nicht angelegt werden:\n" +
                            folder.wstring() + L"\n\n" + win32::widen(win32::error_text(error)),
                        0),
            0u)
      << win32::narrow(*text);
  EXPECT_EQ(text->find(L"Runtime"), std::wstring::npos);
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

}  // namespace
}  // namespace kesto::platform::webview2
