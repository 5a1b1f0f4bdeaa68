/*
 * Shared option handling for the commands: a parser driven by OptionRule tables, the usage and
 * help texts, and the palette and mapping setup reached through choosePalette, loadMapping and
 * loadImportOptions. A command records itself with useCommand, then calls parseCommand, which
 * parses past the command word with --version added and answers --help or --version; kGoOn tells
 * the caller to go on. Every usage error prints its message and the current command's usage, cut
 * out of kUsage by usageOf, and returns kExitUsage. The file also opens episode inputs, reading
 * pipes and standard input whole, and words why an input cannot be opened.
 */
#include "command_options.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "episode_report.h"
#include "file_open.h"
#include "import_reasons.h"
#include "version_info.h"

namespace {

// usageOf depends on this layout: each entry starts at column 7 with "divovod " and goes on in
// lines with spaces at column 7, so a new entry must keep it.
const char* const kUsage =
    "usage: divovod                    (the interactive menu)\n"
    "       divovod --palette FILE [--exact-colours] [--dither] [--transparent-index N]\n"
    "                                  (the menu, pictures mapped onto the palette)\n"
    "       divovod build --episode-image FILE --title-image FILE --lowtitle-image FILE\n"
    "                     --position N --name TEXT --start-level NAME --output FILE\n"
    "                     [--palette FILE | --no-palette] [--exact-colours] [--dither]\n"
    "                     [--transparent-index N]\n"
    "       divovod build [-j N] [--always] [-N] [--explain] [-q | -v] [--watch [--poll MS]]\n"
    "                     [--palette FILE | --no-palette] MANIFEST... [--] [EPISODE...]\n"
    "       divovod show [--json] FILE...\n"
    "       divovod show --preview [--palette FILE] [--width N] [--title-size WxH]\n"
    "                    [--graphics WAY] FILE...\n"
    "       divovod extract FILE [--output-dir DIR] [--format bmp|png] [--palette FILE]\n"
    "                       [--title-size WxH] [--force] [--no-manifest] [--salvage]\n"
    "       divovod edit FILE [--position N] [--name TEXT] [--start-level NAME]\n"
    "                    [--episode-image FILE] [--title-image FILE] [--lowtitle-image FILE]\n"
    "                    [--palette FILE ...] [--output OUT]\n"
    "       divovod diff [--json] [--title-size WxH] [--picture OUT.png [--force]]\n"
    "                    [--preview [--width N] [--graphics WAY]] [--palette FILE | --no-palette]\n"
    "                    A B\n"
    "       divovod config\n"
    "       divovod palette FILE [--preview [--width N] [--graphics WAY]]\n"
    "       divovod palette FILE --output OUT [--format FORM] [--force]\n"
    "       divovod help [COMMAND] | COMMAND --help | --version\n";

// helpText appends this to kUsage to make the whole help.
const char* const kHelpDetails =
    "\n"
    "build    writes an episode file from three pictures (bitmaps or PNG) and the answers the\n"
    "         dialogue asks for (short forms: -e -t -l -p -n -s -o). The name may have at\n"
    "         most 127 bytes, the start level 31; longer ones are refused, never cut.\n"
    "         Indexed pictures keep their indices; with --palette every picture is put into\n"
    "         the game's colours. With manifests (TOML files that list episodes), builds\n"
    "         every episode of them side by side, those not up to date (--watch: again\n"
    "         at every change).\n"
    "show     prints the header of each episode file given and checks every picture in it\n"
    "         (--json: one JSON value, an object for one file, an array for several;\n"
    "         --preview: the pictures drawn in the terminal, in true pixels where it can).\n"
    "extract  writes episode.bmp, title.bmp and lowtitle.bmp as plain 8-bit bitmaps, or as\n"
    "         indexed PNGs with --format png (-d DIR, default the current folder; -f\n"
    "         replaces existing files), and the manifest episode.toml that builds the file\n"
    "         again. The colours come from the palette, else a grey ramp; the title's size\n"
    "         from --title-size, else the episode or lowtitle size when its pixel count\n"
    "         matches. --salvage writes the intact pictures of a damaged file.\n"
    "edit     writes an episode file again with a field or picture changed; the other\n"
    "         pictures are copied as they are stored. A damaged picture is mended by\n"
    "         giving it anew.\n"
    "diff     says what differs between two episode files (exit status 0 the same, 1\n"
    "         different, 2 one cannot be read); --picture and --preview show the changes.\n"
    "config   prints the settings in force: the game's palette, set once with\n"
    "         DIVOVOD_PALETTE or the config file, for every command that takes --palette.\n"
    "palette  lists a palette file's colours (--preview: draws them), or writes them in\n"
    "         another form with -o OUT (.pal, .gpl, .act, .hex, .ase, .txt, .png) for a\n"
    "         paint program.\n"
    "help     `divovod help COMMAND` (or `divovod COMMAND --help`) describes one command:\n"
    "         its options, what it writes, an example. -V is --version.\n"
    "\n"
    "Palette files (the form is found from the content): JASC-PAL, GIMP palette (.gpl),\n"
    "paint.net (.txt), hex (.hex), Adobe Swatch Exchange (.ase, RGB swatches), Photoshop\n"
    "colour table (.act, 768 or 772 bytes), RIFF palette, raw 768 bytes of 6-bit VGA values,\n"
    "an indexed bitmap or PNG whose palette is taken, or a true-colour bitmap or PNG of at\n"
    "most 256 colours laid out as a strip or grid.\n"
    "\n"
    "Exit status: 0 done, 1 an input, a write or the file failed, 2 a usage error.\n";

// Compares the whole argument, so an inline "=value" must be cut off before the call; a rule whose
// shortName is 0 has no short form.
const OptionRule* findOption(const std::vector<OptionRule>& rules, const std::string& argument) {
  for (const OptionRule& rule : rules) {
    if (argument == std::string("--") + rule.longName) return &rule;
    if (rule.shortName != 0 && argument == std::string{'-', rule.shortName}) return &rule;
  }
  return nullptr;
}

// Only unsigned decimals from 0 to 255 pass: a leading sign is refused before parseInt32 sees it,
// so "+5" and "-0" fail too, and index is left as it was on failure.
bool parseIndex(const std::string& text, int& index) {
  std::int32_t number = 0;
  if (text.empty() || text[0] == '-' || text[0] == '+' || !parseInt32(text, number) ||
      number > 255) {
    return false;
  }
  index = number;
  return true;
}

// The command being run, whose usage follows a usage error; "" for the program as a whole.
std::string commandInUse;

}  // namespace

const char* const kMappingHelp =
    "      --palette FILE         the game's palette: pictures are put into its colours\n"
    "                             (JASC-PAL, GIMP .gpl, paint.net, .hex, .ase, .act, RIFF,\n"
    "                             raw VGA, a bitmap or PNG; see `divovod help palette`);\n"
    "                             default: DIVOVOD_PALETTE, else the config file's (see\n"
    "                             `divovod config`)\n"
    "      --no-palette           no palette, whatever DIVOVOD_PALETTE or the config says\n"
    "      --exact-colours        refuse a picture with any colour the palette lacks\n"
    "      --dither               Floyd-Steinberg dithering instead of nearest colours\n"
    "      --transparent-index N  pixels of alpha 0 become index N (0 to 255), and N is\n"
    "                             never chosen for any other pixel\n";

// Neither value-taking rule has a short form.
std::vector<OptionRule> mappingRules() {
  return {{"palette", 0, true},
          {"no-palette", 0, false},
          {"exact-colours", 0, false},
          {"dither", 0, false},
          {"transparent-index", 0, true}};
}

// Only the choice between a palette and none, without the mapping options.
std::vector<OptionRule> paletteRules() { return {{"palette", 0, true}, {"no-palette", 0, false}}; }

bool loadPalette(const PaletteChoice& choice, Palette& palette, std::ostream& err) {
  const std::string& path = choice.path;
  // Cleared so that paletteReason sees the error of this read and not an earlier one.
  errno = 0;
  const PaletteOutcome outcome = readPalette(path.c_str(), palette);
  if (!outcome.ok()) {
    const std::string reason = paletteReason(outcome, errno);
    const std::string origin = paletteOriginText(choice);
    // The origin is added only when paletteOriginText gives one, else the bare path is named.
    const std::string named = origin.empty() ? path : path + " (from " + origin + ")";
    err << "divovod: " << messageText(named + ": " + reason) << "\n";
    return false;
  }
  // The palette is still used; this is a notice, and the function returns true.
  if (outcome.sixBitValues) {
    err << "divovod: " << messageText(path)
        << ": read as 6-bit VGA values (every byte is at most 63), each scaled to 0..255\n";
  }
  return true;
}

int settingsProblem(std::ostream& err, const ProjectProblem& problem) {
  err << "divovod: " << messageText(problemText(problem)) << "\n";
  return kExitUsage;
}

int choosePalette(const ParsedOptions& parsed, const EpisodeRecipe* recipe, PaletteChoice& choice,
                  std::ostream& err) {
  // Reset first, so every kGoOn return that finds no palette leaves the origin kNone.
  choice = PaletteChoice{};
  if (has(parsed, "palette") && has(parsed, "no-palette")) {
    return usageError(err, "--palette and --no-palette cannot both be given");
  }
  // --no-palette overrides the recipe and the settings; the choice stays empty.
  if (has(parsed, "no-palette")) return kGoOn;
  if (has(parsed, "palette")) {
    if (value(parsed, "palette").empty()) return usageError(err, "--palette needs a file name");
    choice = {PaletteOrigin::kCommandLine, value(parsed, "palette"), {}};
    return kGoOn;
  }
  // A recipe that names a palette decides alone: an empty name there means no palette, and the
  // settings are not consulted.
  if (recipe != nullptr && recipe->namesPalette) {
    if (!recipe->palette.empty()) {
      choice = {PaletteOrigin::kManifest, recipe->palette, recipe->manifest};
    }
    return kGoOn;
  }
  ProjectProblem problem;
  // Last resort: the settings; a problem reading them returns kExitUsage through settingsProblem.
  if (!paletteFromSettings(choice, problem)) return settingsProblem(err, problem);
  return kGoOn;
}

int loadMapping(const PaletteChoice& choice, const MappingWishes& wishes, ImportOptions& options,
                std::ostream& err, const ProjectProblem* indexKey) {
  // hasPalette is set only at the end, so a kNone choice and every failure leave it false.
  options = ImportOptions{};
  if (choice.origin == PaletteOrigin::kNone) return kGoOn;
  if (!loadPalette(choice, options.palette, err)) return kExitFailed;
  options.transparentIndex = wishes.transparentIndex;
  // The index can only be judged once the palette's colour count is known, so this check follows
  // the load.
  const std::string problem =
      transparentIndexProblem(options.transparentIndex, options.palette.colourCount);
  if (!problem.empty()) {
    const std::string index = std::to_string(options.transparentIndex);
    // A manifest's index is its key's fault, at its place; an option's is a usage error.
    if (indexKey == nullptr)
      return usageError(err, "--transparent-index " + index + ": " + problem);
    // The copy keeps the manifest key's place and replaces only its message, for example
    // "transparent_index = 200: ... in game.pal".
    ProjectProblem place = *indexKey;
    place.message = "transparent_index = " + index + ": " + problem + " in " + choice.path;
    return settingsProblem(err, place);
  }
  options.hasPalette = true;
  options.exactColours = wishes.exactColours;
  options.dither = wishes.dither;
  return kGoOn;
}

int loadImportOptions(const ParsedOptions& parsed, PaletteChoice& choice, ImportOptions& options,
                      std::ostream& err) {
  options = ImportOptions{};
  const int choosing = choosePalette(parsed, nullptr, choice, err);
  if (choosing != kGoOn) return choosing;
  const bool palette = choice.origin != PaletteOrigin::kNone;
  // Mapping options with no palette are refused, also when --no-palette removed it; the first one
  // found in this order is the one named.
  for (const char* option : {"exact-colours", "dither", "transparent-index"}) {
    if (has(parsed, option) && !palette) {
      return usageError(err, std::string("--") + option +
                                 " needs --palette FILE (the game's colours to map onto)");
    }
  }
  if (!palette) return kGoOn;
  MappingWishes wishes;
  // When the option is absent, MappingWishes keeps its own default index.
  if (has(parsed, "transparent-index") &&
      !parseIndex(value(parsed, "transparent-index"), wishes.transparentIndex)) {
    return usageError(err, "--transparent-index needs a palette index from 0 to 255, not '" +
                               value(parsed, "transparent-index") + "'");
  }
  wishes.exactColours = has(parsed, "exact-colours");
  wishes.dither = has(parsed, "dither");
  return loadMapping(choice, wishes, options, err);
}

std::string paletteNote(const PaletteChoice& choice) {
  // Empty for no palette and for one given with --palette; otherwise the path and where it came
  // from.
  if (choice.origin == PaletteOrigin::kNone || choice.origin == PaletteOrigin::kCommandLine) {
    return std::string();
  }
  return "palette " + choice.path + ", from " + paletteOriginText(choice);
}

UsageError parseOptions(const std::vector<std::string>& arguments, std::size_t from,
                        const std::vector<OptionRule>& rules, ParsedOptions& parsed) {
  // After "--" every argument is positional, even ones that start with '-'.
  bool optionsEnded = false;
  for (std::size_t i = from; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    // A lone "-", an empty argument and anything not starting with '-' are positional.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      parsed.positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      // Counts the positionals before the first "--"; a second "--" is itself positional, since
      // optionsEnded is already true.
      if (!optionsEnded) parsed.beforeDashes = parsed.positional.size();
      optionsEnded = true;
      continue;
    }
    std::string inlineValue;
    bool hasInlineValue = false;
    std::size_t equals = argument.find('=');
    // Only long options are split at '=': "--width=80" becomes "--width" with the value "80".
    if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      inlineValue = argument.substr(equals + 1);
      hasInlineValue = true;
      argument.resize(equals);
    }
    const OptionRule* rule = findOption(rules, argument);
    // A short option's value may follow it at once: -j3 is -j 3.
    if (rule == nullptr && argument[1] != '-' && argument.size() > 2) {
      rule = findOption(rules, argument.substr(0, 2));
      // A short flag that takes no value does not match as a prefix: "-qv" is reported as an
      // unknown option, not read as -q -v.
      if (rule != nullptr && rule->takesValue) {
        inlineValue = argument.substr(2);
        hasInlineValue = true;
        argument.resize(2);
      } else {
        rule = nullptr;
      }
    }
    if (rule == nullptr) return {"unknown option " + argument};
    // Repeats are found by long name, so a short and a long form of one option count as the same
    // option given twice.
    if (parsed.values.count(rule->longName) != 0) {
      return {std::string("--") + rule->longName + " is given twice"};
    }
    if (!rule->takesValue) {
      if (hasInlineValue) return {std::string("--") + rule->longName + " takes no value"};
      // Flags are stored with an empty value; has() tests only presence.
      parsed.values[rule->longName] = "";
    } else if (hasInlineValue) {
      parsed.values[rule->longName] = inlineValue;
    } else if (i + 1 < arguments.size()) {
      // The next argument becomes the value whatever it looks like, even "--" or another option.
      parsed.values[rule->longName] = arguments[++i];
    } else {
      return {std::string("--") + rule->longName + " needs a value"};
    }
  }
  // An empty message means the arguments parsed.
  return {};
}

bool has(const ParsedOptions& parsed, const char* name) { return parsed.values.count(name) != 0; }

const std::string& value(const ParsedOptions& parsed, const char* name) {
  // at() throws std::out_of_range for an option not given, so callers test has() first.
  return parsed.values.at(name);
}

int usageError(std::ostream& err, const std::string& message) {
  err << "divovod: " << message << "\n" << usageOf(commandInUse);
  return kExitUsage;
}

void useCommand(const std::string& command) { commandInUse = command; }

std::string usageOf(const std::string& command) {
  // An entry of the usage is its first line ("divovod COMMAND ...", after "usage: " or its
  // indent) and the lines indented under it.
  std::string entries;
  bool taking = false;
  const std::string text = kUsage;
  for (std::size_t at = 0; at < text.size();) {
    // Every line of kUsage ends in '\n', so find always succeeds and end is one past the newline.
    const std::size_t end = text.find('\n', at) + 1;
    const std::string line = text.substr(at, end - at);
    at = end;
    // Column 7 is where "divovod" stands both after "usage: " and under the indent; continuation
    // lines have a space there and keep the current taking state.
    if (line.compare(7, 8, "divovod ") == 0 || line.compare(7, 8, "divovod\n") == 0) {
      const std::size_t word = line.find_first_not_of(' ', 15);
      // The word after "divovod ": "build" for both build entries, so both are taken, and "(the"
      // for the bare menu line, so no command name matches it.
      const std::string named = line.substr(word, line.find_first_of(" \n", word) - word);
      taking = named == command;
    }
    // The first line taken gets "usage: ", later ones the seven-space indent.
    if (taking) entries += (entries.empty() ? "usage: " : "       ") + line.substr(7);
  }
  // An empty or unknown command gives the whole usage.
  if (entries.empty()) return kUsage;
  return entries + "(divovod help " + command + " describes every option)\n";
}

int parseCommand(const std::vector<std::string>& arguments, const std::vector<OptionRule>& rules,
                 const char* commandHelp, ParsedOptions& parsed, std::ostream& out,
                 std::ostream& err) {
  // Starts at 1 to skip the command word; --version and -V join every command's rules, while
  // "help" must be among the rules passed in for --help to be recognised.
  const UsageError error = parseOptions(arguments, 1, withVersion(rules), parsed);
  if (!error.message.empty()) return usageError(err, error.message);
  if (has(parsed, "help")) {
    out << commandHelp;
    return kExitDone;
  }
  if (has(parsed, "version")) {
    out << programVersion() << "\n";
    return kExitDone;
  }
  return kGoOn;
}

int boundedOption(const ParsedOptions& parsed, const char* option, std::int32_t low,
                  std::int32_t high, const char* what, std::int32_t& number, std::ostream& err) {
  // Absent or refused, number keeps its value, so the caller's default stands.
  if (!has(parsed, option)) return kGoOn;
  std::int32_t asked = 0;
  if (!parseInt32(value(parsed, option), asked) || asked < low || asked > high) {
    return usageError(err, std::string("--") + option + " needs " + what + " from " +
                               std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                               value(parsed, option) + "'");
  }
  number = asked;
  return kGoOn;
}

std::vector<OptionRule> withVersion(std::vector<OptionRule> rules) {
  rules.push_back({"version", 'V', false});
  return rules;
}

const char* usageText() { return kUsage; }

const char* helpText() {
  // Built on the first call; being static, it keeps the returned pointer valid for the rest of the
  // program.
  static const std::string help = std::string(kUsage) + kHelpDetails;
  return help.c_str();
}

std::FILE* openEpisodeInput(const std::string& name, FileKind& kind) {
  // A pipe (standard input too) is read to its end, as the user asked for it. It is told from
  // its name before anything opens it: a reader that came and went would leave a pipe's writer
  // with no one to write to. A device or a folder is never read.
  kind = fileKindOf(name.c_str());
  // Standard input and pipes are read whole up to kLargestStreamedEpisode bytes; every other name
  // goes to openForReading.
  if (name == "-" || kind == FileKind::kPipe) {
    return openWholeStream(name.c_str(), kLargestStreamedEpisode);
  }
  return openForReading(name.c_str());
}

namespace {

const char* kindText(FileKind kind) {
  switch (kind) {
    case FileKind::kFolder:
      return "a folder";
    case FileKind::kPipe:
      return "a pipe";
    case FileKind::kCharacterDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kMissing:
    case FileKind::kRegular:
    case FileKind::kOther:
      break;
  }
  return nullptr;
}

}  // namespace

std::string episodeInputProblem(const std::string& name, int openError, FileKind kind) {
  // EFBIG is worded as a stream over the cap, with the cap's size.
  if (openError == EFBIG) {
    return "holds more than " + std::to_string(kLargestStreamedEpisode) +
           " bytes, the most read from standard input or a pipe; give the file itself";
  }
  const char* what = kindText(kind);
  // A folder or device is named only when the error is ENXIO or EISDIR and the kind has a text;
  // every other case falls back to the general cannot-open reason.
  if ((openError == ENXIO || openError == EISDIR) && what != nullptr) {
    return std::string(name == "-" ? "standard input is " : "is ") + what +
           ", not an episode file; nothing was read from it";
  }
  return importReason({ImportProblem::kCannotOpen, 0}, openError);
}

int cannotOpen(std::ostream& err, const std::string& name, int openError) {
  err << "divovod: "
      << messageText(name + ": " + importReason({ImportProblem::kCannotOpen, 0}, openError))
      << "\n";
  return kExitFailed;
}

std::string previewWidth(const ParsedOptions& parsed, std::int64_t& columns) {
  // columns stays 0 when --width is absent or refused; the result is empty on success, else the
  // message for the caller to report.
  columns = 0;
  if (!has(parsed, "width")) return std::string();
  std::int32_t width = 0;
  if (!parseInt32(value(parsed, "width"), width) || width < 1) {
    return "--width needs a number of columns of 1 or more, not '" + value(parsed, "width") + "'";
  }
  columns = width;
  return std::string();
}
