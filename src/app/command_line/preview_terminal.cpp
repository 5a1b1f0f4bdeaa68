/*
 * Picks a preview's style and width for the terminal: 24-bit colour when COLORTERM says truecolor
 * or 24bit, half blocks when the output takes UTF-8, and columns from the given width, the
 * terminal's own, a positive COLUMNS, else 80.
 */
#include "preview_terminal.h"

#include <cstdlib>
#include <string>

#include "numbers.h"
#include "terminal_output.h"

PreviewStyle terminalPreviewStyle() {
  const char* colourTerm = std::getenv("COLORTERM");
  const std::string colours = colourTerm ? colourTerm : "";
  PreviewStyle style;
  style.trueColour = colours == "truecolor" || colours == "24bit";
  style.halfBlocks = outputTakesUtf8();
  return style;
}

std::int64_t terminalPreviewColumns(std::int64_t given) {
  if (given > 0) return given;
  const int terminal = outputColumns();
  if (terminal > 0) return terminal;
  const char* columns = std::getenv("COLUMNS");
  std::int32_t number = 0;
  if (columns != nullptr && *columns != '\0' && parseInt32(columns, number) && number > 0) {
    return number;
  }
  return 80;
}
