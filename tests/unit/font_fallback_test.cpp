// The page's font list as the Linux web view hands it over, under real fontconfig configurations.
#include "platform/linux/font_fallback.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using kesto::platform::font_list_without_missing_families;

// A family this machine has: what its configuration makes of sans-serif.
std::string installed_family() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* family = nullptr;
  std::string name;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
    name = reinterpret_cast<const char*>(family);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return name;
}

// The system's configuration with `system-ui` meaning `family` first, made the current one.
void use_system_ui(const std::string& family) {
  FcConfig* config = FcConfigCreate();
  const std::string rule =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">"
      "<fontconfig><alias binding=\"strong\"><family>system-ui</family><prefer><family>" +
      family + "</family></prefer></alias></fontconfig>";
  ASSERT_TRUE(FcConfigParseAndLoadFromMemory(
      config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcTrue));
  ASSERT_TRUE(FcConfigParseAndLoad(config, nullptr, FcTrue));
  ASSERT_TRUE(FcConfigSetCurrent(config));
  FcConfigDestroy(config);
}

TEST(FontFallback, KeepsTheSystemUiFontOnlyWhereItIsInstalled) {
  const std::string installed = installed_family();
  ASSERT_FALSE(installed.empty());
  struct Case {
    std::string system_ui;
    const char* expected;
  };
  const Case cases[] = {
      {installed, "body { font-family: system-ui, sans-serif !important; }"},
      {"Kesto Test No Such Family", "body { font-family: sans-serif !important; }"},
  };
  for (const auto& c : cases) {
    use_system_ui(c.system_ui);
    FcPattern* segoe = FcNameParse(reinterpret_cast<const FcChar8*>("Segoe UI"));
    FcObjectSet* family = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* found = FcFontList(nullptr, segoe, family);
    const bool has_segoe = found && found->nfont > 0;
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(family);
    FcPatternDestroy(segoe);
    // Where the page's first family is installed, its own list is used as it stands.
    EXPECT_EQ(font_list_without_missing_families(), has_segoe ? "" : c.expected) << c.system_ui;
  }
}

}  // namespace
