// divovod show: an episode file's header, whether every picture in it is whole, and on request
// the pictures themselves drawn in the terminal.
#include <cerrno>
#include <cstdint>

#include "bitmap_writer.h"
#include "command_options.h"
#include "episode_reader.h"
#include "episode_report.h"
#include "file_open.h"
#include "import_reasons.h"
#include "picture_drawing.h"
#include "title_size.h"

namespace {

// Printed by parseCommand for -h or --help. The exit statuses it gives are the ones runShow
// returns.
const char* const kShowHelp =
    "usage: divovod show [--json] FILE...\n"
    "       divovod show --preview [--palette FILE | --no-palette] [--width N]\n"
    "                    [--title-size WxH] [--graphics WAY] FILE...\n"
    "\n"
    "Prints the header of each episode file and checks every picture in it: the verdict is\n"
    "intact when every stream inflates completely to the pixels its size gives. A FILE of -\n"
    "is standard input; it and a pipe are read whole.\n"
    "\n"
    "  -j, --json            one JSON value instead of text: an object for one file, an array\n"
    "                        for several; a file that cannot be read is {\"file\", \"intact\":\n"
    "                        false, \"error\"}\n"
    "  -P, --preview         draw the pictures after the header, in true pixels when the\n"
    "                        terminal can (kitty graphics, sixel, iTerm2 images), at a whole\n"
    "                        scale that fits; else two pixels a character cell (24-bit colour\n"
    "                        when COLORTERM is truecolor or 24bit, else the 256-colour palette;\n"
    "                        two spaces a pixel outside a UTF-8 locale); not drawn when the\n"
    "                        output is not a terminal, unless --graphics names a way\n"
    "      --graphics WAY    auto (the default, or DIVOVOD_GRAPHICS), kitty, sixel, iterm or\n"
    "                        blocks\n"
    "      --palette FILE    the colours to draw with, from any palette file (default:\n"
    "                        DIVOVOD_PALETTE or the config file's, else a grey ramp)\n"
    "      --no-palette      a grey ramp, whatever DIVOVOD_PALETTE or the config says\n"
    "      --width N         columns to fit in (default: the terminal's width, else COLUMNS,\n"
    "                        else 80); a wider picture is drawn 1 pixel in 2, 3...\n"
    "      --title-size WxH  the title's size, which the file does not store (default: the\n"
    "                        episode or lowtitle size when its pixel count matches)\n"
    "  -h, --help            this help\n"
    "\n"
    "It writes nothing but to the standard output.\n"
    "\n"
    "Examples:\n"
    "  divovod show caves.z4k\n"
    "  divovod show --json *.z4k\n"
    "  divovod show --preview --palette game.bmp caves.z4k\n"
    "\n"
    "Exit status: 0 every file is whole, 1 one is missing or damaged, 2 a usage error.\n";

// The preview's options, gathered by previewRequest. columns stays 0 when --width is not given,
// and the title's size stays -1 by -1 when --title-size is not given.
struct PreviewRequest {
  bool wanted = false;
  PaletteChoice palette;
  std::int64_t columns = 0;
  std::int32_t titleWidth = -1;  // -1: not given
  std::int32_t titleHeight = -1;
  GraphicsRequest graphics = GraphicsRequest::kAuto;
  bool graphicsOnCommandLine = false;
};

// The preview's options; "" when they are right, else the usage error.
std::string previewRequest(const ParsedOptions& parsed, PreviewRequest& request) {
  // Each preview option given without --preview is a usage error. The first one found, in this
  // order, is the one named.
  request.wanted = has(parsed, "preview");
  for (const char* option : {"palette", "no-palette", "width", "title-size", "graphics"}) {
    if (has(parsed, option) && !request.wanted) {
      return std::string("--") + option + " goes with --preview";
    }
  }
  if (request.wanted && has(parsed, "json"))
    return "--preview draws pictures; it cannot go with --json";
  // previewWidth leaves columns at 0 when --width is absent and returns the range error otherwise.
  const std::string width = previewWidth(parsed, request.columns);
  if (!width.empty()) return width;
  // The error quotes the raw value as typed, since parseTitleSize may have left the fields partly
  // set.
  if (has(parsed, "title-size") &&
      !parseTitleSize(value(parsed, "title-size"), request.titleWidth, request.titleHeight)) {
    return "--title-size needs WIDTHxHEIGHT, for example 320x200, not '" +
           value(parsed, "title-size") + "'";
  }
  std::string problem;
  const bool graphicsGiven = has(parsed, "graphics");
  // graphicsRequest runs only with --preview; --graphics alone was already refused above.
  if (request.wanted &&
      !graphicsRequest(graphicsGiven, graphicsGiven ? value(parsed, "graphics") : std::string(),
                       request.graphics, request.graphicsOnCommandLine, problem)) {
    return problem;
  }
  return std::string();
}

// The text is padded with spaces, or cut, to 16 columns, so the values line up: "preview" is
// followed by 9 spaces.
std::string label(const char* text, const std::string& value) {
  std::string line = text;
  line.resize(16, ' ');
  return line + value + "\n";
}

// The title's size as guessed (title_size.h); false with the reason when it stays unknown.
bool titleSize(const PreviewRequest& request, const EpisodeContents& contents, std::int32_t& width,
               std::int32_t& height, std::string& why) {
  // width and height are set even when the size stays unknown, so the mismatch message can quote
  // the size that was given.
  const TitleSize size = guessTitleSize(contents, request.titleWidth, request.titleHeight);
  width = size.width;
  height = size.height;
  if (titleSizeKnown(size)) return true;
  // pictures[1] is the title; its pixel count is all the file gives about it.
  const std::int64_t count = contents.pictures[1].pixelCount;
  if (size.source == TitleSizeSource::kGivenMismatch) {
    // For example, --title-size 320x200 gives 64000 pixels against a title of 32000. The product
    // is taken in 64 bits so that a large given size cannot overflow.
    why = "--title-size " + std::to_string(width) + "x" + std::to_string(height) + " is " +
          std::to_string(std::int64_t{width} * height) + " pixels, but the title holds " +
          std::to_string(count);
  } else {
    why = "its size is not stored and its " + std::to_string(count) +
          " pixels match neither stored size; give --title-size WxH";
  }
  return false;
}

// One picture, read from the file a block at a time and drawn as it comes: only the kept pixels
// are held, whatever the picture's size.
bool drawStoredPicture(std::FILE* file, const PictureBlock& block, std::int32_t width,
                       std::int32_t height, const Palette& palette, const TerminalDrawing& drawing,
                       std::ostream& out) {
  // streamPicture hands over the pixels in pieces, and each piece is fed to the drawer straight
  // away. finishDrawing runs even when the stream falls short, so the drawing is always closed.
  PictureDrawer drawer = startDrawing(drawing, width, height, palette);
  const bool whole = streamPicture(file, block, [&](const unsigned char* pixels, std::size_t n) {
    feedDrawing(drawer, pixels, n, out);
  });
  finishDrawing(drawer, out);
  return whole;
}

void drawPictures(std::FILE* file, const EpisodeContents& contents, const Palette& palette,
                  const PreviewRequest& request, const TerminalDrawing& drawing,
                  std::ostream& out) {
  // The names follow the order of contents.pictures: episode, title, lowtitle.
  static const char* const kNames[3] = {"episode image", "title image", "lowtitle image"};
  const EpisodeHeader& header = contents.header;
  // The title's entries stay 0 until titleSize fills them.
  std::int32_t widths[3] = {header.episodeImageWidth, 0, header.lowtitleImageWidth};
  std::int32_t heights[3] = {header.episodeImageHeight, 0, header.lowtitleImageHeight};
  std::string titleWhy;
  const bool titleKnown = titleSize(request, contents, widths[1], heights[1], titleWhy);
  // A palette given on the command line is not named, since the user typed it. The grey ramp, and
  // a palette from anywhere else, are named so the colours can be explained.
  if (request.palette.origin == PaletteOrigin::kNone) {
    out << label("colours", "a grey ramp (the file stores no palette; --palette FILE gives one)");
  } else if (request.palette.origin != PaletteOrigin::kCommandLine) {
    out << label("colours",
                 request.palette.path + " (from " + paletteOriginText(request.palette) + ")");
  }
  for (int i = 0; i < 3; ++i) {
    const PictureBlock& block = contents.pictures[i];
    // A damaged picture, or a title with no known size, gets a line saying why and is skipped; the
    // other pictures are still drawn.
    if (block.problem != PictureProblem::kNone) {
      out << label("preview", std::string(kNames[i]) + " not drawn: it is damaged");
      continue;
    }
    if (i == 1 && !titleKnown) {
      out << label("preview", std::string(kNames[i]) + " not drawn: " + titleWhy);
      continue;
    }
    out << label("preview", std::string(kNames[i]) + ", " + std::to_string(widths[i]) + " x " +
                                std::to_string(heights[i]) +
                                drawingText(drawing, widths[i], heights[i]));
    // The header check found this block sound, so a stream that falls short means the file changed
    // after it was read.
    if (!drawStoredPicture(file, block, widths[i], heights[i], palette, drawing, out)) {
      out << label("preview", "the file changed while it was drawn");
    }
  }
}

}  // namespace

// The options are checked, and then each file is opened, read, judged and printed (text file by
// file, or one JSON value at the end), with pictures drawn on request. The status is 1 when any
// file fails to open or is not intact, even though every file is still tried.
int runShow(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const std::vector<OptionRule> rules = {{"json", 'j', false},  {"preview", 'P', false},
                                         {"palette", 0, true},  {"no-palette", 0, false},
                                         {"width", 0, true},    {"title-size", 0, true},
                                         {"graphics", 0, true}, {"help", 'h', false}};
  ParsedOptions parsed;
  const int parsing = parseCommand(arguments, rules, kShowHelp, parsed, out, err);
  if (parsing != kGoOn) return parsing;
  // A file is needed even for --preview.
  if (parsed.positional.empty()) return usageError(err, "show needs at least one file");
  PreviewRequest preview;
  const std::string problem = previewRequest(parsed, preview);
  if (!problem.empty()) return usageError(err, problem);
  // The grey ramp is used unless --preview chose a palette.
  Palette palette = greyRamp();
  if (preview.wanted) {
    // recipe is null: show reads no manifest.
    const int choosing = choosePalette(parsed, nullptr, preview.palette, err);
    if (choosing != kGoOn) return choosing;
    if (preview.palette.origin != PaletteOrigin::kNone &&
        !loadPalette(preview.palette, palette, err)) {
      return kExitFailed;
    }
  }
  // Decided once for every picture of every file: the terminal is asked at most once.
  TerminalDrawing drawing;
  if (preview.wanted) {
    drawing = prepareDrawing(preview.graphics, preview.graphicsOnCommandLine, preview.columns);
  }
  const bool json = has(parsed, "json");
  const std::size_t count = parsed.positional.size();
  // Reports are small (the pictures are only counted), so all of them can wait for the one JSON
  // value; text goes out file by file.
  std::vector<EpisodeContents> contents(count);
  // shown[i].contents points into contents. contents is sized once, before the loop, so these
  // pointers stay valid.
  std::vector<ShownFile> shown(count);
  int status = kExitDone;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = parsed.positional[i];
    shown[i].name = name;
    // errno is cleared so that episodeInputProblem sees the error left by openEpisodeInput alone.
    errno = 0;
    FileKind kind = FileKind::kMissing;
    FileHandle file(openEpisodeInput(name, kind));
    if (!file) {
      shown[i].error = episodeInputProblem(name, errno, kind);
      err << "divovod: " << messageText(name + ": " + shown[i].error) << "\n";
      // The error is recorded in shown for the JSON output, and the loop goes on to the next file.
      status = kExitFailed;
      continue;
    }
    contents[i] = readEpisode(file.get());
    shown[i].contents = &contents[i];
    // A damaged file fails the run too, but it is still printed.
    if (!episodeIntact(contents[i])) status = kExitFailed;
    if (json) continue;
    // A blank line comes between the reports of consecutive files.
    if (i > 0) out << "\n";
    out << showAsText(name, contents[i]);
    // A header that is not sane leaves no size to draw by.
    if (preview.wanted && contents[i].headerRead &&
        contents[i].headerProblem == HeaderProblem::kNone) {
      drawPictures(file.get(), contents[i], palette, preview, drawing, out);
    }
    // The output is flushed per file, so each report appears before the next file is read.
    out << std::flush;
  }
  // One JSON value for all files: an object for one, an array for several, as the help says.
  if (json) out << showAsJson(shown);
  return status;
}
