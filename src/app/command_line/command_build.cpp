// divovod build: three pictures and the answers in, one episode file out.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "command_options.h"
#include "episode_build.h"
#include "episode_file.h"
#include "episode_report.h"
#include "file_identity.h"
#include "import_reasons.h"
#include "manifest_build.h"
#include "output_guard.h"
#include "picture_import.h"
#include "protected_files.h"
#include "write_reasons.h"

namespace {

// The help text of both forms of build. It holds exactly one "%s", which buildHelp replaces with
// kMappingHelp by searching for it, not by printf formatting, so a second "%s" would stay in the
// printed help as it is.
const char* const kBuildHelp =
    "usage: divovod build --episode-image FILE --title-image FILE --lowtitle-image FILE\n"
    "                     --position N --name TEXT --start-level NAME --output FILE\n"
    "                     [--palette FILE | --no-palette] [--exact-colours] [--dither]\n"
    "                     [--transparent-index N] [--force]\n"
    "       divovod build [-j N] [--always] [--force] [-N] [--explain] [-q | -v]\n"
    "                     [--watch [--poll MS]] [--palette FILE | --no-palette]\n"
    "                     MANIFEST... [--] [EPISODE...]\n"
    "\n"
    "Writes an episode file from three pictures and the answers the dialogue asks for; an\n"
    "existing episode file is replaced only once the new one is complete; a file the build\n"
    "reads (a picture, the palette, a manifest, the config file) never is, and another\n"
    "existing file only with --force. The seven options without a default are needed.\n"
    "Pictures: bitmaps of 1, 4 or 8 bits and indexed PNG keep their palette indices; true-colour\n"
    "bitmaps and PNG need --palette, and with it every picture is put into the game's colours\n"
    "(an indexed picture already in them is stored unchanged).\n"
    "\n"
    "  -e, --episode-image FILE   the episode picture\n"
    "  -t, --title-image FILE     the title picture\n"
    "  -l, --lowtitle-image FILE  the lowtitle picture\n"
    "  -p, --position N           the episode's place in the game's list (32-bit whole number)\n"
    "  -n, --name TEXT            the episode's name (at most 127 bytes)\n"
    "  -s, --start-level NAME     the file name of the first level (at most 31 bytes)\n"
    "  -o, --output FILE          the episode file to write (an existing one is replaced)\n"
    "  -f, --force                replace an existing file that is not an episode file\n"
    "  -q, --quiet                print the failures alone\n"
    "%s"
    "  -h, --help                 this help\n"
    "\n"
    "With manifests (TOML files that list episodes, see the user guide), every episode of\n"
    "every manifest is built, side by side, or those of the EPISODE outputs named alone (as\n"
    "the manifest writes them, or by any path). An episode is up to date, and left alone,\n"
    "while its build log (.divovod/ beside the manifest) records the same pictures and palette\n"
    "(by their bytes), the same settings and its file as written; a file changed by hand since\n"
    "is kept, and its episode fails until --always. One line per episode says what became of it.\n"
    "  -j, --jobs N               build N episodes at once (default: the processors)\n"
    "      --always               build every episode, up to date or not\n"
    "  -N, --dry-run              say what would be built and why; write nothing\n"
    "      --explain              say why each episode built is built\n"
    "  -v, --verbose              say what the mapping did to every picture (as a build from\n"
    "                             options always does)\n"
    "  -w, --watch                build again at every change of a manifest, a picture or a\n"
    "                             palette, until Ctrl-C\n"
    "      --poll MS              with --watch: look at the files every MS milliseconds\n"
    "\n"
    "Example:\n"
    "  divovod build -e ep.bmp -t title.bmp -l low.bmp -p 5 -n \"Caves\" -s caves1.lev \\\n"
    "                -o caves.z4k\n"
    "  divovod build -e ep.png -t title.png -l low.png -p 5 -n \"Caves\" -s caves1.lev \\\n"
    "                -o caves.z4k --palette game.pal --transparent-index 0\n"
    "  divovod build mod/episodes.toml\n"
    "  divovod build --explain mod/episodes.toml -- hills.z4k\n"
    "\n"
    "Exit status: 0 written (or up to date), 1 a picture, an episode or the write failed, 2 a\n"
    "usage error or a manifest that is wrong.\n";

// The build help with the mapping options in their place.
std::string buildHelp() {
  const std::string text = kBuildHelp;
  const std::size_t at = text.find("%s");
  // The text is cut at the first "%s": `at` is where it starts, and `at + 2` skips its two
  // characters, so kMappingHelp sits exactly where the marker stood.
  return text.substr(0, at) + kMappingHelp + text.substr(at + 2);
}

// The two text fields in the bytes the dialogue would store; the problem for a usage error, or "".
std::string fieldTexts(const ParsedOptions& parsed, std::string (&texts)[2]) {
  const char* const options[2] = {"name", "start-level"};
  // Each limit is the size of the answer's fixed field less one byte, which gives the help's "at
  // most 127 bytes" for the name and 31 for the start level.
  const std::size_t longest[2] = {sizeof(EpisodeAnswers::episodeName) - 1,
                                  sizeof(EpisodeAnswers::startLevel) - 1};
  // The name is checked before the start level, and the first problem found is returned at once.
  // `texts` is then filled only for the fields checked up to that point.
  for (int i = 0; i < 2; ++i) {
    const std::string problem =
        fieldBytes(options[i], value(parsed, options[i]), longest[i], texts[i]);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

// These are the seven options the option form needs, each taking a value. The same list is used
// three ways: runBuild registers it, optionForm insists on every one, and manifestForm refuses
// every one.
std::vector<OptionRule> requiredRules() {
  return {{"episode-image", 'e', true}, {"title-image", 't', true}, {"lowtitle-image", 'l', true},
          {"position", 'p', true},      {"name", 'n', true},        {"start-level", 's', true},
          {"output", 'o', true}};
}

// build with manifests takes their episodes from them: of the options, only the palette and how
// the build runs.
int manifestForm(const ParsedOptions& parsed, std::ostream& out, std::ostream& err) {
  // In the manifest form, the first of these options found, in list order, ends the run with a
  // usage error.
  for (const OptionRule& rule : requiredRules()) {
    if (has(parsed, rule.longName)) {
      return usageError(err, std::string("--") + rule.longName +
                                 " belongs to the build of one episode from options; a manifest "
                                 "names its own");
    }
  }
  // The mapping wishes are set per episode in the manifest, so on the command line they are
  // refused here.
  for (const char* option : {"exact-colours", "dither", "transparent-index"}) {
    if (has(parsed, option)) {
      return usageError(
          err, std::string("--") + option + " is set in the manifest (as " + option + " = ...)");
    }
  }
  // Either palette option alone is passed on to runManifestBuild, which lets it choose the palette
  // for every episode.
  if (has(parsed, "palette") && has(parsed, "no-palette")) {
    return usageError(err, "--palette and --no-palette cannot both be given");
  }
  return runManifestBuild(parsed, out, err);
}

int optionForm(const ParsedOptions& parsed, std::ostream& out, std::ostream& err) {
  // Options that belong to manifests are refused first, so a mix of the two forms is reported as
  // that mix rather than as missing options.
  for (const char* option : {"jobs", "always", "dry-run", "explain", "watch", "poll"}) {
    if (has(parsed, option)) {
      return usageError(err, std::string("--") + option + " goes with manifests");
    }
  }
  std::vector<std::string> missing;
  for (const OptionRule& rule : requiredRules()) {
    if (!has(parsed, rule.longName)) missing.push_back(std::string("--") + rule.longName);
  }
  if (!missing.empty()) {
    std::string listed = missing[0];
    // The missing options are joined as a sentence. With three missing, i=1 gives ", " because 2
    // is not 3, and i=2 gives " and " because 3 equals 3: "--name, --start-level and --output".
    for (std::size_t i = 1; i < missing.size(); ++i) {
      listed += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return usageError(err, "build needs " + listed + " (or a manifest)");
  }
  EpisodeAnswers answers{};
  if (!parseInt32(value(parsed, "position"), answers.listPosition)) {
    return usageError(
        err, "--position needs a whole number in 32 bits, not '" + value(parsed, "position") + "'");
  }
  answers.outputFileName = value(parsed, "output");
  // The option may be given with an empty value, as in `--output ""`, which has no file to write.
  if (answers.outputFileName.empty()) return usageError(err, "--output needs a file name");
  std::string texts[2];
  // The text fields are checked before any picture is read, so a usage error here costs no import.
  const std::string problem = fieldTexts(parsed, texts);
  if (!problem.empty()) return usageError(err, problem);

  const std::string names[3] = {value(parsed, "episode-image"), value(parsed, "title-image"),
                                value(parsed, "lowtitle-image")};
  ImportOptions options;
  PaletteChoice palette;
  // Anything other than kGoOn is already the exit status to return, and its message has already
  // been written to err.
  const int loading = loadImportOptions(parsed, palette, options, err);
  if (loading != kGoOn) return loading;
  // Said before a picture is imported.
  const std::string outputProblem =
      singleOutputProblem(answers.outputFileName, names, palette.path, has(parsed, "force"));
  if (!outputProblem.empty()) {
    err << "divovod: " << messageText(answers.outputFileName + ": " + outputProblem) << "\n";
    return kExitFailed;
  }
  ImportedPictures pictures;
  PictureImport results[3];
  // The budget counts the processors left for the pictures' threads once the calling thread is
  // counted. On a single processor it is zero.
  ThreadBudget budget(processorCount() - 1);  // this thread is one of them
  importPictures(names, options, budget, pictures, results);
  const bool quiet = has(parsed, "quiet");
  // reportImports prints each picture's outcome, and the mapping notes only without --quiet. It
  // returns false when any picture failed, and then nothing is written.
  if (!reportImports(names, results, err, !quiet)) return kExitFailed;
  // The fields are filled from the bytes fieldTexts prepared, so they need no second check.
  fillField(answers.episodeName, sizeof answers.episodeName, texts[0]);
  fillField(answers.startLevel, sizeof answers.startLevel, texts[1]);

  const ImportedImage(&images)[3] = pictures.images;
  // errno is cleared so that episodeWriteReason reads a value set by this write, not one left over
  // from an earlier call.
  errno = 0;
  if (!writeEpisodeFile(answers, images[0], images[1], images[2],
                        protectedFiles(names, palette.path))) {
    err << "divovod: "
        << messageText(answers.outputFileName + ": " +
                       episodeWriteReason(answers.outputFileName, names, errno, palette.path))
        << "\n";
    return kExitFailed;
  }
  // With --quiet a success prints nothing. Failures have already been written to err above.
  if (quiet) return kExitDone;
  out << "divovod: " << messageText(wroteText(answers.outputFileName, images, paletteNote(palette)))
      << "\n";
  return kExitDone;
}

}  // namespace

int runBuild(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::vector<OptionRule> rules = requiredRules();
  // A short name of 0 means the option has only its long form, and false means it takes no value.
  rules.push_back({"help", 'h', false});
  rules.push_back({"jobs", 'j', true});
  rules.push_back({"always", 0, false});
  rules.push_back({"dry-run", 'N', false});
  rules.push_back({"explain", 0, false});
  rules.push_back({"quiet", 'q', false});
  rules.push_back({"verbose", 'v', false});
  rules.push_back({"watch", 'w', false});
  rules.push_back({"poll", 0, true});
  rules.push_back({"force", 'f', false});
  for (const OptionRule& rule : mappingRules()) rules.push_back(rule);
  ParsedOptions parsed;
  // parseCommand answers --help with the spliced text, and returns anything other than kGoOn as
  // the exit status to use.
  const int parsing = parseCommand(arguments, rules, buildHelp().c_str(), parsed, out, err);
  if (parsing != kGoOn) return parsing;
  // Any positional argument, whether a manifest or an episode after "--", chooses the manifest
  // form. With none, the seven options must describe the episode.
  if (!parsed.positional.empty()) return manifestForm(parsed, out, err);
  return optionForm(parsed, out, err);
}
