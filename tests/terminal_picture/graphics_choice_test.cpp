/*
 * Checks the two stages that pick how pictures are drawn in a terminal. readTerminalAnswers finds
 * a terminal's replies among whatever other bytes arrived. chooseGraphics weighs the environment,
 * those parsed replies, tmux passthrough and any user request into a GraphicsChoice. The second
 * table passes raw reply bytes through readTerminalAnswers, so both stages run together there.
 * Each table is a list of named cases checked in one loop, with the name streamed into every
 * failure, and parseGraphicsRequest is checked at the end.
 */
#include "graphics_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The three replies are reused across both tables: an accepted kitty graphics query, and two
// attribute reports that differ only by a 4 among the attributes after the first number, which the
// cases read as sixel support.
const std::string kKittyOk = "\x1b_Gi=31;OK\x1b\\";
const std::string kSixelAttributes = "\x1b[?62;4;22c";
const std::string kPlainAttributes = "\x1b[?62;22c";

TEST(TerminalAnswers, EveryAnswerIsFoundAmongOtherBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    bool attributes, sixel, kitty;
    const char* version;
    int cellWidth, cellHeight;
  };
  // In the all four case the size report 6;20;10 yields cellHeight 20 and cellWidth 10, so height
  // comes before width. The explicit length 12 in the garbage case keeps the bytes only up to the
  // second semicolon of its size report, leaving that report unfinished when the kitty reply
  // begins: the reply is still found and both cells stay 0. An attribute report without its final
  // c counts as no attributes at all.
  const Case cases[] = {
      {"nothing", "", false, false, false, "", 0, 0},
      {"all four", kKittyOk + "\x1bP>|kitty(0.35.2)\x1b\\\x1b[6;20;10t" + "\x1b[?62;c", true, false,
       true, "kitty(0.35.2)", 10, 20},
      {"sixel in DA1", "\x1bP>|XTerm(390)\x1b\\" + kSixelAttributes, true, true, false,
       "XTerm(390)", 0, 0},
      {"4 as the class is no sixel", "\x1b[?4;6c", true, false, false, "", 0, 0},
      {"tmux", "\x1bP>|tmux 3.4\x1b\\\x1b[?1;2;4c", true, true, false, "tmux 3.4", 0, 0},
      {"keys typed meanwhile", "ls -l\r" + kPlainAttributes + "q", true, false, false, "", 0, 0},
      {"a kitty error", "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\" + kPlainAttributes, true, false, false,
       "", 0, 0},
      {"a cut DCS before DA1", "\x1bP>|half" + kSixelAttributes, true, true, false, "", 0, 0},
      {"DA1 cut short", "\x1b[?62;4", false, false, false, "", 0, 0},
      {"garbage and a stray ESC", std::string("\x1b\x1bZ\x07\x9b\xff\x1b[6;0;0t", 12) + kKittyOk,
       false, false, true, "", 0, 0},
      {"a name with controls", "\x1bP>|Wez\x07Term\x01 1\x1b\\", false, false, false, "Wez", 0, 0},
  };
  for (const Case& c : cases) {
    const TerminalAnswers answers = readTerminalAnswers(c.bytes);
    EXPECT_EQ(answers.attributes, c.attributes) << c.what;
    EXPECT_EQ(answers.sixel, c.sixel) << c.what;
    EXPECT_EQ(answers.kitty, c.kitty) << c.what;
    // A version containing control bytes keeps only the text before the first of them. A DCS cut
    // off before the attribute report gives an empty version, while the report after it is still
    // read.
    EXPECT_EQ(answers.version, c.version) << c.what;
    EXPECT_EQ(answers.cellWidth, c.cellWidth) << c.what;
    EXPECT_EQ(answers.cellHeight, c.cellHeight) << c.what;
  }
}

// Read together, the cases give an order. A dumb TERM yields kNone whatever was answered, and a
// version reply outranks TERM_PROGRAM. A terminal that answered overrides a leaked environment
// variable, while a silent or unasked one leaves the environment's guess standing. KONSOLE_VERSION
// 230805 gives kKitty and 210800 gives kBlocks.
TEST(GraphicsChoice, TheEnvironmentThenTheTerminalsOwnWord) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    bool asked;
    std::string answers;  // raw, as the terminal sent them
    bool passthrough;
    GraphicsProtocol protocol;
    bool throughTmux;
  };
  using P = GraphicsProtocol;
  const std::map<std::string, std::string> xterm = {{"TERM", "xterm-256color"}};
  // Under tmux, kKitty and kIterm are chosen only with passthrough on, and then with throughTmux
  // set, while sixel needs no wrapping. A TERM naming tmux or screen without the TMUX variable
  // yields kBlocks, even with a kitty variable or a kitty reply present.
  const Case cases[] = {
      {"a silent xterm", xterm, true, "", false, P::kBlocks, false},
      {"not asked, nothing known", xterm, false, "", false, P::kBlocks, false},
      {"kitty answers", xterm, true, kKittyOk + kPlainAttributes, false, P::kKitty, false},
      {"sixel in DA1", xterm, true, kSixelAttributes, false, P::kSixel, false},
      {"only DA1, no sixel", xterm, true, kPlainAttributes, false, P::kBlocks, false},
      {"kitty's variable, unasked", {{"KITTY_WINDOW_ID", "1"}}, false, "", false, P::kKitty, false},
      {"kitty's variable leaked into an xterm that answers",
       {{"TERM", "xterm"}, {"KITTY_WINDOW_ID", "1"}},
       true,
       kPlainAttributes,
       false,
       P::kBlocks,
       false},
      {"kitty's TERM over ssh, silent",
       {{"TERM", "xterm-kitty"}},
       true,
       "",
       false,
       P::kKitty,
       false},
      {"ghostty", {{"TERM", "xterm-ghostty"}}, false, "", false, P::kKitty, false},
      {"iTerm2 by name, with sixel too",
       {{"TERM_PROGRAM", "iTerm.app"}},
       true,
       kSixelAttributes,
       false,
       P::kIterm,
       false},
      {"iTerm2 over ssh (LC_TERMINAL)",
       {{"LC_TERMINAL", "iTerm2"}},
       false,
       "",
       false,
       P::kIterm,
       false},
      {"WezTerm by its version", xterm, true, "\x1bP>|WezTerm 20240203\x1b\\" + kSixelAttributes,
       false, P::kIterm, false},
      {"a version over a stale name",
       {{"TERM_PROGRAM", "iTerm.app"}},
       true,
       "\x1bP>|foot(1.16)\x1b\\" + kSixelAttributes,
       false,
       P::kSixel,
       false},
      {"foot by name", {{"TERM", "foot"}}, false, "", false, P::kSixel, false},
      {"Windows Terminal answers sixel",
       {{"WT_SESSION", "x"}},
       true,
       kSixelAttributes,
       false,
       P::kSixel,
       false},
      {"Windows Terminal, unasked", {{"WT_SESSION", "x"}}, false, "", false, P::kBlocks, false},
      {"conhost", {}, true, "\x1b[?1;0c", false, P::kBlocks, false},
      {"Konsole 23", {{"KONSOLE_VERSION", "230805"}}, false, "", false, P::kKitty, false},
      {"Konsole 21", {{"KONSOLE_VERSION", "210800"}}, false, "", false, P::kBlocks, false},
      {"dumb", {{"TERM", "dumb"}}, true, kSixelAttributes, false, P::kNone, false},
      {"tmux 3.4 with sixel",
       {{"TMUX", "/tmp/s,1,0"}, {"TERM", "tmux-256color"}},
       true,
       "\x1bP>|tmux 3.4\x1b\\\x1b[?1;2;4c",
       false,
       P::kSixel,
       false},
      {"tmux in kitty, passthrough off",
       {{"TMUX", "/tmp/s,1,0"}, {"KITTY_WINDOW_ID", "3"}},
       true,
       "\x1b[?1;2c",
       false,
       P::kBlocks,
       false},
      {"tmux in kitty, passthrough on",
       {{"TMUX", "/tmp/s,1,0"}, {"KITTY_WINDOW_ID", "3"}},
       true,
       "\x1b[?1;2c",
       true,
       P::kKitty,
       true},
      {"tmux in iTerm2, passthrough on",
       {{"TMUX", "/tmp/s,1,0"}, {"LC_TERMINAL", "iTerm2"}},
       true,
       "\x1b[?1;2c",
       true,
       P::kIterm,
       true},
      {"tmux in an xterm, passthrough on",
       {{"TMUX", "/tmp/s,1,0"}, {"TERM", "tmux"}},
       true,
       "\x1b[?1;2c",
       true,
       P::kBlocks,
       false},
      {"tmux over ssh: no TMUX, its TERM",
       {{"TERM", "tmux-256color"}, {"KITTY_WINDOW_ID", "3"}},
       true,
       "\x1b[?1;2c",
       true,
       P::kBlocks,
       false},
      {"GNU screen",
       {{"TERM", "screen"}, {"STY", "1.pts"}},
       true,
       kKittyOk + kPlainAttributes,
       false,
       P::kBlocks,
       false},
  };
  // Output is marked a terminal and the request is left as GraphicsFacts constructs it, so only
  // the environment, the asked flag, the parsed replies and passthrough decide.
  for (const Case& c : cases) {
    GraphicsFacts facts;
    facts.environment = c.environment;
    facts.outputIsTerminal = true;
    facts.asked = c.asked;
    facts.answers = readTerminalAnswers(c.answers);
    facts.tmuxPassthrough = c.passthrough;
    const GraphicsChoice choice = chooseGraphics(facts);
    // Comparing names rather than enum values makes a mismatch print readable protocols.
    EXPECT_EQ(graphicsProtocolName(choice.protocol), graphicsProtocolName(c.protocol)) << c.what;
    EXPECT_EQ(choice.throughTmux, c.throughTmux) << c.what;
  }
}

// Without a terminal, neither the kitty variable nor a request from the environment draws
// anything.
TEST(GraphicsChoice, ByHandIsObeyedAndAutoDrawsNothingIntoAFile) {
  GraphicsFacts facts;
  facts.environment = {{"KITTY_WINDOW_ID", "1"}};
  facts.outputIsTerminal = false;
  EXPECT_EQ(chooseGraphics(facts).protocol, GraphicsProtocol::kNone);
  // DIVOVOD_GRAPHICS is a setting for terminals: into a file it draws nothing either.
  facts.request = GraphicsRequest::kSixel;
  EXPECT_EQ(chooseGraphics(facts).protocol, GraphicsProtocol::kNone);
  // A request marked as coming from the command line is obeyed even though outputIsTerminal is
  // still false here.
  facts.requestOnCommandLine = true;
  struct Case {
    const char* word;
    GraphicsProtocol protocol;
  };
  for (const Case& c :
       {Case{"blocks", GraphicsProtocol::kBlocks}, Case{"sixel", GraphicsProtocol::kSixel},
        Case{"kitty", GraphicsProtocol::kKitty}, Case{"iterm", GraphicsProtocol::kIterm}}) {
    ASSERT_TRUE(parseGraphicsRequest(c.word, facts.request)) << c.word;
    for (const bool tmux : {false, true}) {
      // Each word is tried with and without TMUX, the only environment entry, to check the
      // wrapping flag.
      facts.environment = tmux ? std::map<std::string, std::string>{{"TMUX", "/t,1,0"}}
                               : std::map<std::string, std::string>{};
      const GraphicsChoice choice = chooseGraphics(facts);
      EXPECT_EQ(choice.protocol, c.protocol) << c.word;
      // kitty and iTerm2 need the passthrough to get out of tmux; tmux draws sixel itself.
      const bool wrapped =
          c.protocol == GraphicsProtocol::kKitty || c.protocol == GraphicsProtocol::kIterm;
      EXPECT_EQ(choice.throughTmux, tmux && wrapped) << c.word;
    }
  }
  GraphicsRequest request;
  EXPECT_TRUE(parseGraphicsRequest("auto", request));
  EXPECT_EQ(request, GraphicsRequest::kAuto);
  // Words must match exactly in lower case, so empty, capitalised, padded and longer spellings and
  // none are all refused.
  for (const char* word : {"", "Sixel", "kitty ", "iterm2", "none"}) {
    EXPECT_FALSE(parseGraphicsRequest(word, request)) << word;
  }
}

}  // namespace
