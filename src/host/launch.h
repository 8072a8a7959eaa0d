// What the host itself reads from its command line, and the deep links it hands to the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::host {

// "--background" as a whole argument, exact case, anywhere after the program path.
bool has_background_flag(const std::vector<std::string>& argv);

// An option a platform's executable adds to the command line, and what it does (for "--help").
struct ExtraOption {
  std::string_view option;
  std::string_view what;
};

// The answer to "--help" or "--version" given as the only argument: the text for standard output.
// Nothing for every other command line, which starts the program as usual. "--help" lists the
// `extra` options after the common ones.
std::optional<std::string> informational_answer(const std::vector<std::string>& argv,
                                                std::string_view version, std::string_view scheme,
                                                const std::vector<ExtraOption>& extra = {});

// A callback link: the argument list is exactly the program path and one argument, which parses
// as an absolute URL of the callback scheme and is valid UTF-8. That argument, or nullopt.
std::optional<std::string> callback_link(const std::vector<std::string>& argv,
                                         std::string_view scheme);

// The deep-link facility: the current link (the page may ask for it) and its delivery.
class DeepLinks {
 public:
  void record(std::string url) { current_ = std::move(url); }
  const std::optional<std::string>& current() const { return current_; }

 private:
  std::optional<std::string> current_;
};

// The host event that carries new deep links (a list of URL texts) to the page's onOpenUrl.
inline constexpr std::string_view kDeepLinkEvent = "kesto-deep-link://open-url";
inline constexpr std::string_view kHiddenEvent = "kesto:hidden";

}  // namespace kesto::host
