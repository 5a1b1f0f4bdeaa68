/*
 * Finds and reads the user's config file and turns its one key, palette, into a palette choice.
 * paletteFromSettings is the entry point: the palette environment variable wins. Only without that
 * variable is the config file located by configFilePath, read by readUserSettings and checked by
 * parseUserSettings. paletteOriginText words where a choice came from.
 */
#include "user_settings.h"

#include "file_open.h"
#include "manifest.h"
#include "path_join.h"
#include "toml_reading.h"
#include "user_environment.h"

std::string configFilePath() {
  const std::string folder = userSettingsFolder();
  // No settings folder means no config file, which readUserSettings treats as absent.
  if (folder.empty()) return std::string();
  return joinedPath(joinedPath(folder, "divovod"), "config.toml");
}

bool readUserSettings(UserSettings& settings, ProjectProblem& problem) {
  settings = UserSettings{};
  settings.file = configFilePath();
  // A missing file is not an error: the call returns true with present left false.
  if (settings.file.empty() || !pathExists(settings.file.c_str())) return true;
  // Set before reading, so a file that exists but fails to read or parse still counts as present.
  settings.present = true;
  std::string text;
  return readSettingsText(settings.file, text, problem) &&
         parseUserSettings(text, settings, problem);
}

bool parseUserSettings(const std::string& text, UserSettings& settings, ProjectProblem& problem) {
  TomlValue document;
  if (!parseTomlText(text, settings.file, document, problem)) return false;
  // Any key other than palette is refused at its own place, and the first one found stops the
  // check.
  for (const auto& entry : document.as_table()) {
    if (entry.first == "palette") continue;
    problem = problemAtKey(settings.file, entry.first, entry.second,
                           "unknown key '" + entry.first + "' (the config file has palette)");
    return false;
  }
  if (!document.contains("palette")) return true;
  const TomlValue& palette = document.at("palette");
  if (!palette.is_string()) {
    problem = problemAt(settings.file, palette, "palette must be a string, not " + kindOf(palette));
    return false;
  }
  // This is set for an empty string too. An empty name leaves settings.palette empty, which
  // paletteFromSettings treats as no choice.
  settings.namesPalette = true;
  const std::string& named = palette.as_string().str;
  if (!named.empty()) settings.palette = pathFrom(folderOf(settings.file), named);
  return true;
}

bool paletteFromSettings(PaletteChoice& choice, ProjectProblem& problem) {
  choice = PaletteChoice{};
  std::string variable;
  // The variable is checked first. When it is set, the config file is never read, so errors in
  // that file do not show.
  if (environmentText(kPaletteVariable, variable)) {
    choice = {PaletteOrigin::kEnvironment, variable, {}};
    return true;
  }
  UserSettings settings;
  if (!readUserSettings(settings, problem)) return false;
  if (!settings.palette.empty()) {
    choice = {PaletteOrigin::kConfigFile, settings.palette, settings.file};
  }
  return true;
}

std::string paletteOriginText(const PaletteChoice& choice) {
  switch (choice.origin) {
    case PaletteOrigin::kManifest:
      return "the manifest " + choice.settingFile;
    case PaletteOrigin::kEnvironment:
      return kPaletteVariable;
    case PaletteOrigin::kConfigFile:
      return "the config file " + choice.settingFile;
    // Any other origin has no text.
    default:
      return std::string();
  }
}
