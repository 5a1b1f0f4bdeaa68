// Pictures drawn in the terminal, the one way every command draws one: in true pixels when the
// terminal can (kitty graphics, sixel, iTerm2 inline images), else in half blocks (preview.h).
// The way is decided once a run, from the environment and, when standard input and output are
// both the terminal, from its answers to one bundle of questions (at most a quarter second).
// Output that is not a terminal gets no escape sequence at all unless the way was named on the
// command line (--graphics).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "graphics_choice.h"
#include "picture_sequences.h"
#include "preview.h"

// The longest the terminal's answers are waited for.
constexpr int kTerminalAnswerWait = 250;

struct TerminalDrawing {
  GraphicsChoice choice;
  bool outputIsTerminal = false;
  PreviewStyle blockStyle;      // for half blocks
  std::int64_t columns = 80;    // text columns to fit in
  std::int64_t cellWidth = 10;  // pixels of a character cell (VT340's, when nothing says)
  std::int64_t cellHeight = 20;
  std::int64_t roomWidth = 0;   // pixels to fit in
  std::int64_t roomHeight = 0;  // 0: not limited (the window's height is not known)
};

// request: from --graphics (onCommandLine) or DIVOVOD_GRAPHICS; columns: --width, 0 for the
// terminal's own width, else COLUMNS, else 80.
TerminalDrawing prepareDrawing(GraphicsRequest request, bool onCommandLine, std::int64_t columns);

// The way chosen by hand: --graphics WORD when given, else DIVOVOD_GRAPHICS; false with the
// usage error when either is not a word of graphicsRequest.
bool graphicsRequest(bool given, const std::string& word, GraphicsRequest& request,
                     bool& onCommandLine, std::string& problem);

// What a width x height picture becomes: kept 1 pixel in fit.step, each drawn fit.times over.
PictureFit drawingFit(const TerminalDrawing& drawing, std::int64_t width, std::int64_t height);

// The end of a picture's label line: ", drawn in sixel at 3 times its size", ", drawn 1 pixel
// in 2 each way", "" (half blocks at their size), or why it is not drawn.
std::string drawingText(const TerminalDrawing& drawing, std::int64_t width, std::int64_t height);

// A picture taken in order a block of pixels at a time (as a file gives it), drawn on `out` as
// its lines are ready (half blocks) or once whole (pixels). Only the pixels kept are held.
struct PictureDrawer {
  const TerminalDrawing* drawing = nullptr;
  const Palette* palette = nullptr;
  std::int64_t width = 0;
  std::int64_t height = 0;
  PictureFit fit;
  PreviewSampler blocks;
  std::string lines;
  std::vector<unsigned char> kept;
  std::int64_t pixel = 0;
};

PictureDrawer startDrawing(const TerminalDrawing& drawing, std::int64_t width, std::int64_t height,
                           const Palette& palette);
void feedDrawing(PictureDrawer& drawer, const unsigned char* pixels, std::size_t count,
                 std::ostream& out);
void finishDrawing(PictureDrawer& drawer, std::ostream& out);

// A whole picture at once (width x height indices, top row first).
void drawPicture(const TerminalDrawing& drawing, const unsigned char* pixels, std::int32_t width,
                 std::int32_t height, const Palette& palette, std::ostream& out);

// The escape bytes of a picture already kept and scaled by the fit, as the chosen way draws
// it, through tmux when it must be: what finishDrawing writes.
std::string pictureBytes(const TerminalDrawing& drawing, const unsigned char* pixels,
                         std::int32_t width, std::int32_t height, const Palette& palette,
                         int times);
