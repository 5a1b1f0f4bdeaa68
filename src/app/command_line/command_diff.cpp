// divovod diff: what differs between two episode files, field by field and picture by picture.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "command_options.h"
#include "diff_sheet.h"
#include "episode_diff.h"
#include "episode_reader.h"
#include "episode_report.h"
#include "file_identity.h"
#include "file_open.h"
#include "import_reasons.h"
#include "output_guard.h"
#include "picture_drawing.h"
#include "png_writer.h"
#include "preview.h"
#include "terminal_output.h"
#include "title_size.h"
#include "write_reasons.h"

namespace {

// Handed to parseCommand for --help. The exit statuses it names are runDiff's returns: kExitDone
// when the files hold the same episode, kExitFailed when they differ, and kExitUsage (or the
// status of the option checks) for everything else.
const char* const kDiffHelp =
    "usage: divovod diff [-v] [--json] [--title-size WxH] A B\n"
    "       divovod diff [--picture OUT.png [--force]] [--preview [--width N] [--graphics WAY]]\n"
    "                    [--palette FILE | --no-palette] A B\n"
    "\n"
    "A or B may be -, standard input.\n"
    "Says what differs between two episode files: each header field that differs (old -> new)\n"
    "and each picture that differs: its change of size, or how many pixels differ and the box\n"
    "they lie in. Files that hold the same episode print nothing. Pictures are compared by\n"
    "their pixels, so a picture stored with other compression is still the same.\n"
    "\n"
    "  -v, --verbose         every part, \"same\" for the parts that are the same\n"
    "  -j, --json            one JSON object instead of text\n"
    "      --title-size WxH  the title's size, for the box its changed pixels lie in (default:\n"
    "                        the episode or lowtitle size when its pixel count matches)\n"
    "      --picture OUT.png for each picture that differs, a PNG in the game's palette: the\n"
    "                        old picture, the new one, and the changes (the pixels the same in\n"
    "                        both dimmed, the others at full colour), side by side, named\n"
    "                        OUT-episode.png, OUT-title.png, OUT-lowtitle.png\n"
    "  -f, --force           with --picture: replace a file there that is not a PNG picture\n"
    "  -P, --preview         the same three panels drawn in the terminal after the report\n"
    "      --width N         columns to fit the preview in (default: the terminal's width)\n"
    "      --graphics WAY    as show's: auto, kitty, sixel, iterm or blocks\n"
    "      --palette FILE    the colours of the picture and the preview (default:\n"
    "                        DIVOVOD_PALETTE or the config file's, else a grey ramp)\n"
    "      --no-palette      a grey ramp, whatever DIVOVOD_PALETTE or the config says\n"
    "  -h, --help            this help\n"
    "\n"
    "Examples:\n"
    "  divovod diff caves-v1.z4k caves.z4k\n"
    "  divovod diff caves-v1.z4k caves.z4k --picture changes.png --palette game.pal\n"
    "\n"
    "Exit status: 0 the files hold the same episode, 1 they differ, 2 one cannot be read or is\n"
    "damaged, a picture could not be written, or a usage error.\n";

using Side = DiffSide;

// For example, 320 and 200 give "320x200".
std::string sizeText(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Opens (into `handle`) and checks one side; false after saying why it cannot be compared.
bool readSide(Side& side, FileHandle& handle, std::ostream& err) {
  // Cleared so that episodeInputProblem reads the error left by this open, not an older one.
  errno = 0;
  FileKind kind = FileKind::kMissing;
  // The handle owns the open file, and side.file is only a borrowed pointer to it. runDiff keeps
  // the handles alive while the pictures are inflated from side.file, long after the header has
  // been read.
  handle.reset(openEpisodeInput(side.name, kind));
  side.file = handle.get();
  if (!side.file) {
    err << "divovod: "
        << messageText(side.name + ": " + episodeInputProblem(side.name, errno, kind)) << "\n";
    return false;
  }
  side.contents = readEpisode(side.file);
  if (episodeIntact(side.contents)) return true;
  // Every problem found is said, not just the first, before the side is refused.
  for (const std::string& problem : episodeProblems(side.contents)) {
    err << "divovod: " << messageText(side.name + ": " + problem) << "\n";
  }
  return false;
}

// --picture and --preview: how the changed pictures are shown.
struct PictureRequest {
  // An empty value means no --picture; it is checked with empty() throughout this file.
  std::string out;  // --picture OUT, "" for none
  bool force = false;
  bool preview = false;
  std::int64_t columns = 0;  // --width; 0: the terminal's
  GraphicsRequest graphics = GraphicsRequest::kAuto;
  bool graphicsOnCommandLine = false;
  PaletteChoice palette;
  // The grey ramp stays unless a palette is chosen and loadPalette fills these colours.
  Palette colours = greyRamp();
};

// The options of the pictures; "" when they are right, else the usage error.
std::string pictureRequest(const ParsedOptions& parsed, PictureRequest& request) {
  // The checks run in order, and the first that fails is the usage error returned. Each one
  // refuses an option given without the option it needs.
  request.preview = has(parsed, "preview");
  if (has(parsed, "picture")) {
    request.out = value(parsed, "picture");
    // Catches --picture given with an empty value, which would otherwise read as no --picture at
    // all.
    if (request.out.empty()) return "--picture needs a file name";
  }
  request.force = has(parsed, "force");
  if (request.force && request.out.empty()) return "--force goes with --picture";
  if (has(parsed, "width") && !request.preview) return "--width goes with --preview";
  if (has(parsed, "graphics") && !request.preview) return "--graphics goes with --preview";
  // The palette options only affect drawn pictures, so without --picture or --preview they are
  // refused rather than silently ignored.
  for (const char* option : {"palette", "no-palette"}) {
    if (has(parsed, option) && request.out.empty() && !request.preview) {
      return std::string("--") + option + " goes with --picture or --preview";
    }
  }
  if (request.preview && has(parsed, "json")) {
    return "--preview draws pictures; it cannot go with --json";
  }
  // The --width check above has already run, so previewWidth only parses a value that comes with
  // --preview into columns.
  const std::string width = previewWidth(parsed, request.columns);
  if (!width.empty()) return width;
  std::string problem;
  const bool graphicsGiven = has(parsed, "graphics");
  // The graphics way is settled only for a preview. Otherwise request.graphics keeps kAuto.
  if (request.preview &&
      !graphicsRequest(graphicsGiven, graphicsGiven ? value(parsed, "graphics") : std::string(),
                       request.graphics, request.graphicsOnCommandLine, problem)) {
    return problem;
  }
  return std::string();
}

// OUT.png gives OUT-episode.png, OUT-title.png and OUT-lowtitle.png; a name without .png gets it.
std::string picturePath(const std::string& out, int picture) {
  // Only the copy in end is lowercased, so the stem keeps its case: "Changes.PNG" with picture 0
  // gives "Changes-episode.png". A name of exactly ".png" is not longer than 4, so it keeps its
  // ending and gives ".png-episode.png".
  std::string stem = out;
  if (stem.size() > 4) {
    std::string end = stem.substr(stem.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (end == ".png") stem.resize(stem.size() - 4);
  }
  return stem + "-" + kDiffPictureKeys[picture] + ".png";
}

// Both sides of one changed picture, inflated, with their sizes.
struct ChangedPicture {
  // 0 is the episode picture, 1 the title and 2 the lowtitle, as pictureSizes reads the header for
  // them.
  int index = 0;
  std::string path;    // where --picture writes it
  std::string whyNot;  // why it cannot be drawn ("" when it can)
  // These own the inflated pixels. Each sides[n].pixels points into them, and releaseBoth frees
  // them and nulls those pointers.
  PixelBlock pixels[2];
  SheetPicture sides[2];
};

// The sizes of both sides of a picture: the title's as guessed for each file.
std::string pictureSizes(const Side (&sides)[2], int i, std::int32_t givenWidth,
                         std::int32_t givenHeight, ChangedPicture& changed) {
  for (int side = 0; side < 2; ++side) {
    const EpisodeHeader& header = sides[side].contents.header;
    SheetPicture& picture = changed.sides[side];
    // The episode and lowtitle sizes are stored in the header. The title's is guessed for each
    // file on its own, so its two sides may differ.
    if (i == 0) {
      picture.width = header.episodeImageWidth;
      picture.height = header.episodeImageHeight;
    } else if (i == 2) {
      picture.width = header.lowtitleImageWidth;
      picture.height = header.lowtitleImageHeight;
    } else {
      const TitleSize size = guessTitleSize(sides[side].contents, givenWidth, givenHeight);
      if (!titleSizeKnown(size)) {
        return "the title's size is not stored in " + sides[side].name + ", and its " +
               std::to_string(sides[side].contents.pictures[1].pixelCount) +
               " pixels match neither stored size; give --title-size WxH";
      }
      picture.width = size.width;
      picture.height = size.height;
    }
  }
  // If the two sides laid together with the gap give a sheet of height 0, the picture is set aside
  // with this reason instead of being drawn.
  if (sheetSize(changed.sides[0], changed.sides[1], kSheetGap).height == 0) {
    return "the picture has no pixels to draw";
  }
  return std::string();
}

// The pictures that differ, each with why it cannot be drawn or, once inflated, its pixels.
std::vector<ChangedPicture> changedPictures(Side (&sides)[2], const PictureChange (&changes)[3],
                                            const PictureRequest& request, std::int32_t givenWidth,
                                            std::int32_t givenHeight) {
  std::vector<ChangedPicture> changed;
  // Only pictures that differ are listed. Their pixels are not inflated here but later, one
  // picture at a time, so that at most one picture's two sides are in memory at once.
  for (int i = 0; i < 3; ++i) {
    if (changes[i].same) continue;
    changed.emplace_back();
    ChangedPicture& picture = changed.back();
    picture.index = i;
    if (!request.out.empty()) picture.path = picturePath(request.out, i);
    // A reason here does not drop the picture: writeSheets and drawSheets turn it into a note, and
    // the JSON report just leaves out its picture_file.
    picture.whyNot = pictureSizes(sides, i, givenWidth, givenHeight, picture);
  }
  return changed;
}

bool inflateBoth(Side (&sides)[2], ChangedPicture& picture) {
  for (int side = 0; side < 2; ++side) {
    // Read again from the file that is still open from readSide. The first side that cannot be
    // inflated ends the attempt with false.
    picture.pixels[side] =
        inflatePicture(sides[side].file, sides[side].contents.pictures[picture.index]);
    if (!picture.pixels[side]) return false;
    picture.sides[side].pixels = picture.pixels[side].get();
  }
  return true;
}

void releaseBoth(ChangedPicture& picture) {
  for (int side = 0; side < 2; ++side) {
    // Called right after drawing, since the sheet no longer needs the pixels. The pointers are
    // cleared so that no SheetPicture is left pointing at freed memory, while width and height
    // stay for sheetSize.
    picture.pixels[side].reset();
    picture.sides[side].pixels = nullptr;
  }
}

// The files the pictures are never written over: A, B, the palette in use and the config file.
std::vector<RunInput> pictureInputs(const Side (&sides)[2], const PictureRequest& request) {
  std::vector<RunInput> inputs;
  for (const Side& side : sides) {
    // Standard input has no path that a picture could land on, so it is not listed.
    if (side.name != "-") inputs.push_back({side.name, "the episode file " + side.name});
  }
  if (request.palette.origin != PaletteOrigin::kNone) {
    inputs.push_back({request.palette.path, "the palette file (" + request.palette.path + ")"});
  }
  addConfigFile(inputs);
  return inputs;
}

// Every target is looked at before any is written; false after saying what stands in the way.
bool checkPictureTargets(const std::vector<RunInput>& inputs,
                         const std::vector<ChangedPicture>& changed, bool force,
                         std::ostream& err) {
  // Pictures with a reason not to draw them will not be written, so their paths are neither
  // clash-checked nor looked at.
  std::vector<RunOutput> outputs;
  for (const ChangedPicture& picture : changed) {
    if (picture.whyNot.empty()) outputs.push_back({picture.path, "--picture"});
  }
  std::vector<std::string> problems;
  OutputClash clash;
  // At most one clash between an input and an output is reported. It is found by comparing file
  // identities through fileKey.
  if (findOutputClash(inputs, outputs, clash, fileKey)) {
    problems.push_back(outputs[clash.output].path + ": " + clash.problem);
  }
  for (const RunOutput& output : outputs) {
    // With --force nothing is looked at, and any file at the target is replaced.
    const std::string kind = force ? std::string() : nonPngFileKind(output.path);
    if (!kind.empty()) {
      problems.push_back(output.path + ": is " + kind +
                         ", not a PNG picture: it is replaced only with --force");
    }
  }
  for (const std::string& problem : problems) {
    err << "divovod: " << messageText(problem) << "\n";
  }
  // Every problem is said before refusing, so a single run shows them all and nothing is written.
  if (!problems.empty()) err << "divovod: no picture written\n";
  return problems.empty();
}

std::string sheetSizeText(const ChangedPicture& picture) {
  const SheetPicture& a = picture.sides[0];
  const SheetPicture& b = picture.sides[1];
  const std::string older = sizeText(a.width, a.height);
  const std::string newer = sizeText(b.width, b.height);
  return older == newer ? older : older + " -> " + newer;
}

std::string tooLargeText(const ChangedPicture& picture, std::int32_t gap) {
  const SheetSize size = sheetSize(picture.sides[0], picture.sides[1], gap);
  return std::string(kDiffPictureNames[picture.index]) + ": its picture of " +
         std::to_string(size.width) + " x " + std::to_string(size.height) +
         " pixels is too large to draw (or memory ran out)";
}

// Writes each changed picture's sheet; the notes say what was written, and why not.
bool writeSheets(Side (&sides)[2], std::vector<ChangedPicture>& changed,
                 const PictureRequest& request, std::vector<std::string>& notes,
                 std::ostream& err) {
  const std::vector<RunInput> inputs = pictureInputs(sides, request);
  if (!checkPictureTargets(inputs, changed, request.force, err)) return false;
  // The identities of the inputs are handed to writePngFile with every write. Inputs that cannot
  // be identified are not among them.
  FileIdentities untouchable;
  for (const RunInput& input : inputs) {
    FileIdentity identity;
    if (identifyFile(input.path.c_str(), identity)) untouchable.push_back(identity);
  }
  const SheetColours colours = sheetColours(request.colours);
  bool wrote = false;
  for (ChangedPicture& picture : changed) {
    if (!picture.whyNot.empty()) {
      notes.push_back(std::string("no picture of the ") + kDiffPictureNames[picture.index] + ": " +
                      picture.whyNot);
      continue;
    }
    std::vector<unsigned char> sheet;
    // The first picture that cannot be read stops the rest with false, and sheets already written
    // are left in place.
    if (!inflateBoth(sides, picture)) {
      err << "divovod: " << kDiffPictureNames[picture.index] << ": " << kDiffUnreadable << "\n";
      return false;
    }
    const bool drawn = drawSheet(picture.sides[0], picture.sides[1], kSheetGap, colours, sheet);
    // The pixels are released before the failure is checked, since both paths are done with them.
    releaseBoth(picture);
    if (!drawn) {
      err << "divovod: " << messageText(tooLargeText(picture, kSheetGap)) << "\n";
      return false;
    }
    const SheetSize size = sheetSize(picture.sides[0], picture.sides[1], kSheetGap);
    // Cleared so that writeReason explains the error of this write.
    errno = 0;
    if (!writePngFile(picture.path.c_str(), static_cast<std::int32_t>(size.width),
                      static_cast<std::int32_t>(size.height), sheet.data(), request.colours,
                      untouchable)) {
      err << "divovod: " << messageText(picture.path + ": " + writeReason(picture.path, errno))
          << "\n";
      return false;
    }
    const std::string note = paletteNote(request.palette);
    notes.push_back("wrote " + picture.path + " (the " + kDiffPictureNames[picture.index] + ", " +
                    sheetSizeText(picture) + ": old, new, changes" +
                    (note.empty() ? "" : "; " + note) + ")");
    wrote = true;
  }
  // The grey-ramp note is given once for all the pictures, and only when at least one was written
  // and no palette was chosen.
  if (wrote && request.palette.origin == PaletteOrigin::kNone) {
    notes.push_back(
        "the pictures have a grey ramp for colours: the episode file stores no palette "
        "(--palette FILE gives the game's)");
  }
  return true;
}

// The gap that keeps the panels apart however the drawing thins the sheet: at least the step by
// which it keeps 1 pixel in so many, so a kept column of it always falls between two panels. A
// wider gap widens the sheet and may raise the step a little, so the two are settled together;
// the step grows far slower than the gap, and a few rounds settle it.
std::int32_t previewGap(const ChangedPicture& picture, const TerminalDrawing& drawing) {
  // A cap that keeps the cast to std::int32_t below in range. It also leaves room in the sheet's
  // width for two such gaps beside the panels.
  constexpr std::int64_t kWidestGap = std::numeric_limits<std::int32_t>::max() / 4;
  std::int64_t gap = 1;
  // A worked case: gap 1 gives a step of 3, so the gap becomes 3. The wider sheet still gives step
  // 3, and since 3 <= 3 the loop stops. After 8 rounds the last gap is used even if it has not
  // settled.
  for (int round = 0; round < 8; ++round) {
    const SheetSize size =
        sheetSize(picture.sides[0], picture.sides[1], static_cast<std::int32_t>(gap));
    const PictureFit fit = drawingFit(drawing, size.width, size.height);
    if (fit.step <= gap) break;
    gap = std::min(fit.step, kWidestGap);
  }
  return static_cast<std::int32_t>(gap);
}

// Draws each changed picture's three panels in the terminal, one picture at a time.
bool drawSheets(Side (&sides)[2], std::vector<ChangedPicture>& changed,
                const PictureRequest& request, std::ostream& out, std::ostream& err) {
  // Set up once for every picture, so each one is fitted to the same terminal width and way.
  const TerminalDrawing drawing =
      prepareDrawing(request.graphics, request.graphicsOnCommandLine, request.columns);
  const SheetColours colours = sheetColours(request.colours);
  for (ChangedPicture& picture : changed) {
    const char* name = kDiffPictureNames[picture.index];
    if (!picture.whyNot.empty()) {
      // A picture that cannot be drawn is said in the report's stream and skipped. That is not a
      // failure of the command.
      out << name << ": not drawn: " << messageText(picture.whyNot) << "\n";
      continue;
    }
    if (!inflateBoth(sides, picture)) {
      err << "divovod: " << name << ": " << kDiffUnreadable << "\n";
      return false;
    }
    // The gap is worked out for each picture, since the step depends on that picture's sheet size.
    const std::int32_t gap = previewGap(picture, drawing);
    std::vector<unsigned char> sheet;
    const bool drawn = drawSheet(picture.sides[0], picture.sides[1], gap, colours, sheet);
    releaseBoth(picture);
    if (!drawn) {
      err << "divovod: " << messageText(tooLargeText(picture, gap)) << "\n";
      return false;
    }
    const SheetSize size = sheetSize(picture.sides[0], picture.sides[1], gap);
    out << name << ": old, new, changes, " << sheetSizeText(picture)
        << drawingText(drawing, size.width, size.height) << "\n";
    drawPicture(drawing, sheet.data(), static_cast<std::int32_t>(size.width),
                static_cast<std::int32_t>(size.height), request.colours, out);
  }
  return true;
}

}  // namespace

int runDiff(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // Each rule is a long name, a short letter (0 for none) and whether the option takes a value.
  const std::vector<OptionRule> rules = {
      {"json", 'j', false},     {"verbose", 'v', false}, {"title-size", 0, true},
      {"picture", 0, true},     {"force", 'f', false},   {"preview", 'P', false},
      {"width", 0, true},       {"graphics", 0, true},   {"palette", 0, true},
      {"no-palette", 0, false}, {"help", 'h', false}};
  ParsedOptions parsed;
  const int parsing = parseCommand(arguments, rules, kDiffHelp, parsed, out, err);
  if (parsing != kGoOn) return parsing;
  if (parsed.positional.size() != 2) return usageError(err, "diff needs two episode files");
  // A single standard input cannot be read as both sides.
  if (parsed.positional[0] == "-" && parsed.positional[1] == "-") {
    return usageError(err, "only one of the two files can be standard input");
  }
  // -1 in both means that no --title-size was given.
  std::int32_t givenWidth = -1;
  std::int32_t givenHeight = -1;
  if (has(parsed, "title-size") &&
      !parseTitleSize(value(parsed, "title-size"), givenWidth, givenHeight)) {
    return usageError(err, "--title-size needs WIDTHxHEIGHT, for example 320x200, not '" +
                               value(parsed, "title-size") + "'");
  }
  PictureRequest request;
  const std::string problem = pictureRequest(parsed, request);
  if (!problem.empty()) return usageError(err, problem);
  // A palette is chosen and loaded only when something is drawn. Without drawing, pictureRequest
  // has already refused the palette options.
  const bool drawing = !request.out.empty() || request.preview;
  if (drawing) {
    const int choosing = choosePalette(parsed, nullptr, request.palette, err);
    if (choosing != kGoOn) return choosing;
    if (request.palette.origin != PaletteOrigin::kNone &&
        !loadPalette(request.palette, request.colours, err)) {
      return kExitUsage;
    }
  }
  Side sides[2];
  FileHandle handles[2];
  sides[0].name = parsed.positional[0];
  sides[1].name = parsed.positional[1];
  // The second file is opened only when the first can be read. Either failing ends the run with
  // kExitUsage before any comparison.
  if (!readSide(sides[0], handles[0], err) || !readSide(sides[1], handles[1], err)) {
    return kExitUsage;
  }
  // A size given for the title is held to each file's title, as show and extract hold it.
  const std::string mismatch = titleSizeMismatch(sides, givenWidth, givenHeight);
  if (!mismatch.empty()) {
    err << "divovod: " << messageText(mismatch) << "\n";
    return kExitUsage;
  }
  EpisodeDiff diff;
  if (!diffEpisodes(sides, givenWidth, givenHeight, diff, err)) return kExitUsage;
  const std::vector<FieldChange>& fields = diff.fields;
  // A reference to the diff's three picture changes, in the order episode, title, lowtitle.
  const PictureChange(&pictures)[3] = diff.pictures;
  const bool same = diff.same;
  std::vector<ChangedPicture> changed;
  std::vector<std::string> notes;
  if (drawing) {
    changed = changedPictures(sides, pictures, request, givenWidth, givenHeight);
    if (changed.empty()) {
      // With nothing to draw, the note says why: either nothing differs or only the header does.
      notes.push_back(std::string("no picture ") + (request.preview ? "drawn" : "written") + ": " +
                      (same ? "the files hold the same episode" : "only the header differs"));
    }
  }
  // Sheets are written before the report is printed, so a failed write returns kExitUsage with no
  // report on the standard output.
  if (!request.out.empty() && !writeSheets(sides, changed, request, notes, err)) {
    return kExitUsage;
  }
  if (has(parsed, "json")) {
    nlohmann::json report = {{"old", jsonText(sides[0].name)},
                             {"new", jsonText(sides[1].name)},
                             {"same", same},
                             {"header", nlohmann::json::object()},
                             {"pictures", nlohmann::json::array()}};
    for (const FieldChange& change : fields) {
      report["header"][change.key] = {{"old", change.before}, {"new", change.after}};
    }
    // All three pictures are pushed in order, so the array index below is the same as
    // picture.index.
    for (int i = 0; i < 3; ++i) report["pictures"].push_back(pictureJson(i, pictures[i]));
    for (const ChangedPicture& picture : changed) {
      if (picture.whyNot.empty()) {
        // Only pictures that were actually written get a picture_file entry.
        report["pictures"][picture.index]["picture_file"] = jsonText(picture.path);
      }
    }
    out << report.dump() << "\n";
    // The report is the standard output's one JSON value: what was written goes beside it.
    for (const std::string& note : notes) err << "divovod: " << messageText(note) << "\n";
  } else {
    // Notes follow the text report on the same stream. The preview is drawn after both.
    writeDiffText(diff, has(parsed, "verbose"), out);
    for (const std::string& note : notes) out << "divovod: " << messageText(note) << "\n";
    // A preview that fails to read or draw a picture turns the run into kExitUsage, even though
    // the report has already been printed.
    if (request.preview && !drawSheets(sides, changed, request, out, err)) return kExitUsage;
  }
  // The status depends only on whether the episodes differ. Pictures set aside with a reason do
  // not change it.
  return same ? kExitDone : kExitFailed;
}
