// Which way a terminal draws pictures, decided from what can be known of it: its environment
// variables first, then, when it could be asked, its answers to one bundle of questions. A pure
// function of the two, so every terminal is a row in a table of tests.
//
// The questions, sent together, in this order (every terminal answers in order, so DA1's answer,
// which nearly every terminal gives, ends the wait for all of them):
//   ESC _ G i=31,s=1,v=1,a=q,t=d,f=24 ; AAAA ESC \   kitty graphics: a 1 x 1 test it answers
//                                                    ESC _ G i=31 ; OK ESC \ and never draws
//   ESC [ > 0 q                                      XTVERSION: ESC P > | name version ESC \,
//                                                    the terminal's name (tmux's, inside tmux)
//   ESC [ 16 t                                       the cell's size: ESC [ 6 ; height ; width t
//   ESC [ c                                          DA1: ESC [ ? attributes c; 4 is sixel
#pragma once

#include <map>
#include <string>

enum class GraphicsProtocol {
  kNone,    // no escape sequence at all: output that is not a terminal, or TERM=dumb
  kBlocks,  // half blocks in colour, two pixels a character cell
  kSixel,
  kKitty,
  kIterm,
};

enum class GraphicsRequest { kAuto, kBlocks, kSixel, kKitty, kIterm };

// "auto", "blocks", "sixel", "kitty" or "iterm"; false for anything else.
bool parseGraphicsRequest(const std::string& text, GraphicsRequest& request);
const char* graphicsProtocolName(GraphicsProtocol protocol);

// The questions above, as one string to send.
std::string graphicsQuestions();

// What the terminal's answers say; everything not answered stays at its default.
struct TerminalAnswers {
  bool attributes = false;  // DA1 answered
  bool sixel = false;       // DA1 lists attribute 4
  bool kitty = false;       // the kitty test was answered OK
  std::string version;      // XTVERSION's text, e.g. "tmux 3.4" or "WezTerm 20240203"
  int cellWidth = 0;        // pixels, from ESC [ 6 ; h ; w t
  int cellHeight = 0;
};

// Reads every answer it recognises from what the terminal sent, in any order, among any other
// bytes (keys typed meanwhile, answers to nothing asked, cut sequences).
TerminalAnswers readTerminalAnswers(const std::string& bytes);

// The environment variables the choice looks at, for the caller to gather.
const char* const* graphicsVariables();

struct GraphicsFacts {
  GraphicsRequest request = GraphicsRequest::kAuto;
  // A way named on the command line is obeyed even into a file or a pipe; one from the
  // environment (DIVOVOD_GRAPHICS) only on a terminal, as a setting kept for every run.
  bool requestOnCommandLine = false;
  std::map<std::string, std::string> environment;  // the variables above that are set
  bool outputIsTerminal = false;
  bool asked = false;            // the questions went out (both ends were the terminal)
  TerminalAnswers answers;       // what came back
  bool tmuxPassthrough = false;  // inside tmux: allow-passthrough is on for this pane
};

struct GraphicsChoice {
  GraphicsProtocol protocol = GraphicsProtocol::kNone;
  bool throughTmux = false;  // kitty or iTerm2 wrapped for tmux's passthrough
};

GraphicsChoice chooseGraphics(const GraphicsFacts& facts);

// True when the environment says the program runs inside tmux: the answers, then, are tmux's own,
// and whether it passes sequences through is worth asking it.
bool insideTmux(const std::map<std::string, std::string>& environment);
