// divovod edit: an episode file written again with some of its fields or pictures changed; the
// pictures not named keep their streams byte for byte.
#include <cerrno>
#include <filesystem>
#include <vector>

#include "build_log.h"
#include "command_options.h"
#include "episode_build.h"
#include "episode_edit.h"
#include "episode_reader.h"
#include "episode_report.h"
#include "file_identity.h"
#include "file_open.h"
#include "output_guard.h"
#include "protected_files.h"
#include "write_reasons.h"

namespace {

// The single "%s" in this text is where editHelp splices the mapping options' help, so the text is
// never used as a format string itself.
const char* const kEditHelp =
    "usage: divovod edit FILE [--position N] [--name TEXT] [--start-level NAME]\n"
    "                         [--episode-image FILE] [--title-image FILE] [--lowtitle-image FILE]\n"
    "                         [--palette FILE | --no-palette] [--exact-colours] [--dither]\n"
    "                         [--transparent-index N] [--output OUT [--force]]\n"
    "\n"
    "Writes the episode file again with what the options change; an existing file is replaced\n"
    "only once the new one is complete. The pictures not named are copied as they are stored.\n"
    "A damaged file is mended when its header is sound and every damaged picture is given\n"
    "anew (the options name them); otherwise it is not edited at all. Bytes after the last\n"
    "picture are left out.\n"
    "\n"
    "  -p, --position N           the episode's place in the game's list\n"
    "  -n, --name TEXT            the episode's name (at most 127 bytes)\n"
    "  -s, --start-level NAME     the file name of the first level (at most 31 bytes)\n"
    "  -e, --episode-image FILE   a new episode picture\n"
    "  -t, --title-image FILE     a new title picture\n"
    "  -l, --lowtitle-image FILE  a new lowtitle picture\n"
    "%s"
    "  -o, --output OUT           write the edited file to OUT and leave FILE as it is\n"
    "  -f, --force                with -o: replace an OUT that is not an episode file\n"
    "  -h, --help                 this help\n"
    "\n"
    "Examples:\n"
    "  divovod edit caves.z4k --name \"The Caves\"\n"
    "  divovod edit caves.z4k --title-image title-v2.png --palette game.pal -o caves-v2.z4k\n"
    "  divovod edit broken.z4k --title-image title.png    (its title picture is damaged)\n"
    "\n"
    "Exit status: 0 written, 1 the file is damaged, a picture or the write failed, 2 a usage\n"
    "error.\n";

std::string editHelp() {
  const std::string text = kEditHelp;
  const std::size_t at = text.find("%s");
  // The `at + 2` skips both characters of "%s"; the text has no other placeholder.
  return text.substr(0, at) + kMappingHelp + text.substr(at + 2);
}

// Slot i of pictures and of newPicture belongs to kEditPictureOptions[i] here and to
// kPictureKeys[i] in sayBuildingManifest, so all these arrays keep one order: episode, title,
// lowtitle.
struct Edit : EpisodeEdit {
  std::string file;
  std::string output;
  std::string pictures[3];  // empty: kept
  // It is set once any picture option is given, and it gates both the mapping-option check and the
  // loading of import options.
  bool anyPicture = false;
};

// The edit the options ask for, or the usage error.
std::string editRequest(const ParsedOptions& parsed, Edit& edit) {
  if (parsed.positional.size() != 1) return "edit needs exactly one episode file";
  edit.file = parsed.positional[0];
  // Without --output the file is rewritten in place, so output equals file, a case runEdit tests
  // by string comparison; an explicit but empty --output is refused.
  edit.output = has(parsed, "output") ? value(parsed, "output") : edit.file;
  if (edit.output.empty()) return "--output needs a file name";
  if (has(parsed, "position")) {
    edit.newPosition = true;
    if (!parseInt32(value(parsed, "position"), edit.position)) {
      return "--position needs a whole number in 32 bits, not '" + value(parsed, "position") + "'";
    }
  }
  std::string problem;
  if (has(parsed, "name")) {
    edit.newName = true;
    // fieldBytes returns a non-empty message when the value does not fit; the limits 127 and 31
    // match the help text.
    problem = fieldBytes("name", value(parsed, "name"), 127, edit.name);
    if (!problem.empty()) return problem;
  }
  if (has(parsed, "start-level")) {
    edit.newStartLevel = true;
    problem = fieldBytes("start-level", value(parsed, "start-level"), 31, edit.startLevel);
    if (!problem.empty()) return problem;
  }
  // An empty value is refused rather than stored, because an empty pictures entry means that
  // picture is kept and copied.
  for (int i = 0; i < 3; ++i) {
    if (!has(parsed, kEditPictureOptions[i])) continue;
    edit.pictures[i] = value(parsed, kEditPictureOptions[i]);
    if (edit.pictures[i].empty())
      return std::string("--") + kEditPictureOptions[i] + " needs a file name";
    edit.newPicture[i] = true;
    edit.anyPicture = true;
  }
  // Options such as --output or --force alone would rewrite the file unchanged, so at least one
  // field or picture must be named.
  if (!edit.newPosition && !edit.newName && !edit.newStartLevel && !edit.anyPicture) {
    return "edit needs something to change: --position, --name, --start-level, --episode-image, "
           "--title-image or --lowtitle-image";
  }
  // The mapping options only shape imported pictures, so without a new picture they are a usage
  // error instead of being silently ignored.
  if (!edit.anyPicture) {
    for (const OptionRule& rule : mappingRules()) {
      if (has(parsed, rule.longName)) {
        return std::string("--") + rule.longName + " goes with a new picture";
      }
    }
  }
  return std::string();
}

// -o naming the file being edited would be an edit in place that was asked to leave it alone.
bool outputIsInput(const Edit& edit) {
  FileIdentity input;
  FileIdentity output;
  // Identical names are the in-place case and give false. Different names give true only when both
  // identify as one file, for example through a link. An output that does not exist yet fails
  // identifyFile and gives false.
  return edit.output != edit.file && identifyFile(edit.file.c_str(), input) &&
         identifyFile(edit.output.c_str(), output) && sameFile(input, output);
}

// A file a manifest builds is kept by its next build, which stops on it: the user is told which
// keys of which manifest to change so that the edit lasts.
void sayBuildingManifest(const Edit& edit, std::ostream& out) {
  std::string manifest;
  EpisodeRecord record;
  // It says nothing when no manifest builds the output.
  if (!findBuildingManifest(edit.output, manifest, record)) return;
  std::vector<std::string> keys;
  if (edit.newPosition) keys.push_back("position");
  if (edit.newName) keys.push_back("name");
  if (edit.newStartLevel) keys.push_back("start_level");
  static const char* const kPictureKeys[3] = {"episode_image", "title_image", "lowtitle_image"};
  for (int i = 0; i < 3; ++i) {
    if (!edit.pictures[i].empty()) keys.push_back(kPictureKeys[i]);
  }
  // The keys are joined as prose: one key stands alone, two give "position and name", three give
  // "position, name and title_image".
  std::string listed;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    listed += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + keys[i];
  }
  const std::filesystem::path given = std::filesystem::u8path(edit.output);
  // A relative output name gets the manifest shown relative to the current folder, like the name
  // the user typed; an absolute one leaves the manifest's path whole.
  if (!given.is_absolute()) {
    manifest = std::filesystem::u8path(manifest)
                   .lexically_proximate(std::filesystem::current_path())
                   .u8string();
  }
  out << "divovod: "
      << messageText(manifest + " builds " + edit.output + " (its episode at line " +
                     std::to_string(record.line) + "): set " + listed +
                     " there to keep this change; until then its builds keep this file and stop "
                     "on it")
      << "\n";
}

}  // namespace

int runEdit(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::vector<OptionRule> rules = {
      {"position", 'p', true},      {"name", 'n', true},        {"start-level", 's', true},
      {"episode-image", 'e', true}, {"title-image", 't', true}, {"lowtitle-image", 'l', true},
      {"output", 'o', true},        {"help", 'h', false},       {"force", 'f', false}};
  // The mapping rules are appended so that parseCommand accepts palette and colour options
  // alongside the edit's own.
  for (const OptionRule& rule : mappingRules()) rules.push_back(rule);
  ParsedOptions parsed;
  const int parsing = parseCommand(arguments, rules, editHelp().c_str(), parsed, out, err);
  // Any result other than kGoOn, such as help already printed or a usage error, is returned as the
  // exit status.
  if (parsing != kGoOn) return parsing;
  Edit edit;
  const std::string problem = editRequest(parsed, edit);
  if (!problem.empty()) return usageError(err, problem);
  if (outputIsInput(edit)) {
    return usageError(err, "--output " + edit.output + " is " + edit.file +
                               " itself; leave out --output to edit it in place");
  }
  ImportOptions options;
  PaletteChoice palette;
  if (edit.anyPicture) {
    const int loading = loadImportOptions(parsed, palette, options, err);
    if (loading != kGoOn) return loading;
  }
  // Another OUT is no file the edit reads (FILE itself is refused above), and is replaced only
  // as build -o would replace it.
  const std::string outputProblem =
      edit.output == edit.file
          ? std::string()
          : singleOutputProblem(edit.output, edit.pictures, palette.path, has(parsed, "force"));
  if (!outputProblem.empty()) {
    err << "divovod: " << messageText(edit.output + ": " + outputProblem) << "\n";
    return kExitFailed;
  }

  // errno is cleared so that the value captured after a failed open comes from this open alone.
  errno = 0;
  // Only a regular file is edited: anything else is refused before a byte of it is read.
  FileHandle file(openForReading(edit.file.c_str()));
  if (!file) {
    const int openError = errno;
    err << "divovod: "
        << messageText(edit.file + ": " +
                       episodeInputProblem(edit.file, openError, fileKindOf(edit.file.c_str())))
        << "\n";
    return kExitFailed;
  }
  const EpisodeContents contents = readEpisode(file.get());
  // A damaged file goes on only when editRepairable accepts the edit, which is handed err for its
  // reasons; an intact file skips that check.
  if (!episodeIntact(contents) && !editRepairable(edit.file, edit, contents, err)) {
    return kExitFailed;
  }
  // The kept streams are read whole before anything is written: the output may be the file.
  std::vector<unsigned char> kept[3];
  ImportedPictures imported;
  ImportedImage copies[3] = {};
  if (!keptStreams(file.get(), edit.file, edit, contents, kept, copies, err)) return kExitFailed;
  // The input is closed once its kept streams are in memory, before anything replaces it.
  file.reset();

  const std::string(&names)[3] = edit.pictures;
  PictureImport results[3];
  for (int i = 0; i < 3; ++i) {
    if (names[i].empty()) continue;
    // errno is cleared for each picture, so openError records only that picture's import failure.
    errno = 0;
    results[i].outcome =
        importPicture(names[i].c_str(), options, imported.images[i], &results[i].report);
    results[i].openError = errno;
  }
  // reportImports gets all three results at once, so every failed picture is reported before the
  // command gives up.
  if (!reportImports(names, results, err)) return kExitFailed;

  const ImportedImage* pictures[3];
  // Each slot takes the copied stream when its picture was not named and the imported image
  // otherwise; editedHeader and the write both read these pointers.
  for (int i = 0; i < 3; ++i) pictures[i] = names[i].empty() ? &copies[i] : &imported.images[i];
  const EpisodeHeader header = editedHeader(contents.header, edit, pictures);
  // The picture sources and the palette, plus the input when writing elsewhere, are passed to the
  // writer as files it must never replace.
  FileIdentities untouchable = protectedFiles(names, palette.path);
  FileIdentity input;
  if (edit.output != edit.file && identifyFile(edit.file.c_str(), input)) {
    untouchable.push_back(input);
  }
  // errno is cleared so that episodeWriteReason sees only the write's own error.
  errno = 0;
  if (!writeEpisodeWithHeader(edit.output.c_str(), header, pictures, untouchable)) {
    err << "divovod: "
        << messageText(edit.output + ": " +
                       episodeWriteReason(edit.output, names, errno, palette.path))
        << "\n";
    return kExitFailed;
  }
  // The palette note applies only to imported pictures, so an edit of fields alone gets none.
  const std::string note = edit.anyPicture ? paletteNote(palette) : std::string();
  out << "divovod: " << messageText(editedText(edit.output, edit, contents, pictures, note))
      << "\n";
  // The manifest notice follows only a successful write, since it tells how to keep a change
  // already on disk.
  sayBuildingManifest(edit, out);
  return kExitDone;
}
