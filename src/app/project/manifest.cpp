/*
 * Reads a TOML manifest into episode recipes, and writes one recipe back as manifest text.
 * parseManifest parses the text, refuses unknown keys at the top level and in each [[episode]]
 * table, and gathers the episode tables, or the top level itself when there is no episode key.
 * readEpisode then checks each table through EpisodeKeys, which looks in the episode's table first
 * and in the top-level defaults second. The first failing check stops the read and its problem is
 * returned. All episodes of one file share a single TomlPlaces for locating keys, and manifestText
 * and tomlString do the reverse, turning a recipe into TOML.
 */
#include "manifest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "nearest_word.h"
#include "numbers.h"
#include "path_join.h"
#include "toml_reading.h"
#include "utf8_text.h"

namespace {

// Every key an episode or the top level may hold; the fallback message in unknownKeyMessage spells
// the same list out by hand, so a new key belongs in both.
const char* const kEpisodeKeys[] = {
    "output",         "position",   "name",    "start_level", "episode_image", "title_image",
    "lowtitle_image", "title_size", "palette", "dither",      "exact_colours", "transparent_index"};
// Same order as EpisodeRecipe::pictures and pictureKeys, index 0 to 2.
const char* const kPictureKeys[3] = {"episode_image", "title_image", "lowtitle_image"};

bool isEpisodeKey(const std::string& key) {
  return std::any_of(std::begin(kEpisodeKeys), std::end(kEpisodeKeys),
                     [&](const char* known) { return key == known; });
}

std::string unknownKeyMessage(const std::string& key) {
  std::string message = "unknown key '" + key + "'";
  const std::string meant =
      nearestWord(key, std::vector<std::string>(std::begin(kEpisodeKeys), std::end(kEpisodeKeys)));
  // An empty result from nearestWord means no known key is close enough, and the whole list is
  // shown instead.
  if (!meant.empty()) return message + "; did you mean '" + meant + "'?";
  message += " (an episode has output, position, name, start_level, episode_image, title_image,";
  return message +
         " lowtitle_image, title_size, palette, dither, exact_colours, transparent_index)";
}

// Where the first control character of the UTF-8 `text` stands: C0 (tab included), DEL, or C1
// (U+0080 to U+009F, written C2 80 to C2 9F); npos when there is none.
std::size_t firstControlCharacter(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // Tab (0x09) and NUL fall under 0x20 too, so "A\tB" gives 1.
    if (byte < 0x20 || byte == 0x7F) return i;
    // Only C2 followed by 80 to 9F counts: U+0085 (C2 85) is found, while U+00A0 (C2 A0) and every
    // other multibyte character pass.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return i;
    }
  }
  return std::string::npos;
}

// "U+0009 (a tab)", "U+0000", "U+0085" for the control character at `at`.
std::string controlName(const std::string& text, std::size_t at) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  // For a C1 character the code point equals its second byte: C2 85 gives 0x85, "U+0085". The
  // second byte exists because firstControlCharacter checked it.
  const unsigned code = byte == 0xC2 ? static_cast<unsigned char>(text[at + 1]) : byte;
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", code);
  return std::string(name) + (code == '\t' ? " (a tab)" : "");
}

bool before(const ProjectProblem& a, const ProjectProblem& b) {
  // Orders problems by line, then by column within a line.
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// The first key of `table`, in file order, that no episode has; `allowEpisodes`: the top level,
// where the episode tables themselves stand.
bool unknownKey(const std::string& file, const TomlValue& table, bool allowEpisodes,
                ProjectProblem& problem) {
  // Every unknown key is visited and the one standing first by line and column is kept, whatever
  // order the table yields them in.
  bool found = false;
  for (const auto& entry : table.as_table()) {
    // "episode" is allowed only at the top level; inside an episode table it is an unknown key.
    if (isEpisodeKey(entry.first) || (allowEpisodes && entry.first == "episode")) continue;
    ProjectProblem here =
        problemAtKey(file, entry.first, entry.second, unknownKeyMessage(entry.first));
    if (!found || before(here, problem)) problem = here;
    found = true;
  }
  return found;
}

// One episode's keys: its own table first, then the defaults at the top of the file.
struct EpisodeKeys {
  const std::string& file;
  const TomlValue& table;
  const TomlValue* defaults;  // null: the episode is the file's top level itself
  TomlPlaces& places;         // where the keys of every episode of the file stand
  ProjectProblem problem;

  const TomlValue* find(const char* key) const {
    // A key in the episode's own table wins over the same key among the defaults.
    if (table.contains(key)) return &table.at(key);
    if (defaults != nullptr && defaults->contains(key)) return &defaults->at(key);
    return nullptr;
  }
  bool fail(const TomlValue& at, const std::string& message) {
    problem = problemAt(file, at, message);
    return false;
  }
  bool missing(const char* key) {
    problem = problemAt(file, table, std::string("the episode has no ") + key);
    if (problem.line == 0) problem.line = problem.column = 1;
    return false;
  }
  bool text(const char* key, std::string& out, bool required, bool mayBeEmpty = false) {
    const TomlValue* value = find(key);
    // An absent optional key gives true and leaves `out` as it was; an absent required one records
    // the problem and gives false.
    if (value == nullptr) return !required || missing(key);
    if (!value->is_string()) {
      return fail(*value, std::string(key) + " must be a string, not " + kindOf(*value));
    }
    out = value->as_string().str;
    // Without mayBeEmpty, "" is refused; output and the pictures need a value, while palette = ""
    // means no palette.
    if (out.empty() && !mayBeEmpty) return fail(*value, std::string(key) + " is empty");
    return true;
  }
  bool flag(const char* key, bool& out) {
    const TomlValue* value = find(key);
    if (value == nullptr) return true;
    if (!value->is_boolean()) {
      return fail(*value, std::string(key) + " must be true or false, not " + kindOf(*value));
    }
    out = value->as_boolean();
    return true;
  }
  bool number(const char* key, std::int64_t low, std::int64_t high, std::int64_t& out,
              bool required) {
    const TomlValue* value = find(key);
    if (value == nullptr) return !required || missing(key);
    if (!value->is_integer()) {
      return fail(*value, std::string(key) + " must be a whole number, not " + kindOf(*value));
    }
    out = value->as_integer();
    if (out < low || out > high) {
      return fail(*value, std::string(key) + " must lie between " + std::to_string(low) + " and " +
                              std::to_string(high) + ", not " + std::to_string(out));
    }
    return true;
  }
  // A text field, kept as the UTF-8 bytes of the manifest on every system so that one project
  // file builds the same episode file everywhere; refused (never cut) when longer than its
  // field or when it holds a control character, which the field cannot show.
  bool field(const char* key, std::size_t longest, std::string& out) {
    // Required but allowed empty, so name = "" passes. Control characters are checked before
    // length, so a long name holding a tab reports the tab.
    if (!text(key, out, true, true)) return false;
    const std::size_t control = firstControlCharacter(out);
    if (control != std::string::npos) {
      return fail(*find(key), std::string(key) + " holds the control character " +
                                  controlName(out, control) +
                                  "; a name or start level is text without them");
    }
    // Counted in bytes, not characters: 64 copies of "é" make 128 bytes and fail a 127-byte field.
    if (out.size() > longest) {
      return fail(*find(key), std::string(key) + " is " + std::to_string(out.size()) +
                                  " bytes long; the episode file keeps at most " +
                                  std::to_string(longest) + " bytes");
    }
    return true;
  }
  void markMappingKey(EpisodeRecipe& recipe) const {
    for (const char* key : {"dither", "exact_colours", "transparent_index"}) {
      const TomlValue* value = find(key);
      // Absent keys and a false dither or exact_colours are skipped; transparent_index is an
      // integer, so any value, 0 included, marks it.
      if (value == nullptr || (value->is_boolean() && !value->as_boolean())) continue;
      ProjectProblem here = places.at(file, *value, std::string(key) + " needs a palette");
      if (std::string(key) == "transparent_index") recipe.transparentKey = here;
      // mappingKey keeps whichever set key stands earliest in the file, not the first in this
      // loop's order.
      if (recipe.mappingKey.message.empty() || before(here, recipe.mappingKey)) {
        recipe.mappingKey = here;
      }
    }
  }
};

bool readEpisode(EpisodeKeys& keys, const std::string& folder, EpisodeRecipe& recipe) {
  std::int64_t position = 0;
  std::string sizeText;
  // Left at -1 when transparent_index is absent, since number() does not touch it then; -1 is what
  // the recipe and manifestText take as unset.
  std::int64_t transparent = -1;
  // The order of these checks decides which problem is reported when several keys are wrong:
  // output, position, name, start_level.
  if (!keys.text("output", recipe.output, true) ||
      !keys.number("position", std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), position, true) ||
      !keys.field("name", 127, recipe.name) || !keys.field("start_level", 31, recipe.startLevel)) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!keys.text(kPictureKeys[i], recipe.pictures[i], true)) return false;
    recipe.pictures[i] = pathFrom(folder, recipe.pictures[i]);
    // find cannot give null here, because text() above succeeded with the key required.
    recipe.pictureKeys[i] = keys.places.at(keys.file, *keys.find(kPictureKeys[i]), std::string());
  }
  if (!keys.text("title_size", sizeText, false)) return false;
  // title_size is optional; it is parsed only when present, which also sets hasTitleSize.
  if (keys.find("title_size") != nullptr) {
    if (!parseTitleSize(sizeText, recipe.titleWidth, recipe.titleHeight)) {
      return keys.fail(
          *keys.find("title_size"),
          "title_size needs WIDTHxHEIGHT, for example 320x200, not '" + sizeText + "'");
    }
    recipe.hasTitleSize = true;
  }
  if (!keys.text("palette", recipe.palette, false, true) || !keys.flag("dither", recipe.dither) ||
      !keys.flag("exact_colours", recipe.exactColours) ||
      !keys.number("transparent_index", 0, 255, transparent, false)) {
    return false;
  }
  // True for palette = "" too, so an explicit "no palette" stays distinct from an absent key and
  // manifestText writes it back.
  recipe.namesPalette = keys.find("palette") != nullptr;
  if (recipe.namesPalette) recipe.paletteKey = keys.places.at(keys.file, *keys.find("palette"), "");
  // An empty palette is left empty instead of becoming the manifest's folder.
  if (!recipe.palette.empty()) recipe.palette = pathFrom(folder, recipe.palette);
  recipe.transparentIndex = static_cast<int>(transparent);
  recipe.position = static_cast<std::int32_t>(position);
  // The episode's position is taken from its output key, which must exist by now.
  const ProjectProblem outputAt = keys.places.at(keys.file, *keys.find("output"), std::string());
  recipe.line = outputAt.line;
  recipe.column = outputAt.column;
  // Resolved after its position is recorded, since only the key's place is needed for that.
  recipe.output = pathFrom(folder, recipe.output);
  keys.markMappingKey(recipe);
  return true;
}

}  // namespace

std::string folderOf(const std::string& path) {
  // Either separator ends the folder, and the folder keeps it: "a/b\\c.toml" gives "a/b\\", while
  // "game.toml" gives "".
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string pathFrom(const std::string& folder, const std::string& relative) {
  const std::filesystem::path given = std::filesystem::u8path(relative);
  // A rooted path such as "/pics/a.png" is returned as written, without separators converted.
  if (given.is_absolute() || given.has_root_directory()) return relative;
  // A manifest writes its paths with '/' on every system; printed, they read as the system's.
  return joinedPath(folder, withSystemSeparators(relative));
}

bool parseManifest(const std::string& text, const std::string& path,
                   std::vector<EpisodeRecipe>& recipes, ProjectProblem& problem) {
  TomlValue document;
  if (!parseTomlText(text, path, document, problem)) return false;
  if (unknownKey(path, document, true, problem)) return false;
  std::vector<const TomlValue*> tables;
  // The presence of "episode" decides both where the tables come from and whether top-level keys
  // act as defaults.
  const bool several = document.contains("episode");
  if (several) {
    const TomlValue& episodes = document.at("episode");
    if (!episodes.is_array()) {
      problem = problemAt(path, episodes,
                          "episode must be tables written [[episode]], not " + kindOf(episodes));
      return false;
    }
    for (const TomlValue& table : episodes.as_array()) {
      // Checked before adding, so reading the table after the 1000th stops the read.
      if (tables.size() == kMostEpisodes) {
        problem = problemAt(path, table,
                            "the manifest lists more than " + std::to_string(kMostEpisodes) +
                                " episodes; split the project into several manifests");
        return false;
      }
      if (!table.is_table()) {
        problem = problemAt(path, table, "each episode must be a table, not " + kindOf(table));
        return false;
      }
      if (unknownKey(path, table, false, problem)) return false;
      tables.push_back(&table);
    }
    if (tables.empty()) {
      problem = problemAt(path, episodes, "the manifest lists no episode");
      return false;
    }
  } else {
    tables.push_back(&document);
  }
  std::vector<EpisodeRecipe> read;
  const std::string folder = folderOf(path);
  TomlPlaces places;
  for (const TomlValue* table : tables) {
    // A single-episode manifest is its own top level, so it gets no defaults to fall back on.
    EpisodeKeys keys{path, *table, several ? &document : nullptr, places, {}};
    EpisodeRecipe recipe;
    recipe.manifest = path;
    if (!readEpisode(keys, folder, recipe)) {
      problem = keys.problem;
      return false;
    }
    read.push_back(std::move(recipe));
  }
  // `recipes` is replaced only after every episode was read, so on failure it keeps its old
  // contents.
  recipes = std::move(read);
  return true;
}

bool readManifest(const std::string& path, std::vector<EpisodeRecipe>& recipes,
                  ProjectProblem& problem) {
  std::string text;
  if (!readSettingsText(path, text, problem)) return false;
  return parseManifest(text, path, recipes, problem);
}

bool manifestCanHoldField(const std::string& bytes) {
  // Both conditions are needed: manifest text must be valid UTF-8, and field() refuses control
  // characters when reading.
  return isUtf8(bytes) && firstControlCharacter(bytes) == std::string::npos;
}

std::string tomlString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string manifestText(const EpisodeRecipe& recipe, const std::vector<std::string>& comment) {
  std::string text;
  for (const std::string& line : comment) text += "# " + line + "\n";
  text += "output = " + tomlString(recipe.output) + "\n";
  text += "position = " + std::to_string(recipe.position) + "\n";
  text += "name = " + tomlString(recipe.name) + "\n";
  text += "start_level = " + tomlString(recipe.startLevel) + "\n";
  for (int i = 0; i < 3; ++i) {
    text += std::string(kPictureKeys[i]) + " = " + tomlString(recipe.pictures[i]) + "\n";
  }
  // Optional keys are written only when set: a false dither or exact_colours and a
  // transparentIndex of -1 leave no line.
  if (recipe.hasTitleSize) {
    text += "title_size = \"" + std::to_string(recipe.titleWidth) + "x" +
            std::to_string(recipe.titleHeight) + "\"\n";
  }
  if (recipe.namesPalette) text += "palette = " + tomlString(recipe.palette) + "\n";
  if (recipe.dither) text += "dither = true\n";
  if (recipe.exactColours) text += "exact_colours = true\n";
  if (recipe.transparentIndex >= 0) {
    text += "transparent_index = " + std::to_string(recipe.transparentIndex) + "\n";
  }
  return text;
}
