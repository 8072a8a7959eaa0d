#include "platform/linux/font_fallback.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

namespace kesto::platform {

namespace {

// Whether WebKitGTK can use `family`. It takes a family's font only when fontconfig's best match
// is the family its configuration puts first, and otherwise moves on to the next family of the
// page's list; each such lookup, for every size and weight, first goes through all the aliases
// fontconfig lists for the family (about a hundred matches).
bool first_choice_installed(const char* family) {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString,
                                      reinterpret_cast<const FcChar8*>(family), nullptr);
  if (!pattern) return false;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  bool same = false;
  FcChar8* wanted = nullptr;
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* found = nullptr;
  if (match && FcPatternGetString(pattern, FC_FAMILY, 0, &wanted) == FcResultMatch &&
      FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch)
    same = g_ascii_strcasecmp(reinterpret_cast<const char*>(wanted),
                              reinterpret_cast<const char*>(found)) == 0;
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return same;
}

}  // namespace

// The page asks for "Segoe UI", then the system's UI font, then sans-serif. A family of that list
// that WebKitGTK cannot use costs the lookups above for nothing: at start, before the page can
// do anything, tens of milliseconds for every such family. The same list without those families
// draws the same text.
std::string font_list_without_missing_families() {
  if (first_choice_installed("Segoe UI")) return {};
  const char* list = first_choice_installed("system-ui") ? "system-ui, sans-serif" : "sans-serif";
  return std::string("body { font-family: ") + list + " !important; }";
}

}  // namespace kesto::platform
