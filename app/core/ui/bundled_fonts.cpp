/*
 * Adds the bundled font files to this process's fontconfig setup and remembers the folder they
 * came from. Registration tries the candidate folders in order, stops at the first that yields a
 * font, then loads the alias and tells Pango. The remembered folder also marks registration as
 * done, so a later call returns at once, and it decides where the licence is read.
 */
#include "app/core/ui/bundled_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quvo::app {

namespace {

namespace fs = std::filesystem;

std::string &registeredFolder() {
  static std::string folder;
  return folder;
}

// An unset or empty variable, or a program link that cannot be read, only leaves its own candidate
// out.
std::vector<fs::path> candidates() {
  std::vector<fs::path> out;
  if (const char *data = std::getenv("QUVO_DATA_DIR"); data != nullptr && *data != '\0') {
    out.emplace_back(fs::path(data) / "fonts");
  }
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    out.emplace_back(exe.parent_path() / "data" / "fonts");
  }
  out.emplace_back(fs::path(QUVO_FONT_SOURCE_DIR));
  return out;
}

// "PlexArabic" is the name the stylesheet uses; it resolves to the bundled family.
constexpr const char *kAlias = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>PlexArabic</family>
    <prefer><family>IBM Plex Sans Arabic</family></prefer>
  </alias>
</fontconfig>
)";

}  // namespace

bool BundledFonts::registerWithFontconfig() {
  if (!registeredFolder().empty()) {
    return true;
  }
  FcConfig *config = FcConfigGetCurrent();
  for (const fs::path &dir : candidates()) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
      continue;
    }
    int added = 0;
    for (const auto &entry : fs::directory_iterator(dir, error)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".ttf" || ext == ".otf") {
        const std::string path = entry.path().string();
        if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8 *>(path.c_str()))) {
          ++added;
        }
      }
    }
    // A folder that exists but adds no font does not end the search.
    if (added == 0) {
      continue;
    }
    // The alias is loaded only after fonts were added, so a failed search leaves the configuration
    // without it.
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(kAlias), FcTrue);
    // Pango caches what fontconfig knew when it started; tell it the set changed.
    PangoFontMap *map = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(map)) {
      pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
    }
    registeredFolder() = dir.string();
    g_debug("Registered %d bundled font files from %s", added, dir.c_str());
    return true;
  }
  g_warning("The bundled fonts were not found; text uses the desktop's fonts");
  return false;
}

std::string BundledFonts::folder() {
  return registeredFolder();
}

// Before registration the source folder is used. A file that cannot be opened gives an empty
// string.
std::string BundledFonts::licenceText() {
  const fs::path dir = registeredFolder().empty() ? fs::path(QUVO_FONT_SOURCE_DIR)
                                                  : fs::path(registeredFolder());
  std::ifstream in(dir / "OFL.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quvo::app
