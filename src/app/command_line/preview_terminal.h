// How a preview fits the terminal it goes to: its colours and characters, and its width. For
// every command that draws pictures in the terminal (`show --preview`, `diff --preview`).
#pragma once

#include <cstdint>

#include "preview.h"

// 24-bit colour when COLORTERM is truecolor or 24bit, else xterm's 256 colours; half blocks when
// the output takes UTF-8, else two spaces a pixel.
PreviewStyle terminalPreviewStyle();

// The columns to fit in: `given` (--width) when above 0, else the terminal's own width, else
// COLUMNS as shells set it, else 80.
std::int64_t terminalPreviewColumns(std::int64_t given);
