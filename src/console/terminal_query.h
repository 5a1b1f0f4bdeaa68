// Asking the terminal about itself: its window's size in cells and in pixels, and answers to
// questions sent as escape sequences. Nothing here knows what the questions mean; it only makes
// sure that asking never hangs and never leaves an answer behind for the shell to print. One file
// per platform behind this header, picked by the build (a POSIX terminal, the Windows console in
// its virtual-terminal mode).
#pragma once

#include <cstdint>
#include <string>

// Sizes of standard output's window; 0 where unknown (the pixels, on most platforms, or all of
// it when standard output is not a terminal).
struct TerminalWindow {
  int columns = 0;
  int rows = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
};

TerminalWindow terminalWindow();

// True when standard output is a terminal (a console), not a file or a pipe.
bool outputIsTerminal();

// True when standard input and standard output are both the same terminal and the program is in
// its foreground: only then are questions sent, and answers read.
bool terminalCanBeAsked();

struct TerminalAnswer {
  std::string bytes;        // everything read while waiting, answers and whatever else came
  bool attributes = false;  // the wait ended with the answer to DA1 (ESC [ ? ... c)
};

// Sends `questions`, the last of which must be DA1 (ESC [ c), with the terminal's echo and line
// editing off, and reads what comes back until the answer to DA1 or `waitMilliseconds`,
// whichever is first; then anything still waiting unread is thrown away before the terminal's
// modes come back, so no answer reaches the shell. Signals that would end or stop the program
// wait until the modes are back. Sends nothing, and returns nothing, unless terminalCanBeAsked().
TerminalAnswer askTerminal(const std::string& questions, int waitMilliseconds);

// The value of one of tmux's options for this pane, as tmux formats it ("" when not inside tmux,
// tmux does not answer within `waitMilliseconds`, or on a platform without it).
std::string tmuxOption(const std::string& name, int waitMilliseconds);
