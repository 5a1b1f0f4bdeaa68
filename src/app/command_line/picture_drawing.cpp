/*
 * Readies and performs the drawing of indexed-colour pictures in the terminal. prepareDrawing runs
 * once: it reads the window's size, gathers the environment and, when worth it, the terminal's
 * answers, lets chooseGraphics pick the way, and works out the columns, the cell size and the room
 * in pixels. A picture then goes through startDrawing, then feedDrawing as often as its pixels
 * come in, then finishDrawing. The PictureDrawer keeps pointers to the TerminalDrawing and the
 * Palette, so both must outlive it. Half blocks are written as their text builds up, while pixel
 * ways keep 1 pixel in fit.step each way and write all their escape bytes at the end; drawPicture
 * runs the three steps over a whole picture.
 */
#include "picture_drawing.h"

#include <algorithm>
#include <iostream>

#include "numbers.h"
#include "terminal_output.h"
#include "terminal_query.h"
#include "user_environment.h"

namespace {

// The ways that draw true pixels and are fitted by fitPicture; any other way but kNone is drawn in
// half blocks.
bool pixelProtocol(GraphicsProtocol protocol) {
  return protocol == GraphicsProtocol::kSixel || protocol == GraphicsProtocol::kKitty ||
         protocol == GraphicsProtocol::kIterm;
}

std::string variableText(const char* name) {
  std::string text;
  environmentText(name, text);
  return text;
}

// Columns are taken in order from the given width, the window's, a positive COLUMNS, then 80; a
// COLUMNS of "0" or "wide" falls through to 80.
std::int64_t textColumns(std::int64_t given, const TerminalWindow& window) {
  if (given > 0) return given;
  if (window.columns > 0) return window.columns;
  std::int32_t number = 0;
  const std::string columns = variableText("COLUMNS");
  if (!columns.empty() && parseInt32(columns, number) && number > 0) return number;
  return 80;
}

bool passthroughOn(const std::string& value) {
  return value == "1" || value == "on" || value == "all";
}

// The terminal's cell in pixels: from its window's size, else from its answer, else VT340's
// 10 x 20 (which Windows Terminal's sixels take too).
void cellSize(const TerminalWindow& window, const TerminalAnswers& answers,
              TerminalDrawing& drawing) {
  // All four values are needed for the divisions. A 1600 x 800 window of 160 x 40 cells gives 10 x
  // 20. std::max keeps a window narrower in pixels than in columns from giving a zero cell, which
  // linesFor would divide by. With neither source, the struct's 10 x 20 stays.
  if (window.pixelWidth > 0 && window.pixelHeight > 0 && window.columns > 0 && window.rows > 0) {
    drawing.cellWidth = std::max(1, window.pixelWidth / window.columns);
    drawing.cellHeight = std::max(1, window.pixelHeight / window.rows);
  } else if (answers.cellWidth > 0 && answers.cellHeight > 0) {
    drawing.cellWidth = answers.cellWidth;
    drawing.cellHeight = answers.cellHeight;
  }
}

// Text lines a picture `pixels` high takes.
std::int64_t linesFor(const TerminalDrawing& drawing, std::int64_t pixels) {
  // Rounded up: 45 pixels in 20-pixel cells take (45 + 19) / 20 = 3 lines.
  return (pixels + drawing.cellHeight - 1) / drawing.cellHeight;
}

}  // namespace

bool graphicsRequest(bool given, const std::string& word, GraphicsRequest& request,
                     bool& onCommandLine, std::string& problem) {
  onCommandLine = given;
  request = GraphicsRequest::kAuto;
  if (given) {
    if (parseGraphicsRequest(word, request)) return true;
    problem = "--graphics needs auto, kitty, sixel, iterm or blocks, not '" + word + "'";
    return false;
  }
  // The variable is read only when --graphics was not given; unset or empty, it leaves kAuto.
  const std::string variable = variableText("DIVOVOD_GRAPHICS");
  if (variable.empty() || parseGraphicsRequest(variable, request)) return true;
  problem = "DIVOVOD_GRAPHICS needs auto, kitty, sixel, iterm or blocks, not '" + variable + "'";
  return false;
}

namespace {

// The environment, and what the terminal answers when it is worth asking and can be asked.
GraphicsFacts gatherFacts(GraphicsRequest request, bool onCommandLine,
                          const TerminalWindow& window) {
  GraphicsFacts facts;
  facts.request = request;
  facts.requestOnCommandLine = onCommandLine;
  for (const char* const* name = graphicsVariables(); *name != nullptr; ++name) {
    std::string value;
    if (environmentText(*name, value)) facts.environment[*name] = value;
  }
  facts.outputIsTerminal = outputIsTerminal();
  // By hand, the terminal is asked only for its cell's size, when its window does not say.
  const bool pixelsUnknown = window.pixelWidth <= 0 || window.pixelHeight <= 0;
  // Auto always asks, since choosing the way needs the answers. Blocks never asks. A named pixel
  // way asks only to learn the cell size that the window leaves unknown.
  const bool worthAsking =
      request == GraphicsRequest::kAuto || (request != GraphicsRequest::kBlocks && pixelsUnknown);
  const auto term = facts.environment.find("TERM");
  const bool dumb = term != facts.environment.end() && term->second == "dumb";
  if (facts.outputIsTerminal && !dumb && worthAsking && terminalCanBeAsked()) {
    std::cout.flush();  // what was written goes out before the questions
    facts.asked = true;
    facts.answers =
        readTerminalAnswers(askTerminal(graphicsQuestions(), kTerminalAnswerWait).bytes);
  }
  // Under auto inside tmux, when the terminal did not answer sixel, tmux's allow-passthrough
  // option is read; 1, on and all count as on.
  if (request == GraphicsRequest::kAuto && facts.outputIsTerminal &&
      insideTmux(facts.environment) && !facts.answers.sixel) {
    facts.tmuxPassthrough = passthroughOn(tmuxOption("allow-passthrough", kTerminalAnswerWait));
  }
  return facts;
}

}  // namespace

TerminalDrawing prepareDrawing(GraphicsRequest request, bool onCommandLine, std::int64_t columns) {
  const TerminalWindow window = terminalWindow();
  const GraphicsFacts facts = gatherFacts(request, onCommandLine, window);
  TerminalDrawing drawing;
  drawing.choice = chooseGraphics(facts);
  drawing.outputIsTerminal = facts.outputIsTerminal;
  drawing.blockStyle.trueColour =
      variableText("COLORTERM") == "truecolor" || variableText("COLORTERM") == "24bit";
  drawing.blockStyle.halfBlocks = outputTakesUtf8();
  drawing.columns = textColumns(columns, window);
  cellSize(window, facts.answers, drawing);
  // 80 columns of 10-pixel cells give 800 pixels.
  drawing.roomWidth = drawing.columns * drawing.cellWidth;
  // A line is left for the cursor below, so nothing of the picture scrolls out of sight.
  if (facts.outputIsTerminal && window.rows > 1) {
    // 40 rows of 20 pixels give 39 x 20 = 780. Otherwise roomHeight stays 0, meaning no limit.
    drawing.roomHeight = (window.rows - 1) * drawing.cellHeight;
  }
  return drawing;
}

PictureFit drawingFit(const TerminalDrawing& drawing, std::int64_t width, std::int64_t height) {
  // Pixel ways are fitted to the room, grown by fit.times or thinned by fit.step. Half blocks only
  // thin by previewStep to fit the columns, with times left at its default.
  if (pixelProtocol(drawing.choice.protocol)) {
    return fitPicture(width, height, drawing.roomWidth, drawing.roomHeight);
  }
  PictureFit fit;
  fit.step = previewStep(width, drawing.columns, drawing.blockStyle.halfBlocks);
  return fit;
}

std::string drawingText(const TerminalDrawing& drawing, std::int64_t width, std::int64_t height) {
  const GraphicsProtocol protocol = drawing.choice.protocol;
  if (protocol == GraphicsProtocol::kNone) {
    return drawing.outputIsTerminal
               ? ", not drawn: the terminal draws nothing (TERM=dumb; --graphics names a way)"
               : ", not drawn: the output is not a terminal (--graphics blocks draws it anyway)";
  }
  const PictureFit fit = drawingFit(drawing, width, height);
  std::string text;
  if (pixelProtocol(protocol)) {
    text = std::string(", drawn in ") + graphicsProtocolName(protocol);
    if (drawing.choice.throughTmux) text += " through tmux";
    if (fit.times > 1) text += " at " + std::to_string(fit.times) + " times its size";
  }
  // For half blocks this text stands alone, as ", drawn 1 pixel in 2 each way"; for a pixel way it
  // follows that way's text.
  if (fit.step > 1) {
    text += (text.empty() ? ", drawn 1 pixel in " : ", 1 pixel in ") + std::to_string(fit.step) +
            " each way";
  }
  return text;
}

std::string pictureBytes(const TerminalDrawing& drawing, const unsigned char* pixels,
                         std::int32_t width, std::int32_t height, const Palette& palette,
                         int times) {
  const bool tmux = drawing.choice.throughTmux;
  std::string bytes;
  switch (drawing.choice.protocol) {
    case GraphicsProtocol::kSixel:
      bytes = sixelPicture(pixels, width, height, palette, times);
      break;
    case GraphicsProtocol::kKitty:
      bytes = kittyPicture(pixels, width, height, palette, times, !tmux);
      break;
    case GraphicsProtocol::kIterm:
      bytes = itermPicture(pixels, width, height, palette, times);
      break;
    default:
      // Half blocks and kNone have no escape bytes here.
      return std::string();
  }
  if (bytes.empty()) return bytes;
  // Without tmux, a line feed ends the picture so that what follows starts below it.
  if (!tmux) return bytes + "\n";
  // tmux cannot know the picture's size: room is made with line feeds first, the picture drawn
  // at the top of it, and the cursor put below it by hand.
  const std::int64_t lines = linesFor(drawing, std::int64_t{height} * times);
  const std::string count = std::to_string(lines);
  return std::string(static_cast<std::size_t>(lines), '\n') + "\x1b[" + count + "A" +
         tmuxPassthrough(bytes) + "\x1b[" + count + "B\r";
}

PictureDrawer startDrawing(const TerminalDrawing& drawing, std::int64_t width, std::int64_t height,
                           const Palette& palette) {
  PictureDrawer drawer;
  drawer.drawing = &drawing;
  drawer.palette = &palette;
  drawer.width = width;
  drawer.height = height;
  drawer.fit = drawingFit(drawing, width, height);
  if (pixelProtocol(drawing.choice.protocol)) {
    // Room for exactly the pixels feedDrawing keeps, so kept does not grow in steps.
    drawer.kept.reserve(static_cast<std::size_t>(keptLength(width, drawer.fit.step) *
                                                 keptLength(height, drawer.fit.step)));
  } else {
    drawer.blocks = startPreview(width, height, drawing.columns, palette, drawing.blockStyle);
  }
  return drawer;
}

void feedDrawing(PictureDrawer& drawer, const unsigned char* pixels, std::size_t count,
                 std::ostream& out) {
  const GraphicsProtocol protocol = drawer.drawing->choice.protocol;
  // This also keeps the divisions by width below from dividing by zero.
  if (protocol == GraphicsProtocol::kNone || drawer.width <= 0) return;
  if (!pixelProtocol(protocol)) {
    feedPreview(drawer.blocks, pixels, count, drawer.lines);
    // Text is written every 64 KiB, so a tall picture's lines are not all held at once.
    if (drawer.lines.size() >= 64 * 1024) {
      writeColouredText(out, drawer.lines);
      drawer.lines.clear();
    }
    return;
  }
  const std::int64_t step = drawer.fit.step;
  // drawer.pixel counts across calls, so blocks may split rows anywhere. With width 5 and step 2,
  // pixel 12 is row 2, column 2 and is kept; pixel 7, in row 1, is not.
  for (std::size_t i = 0; i < count; ++i, ++drawer.pixel) {
    if ((drawer.pixel / drawer.width) % step == 0 && (drawer.pixel % drawer.width) % step == 0) {
      drawer.kept.push_back(pixels[i]);
    }
  }
}

void finishDrawing(PictureDrawer& drawer, std::ostream& out) {
  const GraphicsProtocol protocol = drawer.drawing->choice.protocol;
  if (protocol == GraphicsProtocol::kNone) return;
  if (!pixelProtocol(protocol)) {
    finishPreview(drawer.blocks, drawer.lines);
    writeColouredText(out, drawer.lines);
    drawer.lines.clear();
    return;
  }
  const std::int64_t width = keptLength(drawer.width, drawer.fit.step);
  const std::int64_t height = keptLength(drawer.height, drawer.fit.step);
  // A picture cut short (its file changed) is drawn as far as it came, in whole rows.
  const std::int64_t rows =
      width > 0
          ? std::min<std::int64_t>(height, static_cast<std::int64_t>(drawer.kept.size()) / width)
          : 0;
  // 23 kept pixels 5 wide give 4 rows, and the last 3 pixels are dropped; with no whole row,
  // nothing is written.
  if (rows <= 0) return;
  writeColouredText(
      out, pictureBytes(*drawer.drawing, drawer.kept.data(), static_cast<std::int32_t>(width),
                        static_cast<std::int32_t>(rows), *drawer.palette,
                        static_cast<int>(drawer.fit.times)));
  // The picture goes out at once rather than waiting in the stream's buffer.
  out.flush();
}

void drawPicture(const TerminalDrawing& drawing, const unsigned char* pixels, std::int32_t width,
                 std::int32_t height, const Palette& palette, std::ostream& out) {
  PictureDrawer drawer = startDrawing(drawing, width, height, palette);
  // The count is multiplied in size_t, so 50000 x 50000 does not overflow 32 bits. An empty
  // picture feeds nothing, yet finishDrawing still runs.
  if (width > 0 && height > 0) {
    feedDrawing(drawer, pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                out);
  }
  finishDrawing(drawer, out);
}
