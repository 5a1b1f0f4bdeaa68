// divovod palette: a palette file's colours, listed or drawn, or written out in another form
// for a paint program.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "command_options.h"
#include "episode_report.h"
#include "file_open.h"
#include "import_reasons.h"
#include "output_guard.h"
#include "palette_writer.h"
#include "picture_drawing.h"
#include "write_reasons.h"

namespace {

// Printed by parseCommand for -h or --help. The forms and extensions it lists are the ones
// kOutputForms holds, and the exit statuses are the ones runPalette returns.
const char* const kPaletteHelp =
    "usage: divovod palette FILE [--preview [--width N] [--graphics WAY]]\n"
    "       divovod palette FILE --output OUT [--format FORM] [--force]\n"
    "\n"
    "Reads a palette file of any form (found from its content) and prints its colours, one a\n"
    "line: the index and the colour as #rrggbb. With --output, writes the same colours, in\n"
    "the same order, in the form OUT's extension names, for a paint program or a palette\n"
    "site: .pal JASC-PAL, .gpl GIMP, .act Photoshop colour table, .hex RRGGBB lines, .ase\n"
    "Adobe Swatch Exchange, .txt paint.net, .png an indexed PNG strip (one pixel a colour).\n"
    "Reading the file written gives back exactly the same colours.\n"
    "\n"
    "Palettes read: JASC-PAL, GIMP .gpl, paint.net .txt, .hex, .ase (RGB swatches), .act (768\n"
    "or 772 bytes), RIFF, raw 768 bytes of 6-bit VGA values, an indexed bitmap or PNG (its\n"
    "palette), and a true-colour bitmap or PNG (8 or 16 bits) of at most 256 colours laid out\n"
    "as a strip or grid, one colour a pixel or a square block of pixels, taken row by row.\n"
    "\n"
    "  -o, --output OUT   write the palette to OUT\n"
    "      --format FORM  the form to write, whatever OUT's extension: jasc, gimp, act, hex,\n"
    "                     ase, paint.net, riff or png\n"
    "  -f, --force        replace an existing OUT that is not a palette of that form\n"
    "  -P, --preview      draw the colours in the terminal, 16 a row, instead of listing them\n"
    "      --width N      columns to fit the preview in (default: the terminal's width, else\n"
    "                     COLUMNS, else 80)\n"
    "      --graphics WAY as show's: auto, kitty, sixel, iterm or blocks\n"
    "  -h, --help         this help\n"
    "\n"
    "OUT is never the palette read or the config file, by any name or link; an existing OUT\n"
    "that is a palette of the form written is replaced, any other file only with --force.\n"
    "\n"
    "Examples:\n"
    "  divovod palette game.pal\n"
    "  divovod palette game.pal -o game.gpl\n"
    "  divovod palette site-strip.png -o game.pal\n"
    "\n"
    "Exit status: 0 done, 1 the palette cannot be read or OUT cannot be written, 2 a usage\n"
    "error.\n";

// One form the palette can be written in: the word --format takes, and the extension that picks it
// when --format is not given.
struct OutputForm {
  const char* name;       // for --format
  const char* extension;  // "" for none
  PaletteForm form;
};

// chooseOutputForm takes the first entry that matches. RIFF has no extension, so only --format
// riff reaches it; a name ending in .pal is always written as JASC-PAL unless --format says
// otherwise.
const OutputForm kOutputForms[] = {
    {"jasc", ".pal", PaletteForm::kJasc},       {"gimp", ".gpl", PaletteForm::kGimp},
    {"act", ".act", PaletteForm::kColourTable}, {"hex", ".hex", PaletteForm::kHex},
    {"ase", ".ase", PaletteForm::kAse},         {"paint.net", ".txt", PaletteForm::kPaintNet},
    {"riff", "", PaletteForm::kRiff},           {"png", ".png", PaletteForm::kPng},
};

// The cast to unsigned char is needed because std::tolower of a negative char other than EOF is
// undefined.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The form --format names, else the one OUT's extension names; "" when found, else why not.
std::string chooseOutputForm(const ParsedOptions& parsed, const std::string& output,
                             PaletteForm& form) {
  // With --format, the word must equal a form's name after lowering, so "GIMP" gives kGimp.
  // Without it, the lowered OUT must end in an extension and be longer than it: "Game.GPL" gives
  // kGimp, while a file named just ".gpl" matches nothing.
  const bool named = has(parsed, "format");
  const std::string wanted = named ? lowerCase(value(parsed, "format")) : std::string();
  const std::string name = lowerCase(output);
  for (const OutputForm& candidate : kOutputForms) {
    const std::string extension = candidate.extension;
    const bool matches =
        named ? wanted == candidate.name
              : !extension.empty() && name.size() > extension.size() &&
                    name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    if (matches) {
      form = candidate.form;
      return std::string();
    }
  }
  // The same list of forms ends both messages. The --format message quotes the lowered word, not
  // the one typed.
  const char* const forms = "jasc, gimp, act, hex, ase, paint.net, riff or png";
  if (named) return "--format needs one of " + std::string(forms) + ", not '" + wanted + "'";
  return "the form to write cannot be told from the name " + output +
         " (.pal, .gpl, .act, .hex, .ase, .txt, .png); give --format, one of " + forms;
}

// The output's file name without its folder and extension: the name a GIMP palette carries.
std::string stemOf(const std::string& path) {
  // Both separators are looked for, so a path written with backslashes gives its last part too.
  const std::size_t slash = path.find_last_of("/\\");
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = stem.rfind('.');
  // A dot at position 0 is kept, so ".gpl" stays whole while "a.b.gpl" becomes "a.b".
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  // The stem is written into the palette, so a newline or any other control byte becomes a space
  // and the name stays on one line.
  for (char& c : stem) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return stem;
}

// Why OUT may not be written: it is the palette read or the config file; or, without --force,
// an existing file that is not a palette of the form to write. "" when it may.
std::string outputProblem(const std::string& input, const std::string& output, PaletteForm form,
                          bool force) {
  // OUT is checked against the palette read and the config file through fileKey, which the help
  // describes as covering any name or link.
  std::vector<RunInput> inputs = {{input, "the palette read (" + input + ")"}};
  addConfigFile(inputs);
  OutputClash clash;
  if (findOutputClash(inputs, {{output, "--output"}}, clash, fileKey)) return clash.problem;
  // With --force, and for a path that is missing or is not a regular file, the decision is left to
  // the writer.
  if (force || fileKindOf(output.c_str()) != FileKind::kRegular) return std::string();
  FileHandle existing(openForReading(output.c_str()));
  // An existing file that cannot be opened, or that is empty, holds nothing to lose, so it may be
  // replaced without --force.
  if (!existing || fileSize(existing.get()) == 0) return std::string();  // nothing to lose
  Palette palette;
  // Only a palette already in the requested form is replaced silently. For example, when writing
  // kJasc, an OUT that reads as kGimp gives "is <gimp text>, not <jasc text>", and a file that
  // reads as no palette at all gives "is not <jasc text>".
  const PaletteOutcome there = readOpenedPalette(existing.get(), palette);
  if (there.ok() && there.form == form) return std::string();
  const std::string wanted = paletteFormText(form);
  const std::string kind =
      there.ok() ? "is " + paletteFormText(there.form) + ", not " + wanted : "is not " + wanted;
  return kind + ": it is replaced only with --force; nothing written";
}

// Two pixels high: one terminal line of half blocks holds a swatch.
constexpr int kSwatchHeight = 2;

// `count` colours from `first` as one row of swatches, each four pixels wide and two high (one
// line of half blocks).
std::vector<unsigned char> swatchRow(int first, int count, std::int32_t& width) {
  // Each pixel is laid out row by row. Its column is i % width, and its colour is first plus
  // column / 4. For first 16 and count 16, the width is 64, and pixel 70 is in column 6, giving
  // colour 17. Both rows are the same.
  constexpr int kSwatchWidth = 4;
  width = count * kSwatchWidth;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * kSwatchHeight);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<unsigned char>(first + static_cast<int>(i % width) / kSwatchWidth);
  }
  return pixels;
}

// The colours 16 a row, each row drawn as show draws a picture; a last row of fewer is as short
// as they are.
void drawSwatches(const Palette& palette, const TerminalDrawing& drawing, std::ostream& out) {
  constexpr int kAcross = 16;
  // When nothing can be drawn, the output is a single line: the colour count and drawingText's
  // note for a full row, 64 by 2 pixels.
  if (drawing.choice.protocol == GraphicsProtocol::kNone) {
    out << "palette: " << palette.colourCount << " colours"
        << drawingText(drawing, kAcross * 4, kSwatchHeight) << "\n";
    return;
  }
  // The colours go 16 to a row. With 20 colours, the rows hold 16 and then 4; the last row is as
  // narrow as its colours.
  for (int first = 0; first < palette.colourCount; first += kAcross) {
    std::int32_t width = 0;
    const std::vector<unsigned char> row =
        swatchRow(first, std::min(kAcross, palette.colourCount - first), width);
    drawPicture(drawing, row.data(), width, kSwatchHeight, palette, out);
  }
}

void listColours(const Palette& palette, std::ostream& out) {
  // The lines are gathered into one string and written at once. line[32] holds "255 #rrggbb\n"
  // with room to spare.
  std::string lines;
  char line[32];
  for (int i = 0; i < palette.colourCount; ++i) {
    // The entries are stored blue first, so they are printed reversed. Index 5 holding {0x10,
    // 0x20, 0x30} prints "5 #302010".
    const unsigned char* entry = palette.entries[i];  // blue, green, red
    std::snprintf(line, sizeof line, "%d #%02x%02x%02x\n", i, entry[2], entry[1], entry[0]);
    lines += line;
  }
  out << lines;
}

// Writes the palette read from `input` to --output in `form`, the guard passed.
int writeOut(const std::string& input, PaletteForm form, const ParsedOptions& parsed,
             std::ostream& out, std::ostream& err) {
  // The check runs before the palette is read, so a refused OUT is reported without reading the
  // input.
  const std::string& output = value(parsed, "output");
  // Said before the palette is read.
  const std::string problem = outputProblem(input, output, form, has(parsed, "force"));
  if (!problem.empty()) {
    err << "divovod: " << messageText(output + ": " + problem) << "\n";
    return kExitFailed;
  }
  Palette palette;
  if (!loadPalette({PaletteOrigin::kCommandLine, input, {}}, palette, err)) return kExitFailed;
  // The identities of the input and the config file go to the writer as well. It can then refuse
  // them when it opens OUT, beyond the name check above. A config path that is empty or cannot be
  // identified is skipped.
  FileIdentities untouchable;
  FileIdentity identity;
  if (identifyFile(input.c_str(), identity)) untouchable.push_back(identity);
  const std::string config = configFilePath();
  if (!config.empty() && identifyFile(config.c_str(), identity)) untouchable.push_back(identity);
  // errno is cleared so that writeReason sees the writer's error, not one left over from the
  // reading above.
  errno = 0;
  if (!writePaletteFile(output.c_str(), palette, form, stemOf(output), untouchable)) {
    const int writeError = errno;
    err << "divovod: " << messageText(output + ": " + writeReason(output, writeError)) << "\n";
    return kExitFailed;
  }
  // "colour" is used for a count of 1. PNG is described as a strip rather than by its form's text.
  out << messageText(output) << ": " << palette.colourCount
      << (palette.colourCount == 1 ? " colour" : " colours") << " written as "
      << (form == PaletteForm::kPng ? "an indexed PNG strip" : paletteFormText(form)) << "\n";
  return kExitDone;
}

// What is wrong with the options as given together; "" when nothing is.
std::string optionsProblem(const ParsedOptions& parsed) {
  // Any other count of positional arguments, including none, is a usage error.
  if (parsed.positional.size() != 1) return "palette needs exactly one palette file";
  const bool writing = has(parsed, "output");
  // "--output=" parses as given but empty.
  if (writing && value(parsed, "output").empty()) return "--output needs a file name";
  // --format and --force mean something only when writing.
  for (const char* option : {"format", "force"}) {
    if (has(parsed, option) && !writing) return std::string("--") + option + " goes with --output";
  }
  if (writing && has(parsed, "preview")) {
    return "--preview draws the palette; it cannot go with --output";
  }
  if (has(parsed, "graphics") && !has(parsed, "preview")) return "--graphics goes with --preview";
  // --width is checked only with --preview, and previewWidth checks its range. The columns found
  // here are thrown away; runPalette reads them again.
  if (!has(parsed, "width")) return std::string();
  if (!has(parsed, "preview")) return "--width goes with --preview";
  std::int64_t columns = 0;
  return previewWidth(parsed, columns);
}

}  // namespace

// The options are checked first. Then either OUT is written, or the palette is read and listed, or
// it is drawn with --preview. The exit status is 2 for a usage error, 1 for a palette that cannot
// be read or an OUT that cannot be written, else 0.
int runPalette(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const std::vector<OptionRule> rules = {{"output", 'o', true}, {"format", 0, true},
                                         {"force", 'f', false}, {"preview", 'P', false},
                                         {"width", 0, true},    {"graphics", 0, true},
                                         {"help", 'h', false}};
  ParsedOptions parsed;
  // parseCommand answers help, version and parsing errors itself; any status other than kGoOn ends
  // the command with that status.
  const int parsing = parseCommand(arguments, rules, kPaletteHelp, parsed, out, err);
  if (parsing != kGoOn) return parsing;
  const std::string problem = optionsProblem(parsed);
  if (!problem.empty()) return usageError(err, problem);
  const std::string& input = parsed.positional[0];
  if (has(parsed, "output")) {
    PaletteForm form = PaletteForm::kUnknown;
    // The form is chosen before any file is touched, so a bad --format or extension is a usage
    // error (2), not a failure (1).
    const std::string formProblem = chooseOutputForm(parsed, value(parsed, "output"), form);
    if (!formProblem.empty()) return usageError(err, formProblem);
    return writeOut(input, form, parsed, out, err);
  }
  Palette palette;
  // The origin kCommandLine keeps loadPalette's messages from naming where the choice came from.
  if (!loadPalette({PaletteOrigin::kCommandLine, input, {}}, palette, err)) return kExitFailed;
  if (has(parsed, "preview")) {
    GraphicsRequest graphics = GraphicsRequest::kAuto;
    bool onCommandLine = false;
    std::string graphicsProblem;
    // graphicsRequest gets the word only when --graphics was given. A word it does not take
    // becomes a usage error.
    const bool given = has(parsed, "graphics");
    if (!graphicsRequest(given, given ? value(parsed, "graphics") : std::string(), graphics,
                         onCommandLine, graphicsProblem)) {
      return usageError(err, graphicsProblem);
    }
    std::int64_t columns = 0;
    // The result is ignored because optionsProblem already ran previewWidth on these same options
    // and returned any error.
    previewWidth(parsed, columns);  // checked with the other options
    drawSwatches(palette, prepareDrawing(graphics, onCommandLine, columns), out);
  } else {
    listColours(palette, out);
  }
  return kExitDone;
}
