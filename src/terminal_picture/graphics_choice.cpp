/*
 * Decides how a terminal draws pictures and reads what the terminal answered. readTerminalAnswers
 * scans the raw reply bytes into a TerminalAnswers; the caller puts that, the gathered variables
 * (named by graphicsVariables) and what it knows of its output into GraphicsFacts. chooseGraphics
 * then weighs them in a fixed order: an explicit request, then no terminal or TERM=dumb, then a
 * multiplexer, then the terminal's own answers, and last its variables alone. Nothing here reads
 * the process environment or the terminal itself: everything arrives in the arguments.
 */
#include "graphics_choice.h"

#include <cstdlib>
#include <vector>

namespace {

using Environment = std::map<std::string, std::string>;

// A variable that is missing and one set to an empty value both give an empty string, so every
// check below treats them alike.
std::string variable(const Environment& environment, const char* name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// rfind starting at position 0 can only match at index 0, so this is a prefix test that does not
// scan the rest of the text.
bool startsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// --- reading the answers ---

// Where the string begun at `from` ends: the index just past ESC \ (or BEL), npos if cut.
std::size_t stringEnd(const std::string& bytes, std::size_t from, std::string& content) {
  // BEL ends the string as well as ESC \. An ESC that is not followed by a backslash starts a new
  // sequence: its index is returned with `content` left untouched, so the caller resumes there. An
  // ESC as the very last byte gives npos, as does running out of bytes.
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] == '\a') {
      content = bytes.substr(from, i - from);
      return i + 1;
    }
    if (bytes[i] == '\x1b') {
      if (i + 1 >= bytes.size()) return std::string::npos;
      if (bytes[i + 1] != '\\') return i;  // a new sequence: this one was cut short
      content = bytes.substr(from, i - from);
      return i + 2;
    }
  }
  return std::string::npos;
}

// The appended ';' flushes the last number. Every non-digit ends a field, so "62;4" gives {62, 4},
// an empty field gives 0, and "" gives {0}. Digits stop adding once the value reaches 100000,
// which keeps it within an int.
std::vector<int> numbers(const std::string& parameters) {
  std::vector<int> values;
  long value = 0;
  for (const char c : parameters + ";") {
    if (c >= '0' && c <= '9') {
      if (value < 100000) value = value * 10 + (c - '0');
    } else {
      values.push_back(static_cast<int>(value));
      value = 0;
    }
  }
  return values;
}

// Example: "?62;4" with final 'c' gives {62, 4} after the '?'; index 0 is skipped, so only the 4
// sets sixel. "6;20;10" with 't' gives {20, 10}, a 20-pixel-high and 10-pixel-wide cell.
void readControlSequence(const std::string& parameters, char final, TerminalAnswers& answers) {
  if (final == 'c' && startsWith(parameters, "?")) {
    answers.attributes = true;
    const std::vector<int> values = numbers(parameters.substr(1));
    // The first is the terminal's class (1, 62, 65...), the attributes follow.
    for (std::size_t i = 1; i < values.size(); ++i) {
      if (values[i] == 4) answers.sixel = true;
    }
  } else if (final == 't' && startsWith(parameters, "6;")) {
    const std::vector<int> values = numbers(parameters.substr(2));
    // Anything other than exactly two positive numbers leaves both sizes at 0.
    if (values.size() == 2 && values[0] > 0 && values[1] > 0) {
      answers.cellHeight = values[0];
      answers.cellWidth = values[1];
    }
  }
}

// The printable part of a name the terminal gave, kept short.
std::string printable(const std::string& text) {
  // Control and non-ASCII bytes are dropped, and at most 64 are kept.
  std::string kept;
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7f && kept.size() < 64) kept += c;
  }
  return kept;
}

// --- the environment ---

bool multiplexer(const Environment& environment) {
  // A TERM of screen or tmux, or STY being set, counts even without TMUX. In that case
  // insideMultiplexer gives blocks unless sixel was answered.
  const std::string term = variable(environment, "TERM");
  return insideTmux(environment) || startsWith(term, "tmux") || startsWith(term, "screen") ||
         !variable(environment, "STY").empty();
}

bool kittyByName(const Environment& environment) {
  const std::string term = variable(environment, "TERM");
  return !variable(environment, "KITTY_WINDOW_ID").empty() || term == "xterm-kitty" ||
         term == "xterm-ghostty" || variable(environment, "TERM_PROGRAM") == "ghostty" ||
         !variable(environment, "GHOSTTY_RESOURCES_DIR").empty();
}

bool itermByName(const Environment& environment) {
  const std::string program = variable(environment, "TERM_PROGRAM");
  return program == "iTerm.app" || program == "WezTerm" || program == "mintty" ||
         variable(environment, "LC_TERMINAL") == "iTerm2";
}

bool itermByVersion(const std::string& version) {
  return startsWith(version, "iTerm2") || startsWith(version, "WezTerm") ||
         startsWith(version, "mintty");
}

// A terminal known by its variables alone, for when it was not asked or said nothing. Windows
// Terminal is not among them: only its versions from 1.22 draw sixel, and only asking tells.
GraphicsProtocol protocolByName(const Environment& environment) {
  // The order matters: the kitty checks come before the iTerm2 ones. KONSOLE_VERSION is read with
  // atol, so a value that is not a number reads as 0 and falls through.
  if (kittyByName(environment)) return GraphicsProtocol::kKitty;
  if (itermByName(environment)) return GraphicsProtocol::kIterm;
  const std::string konsole = variable(environment, "KONSOLE_VERSION");
  if (!konsole.empty() && std::atol(konsole.c_str()) >= 220400) return GraphicsProtocol::kKitty;
  if (startsWith(variable(environment, "TERM"), "foot")) return GraphicsProtocol::kSixel;
  return GraphicsProtocol::kBlocks;
}

GraphicsChoice insideMultiplexer(const GraphicsFacts& facts) {
  // This sixel answer came from the multiplexer itself, so it draws sixel with no wrapping.
  if (facts.answers.sixel) return {GraphicsProtocol::kSixel, false};  // tmux 3.4 and later
  if (insideTmux(facts.environment) && facts.tmuxPassthrough) {
    // The terminal outside: tmux keeps the variables of the one it was started in.
    if (kittyByName(facts.environment)) return {GraphicsProtocol::kKitty, true};
    if (itermByName(facts.environment)) return {GraphicsProtocol::kIterm, true};
  }
  return {GraphicsProtocol::kBlocks, false};
}

}  // namespace

// The match is exact and case-sensitive, so "Kitty" is refused. On false, `request` keeps whatever
// it held.
bool parseGraphicsRequest(const std::string& text, GraphicsRequest& request) {
  static const std::pair<const char*, GraphicsRequest> kNames[] = {
      {"auto", GraphicsRequest::kAuto},
      {"blocks", GraphicsRequest::kBlocks},
      {"sixel", GraphicsRequest::kSixel},
      {"kitty", GraphicsRequest::kKitty},
      {"iterm", GraphicsRequest::kIterm}};
  for (const auto& name : kNames) {
    if (text == name.first) {
      request = name.second;
      return true;
    }
  }
  return false;
}

const char* graphicsProtocolName(GraphicsProtocol protocol) {
  switch (protocol) {
    case GraphicsProtocol::kNone:
      return "none";
    case GraphicsProtocol::kBlocks:
      return "blocks";
    case GraphicsProtocol::kSixel:
      return "sixel";
    case GraphicsProtocol::kKitty:
      return "kitty";
    case GraphicsProtocol::kIterm:
      return "iterm";
  }
  // Reached only for a value outside the enumerators, which the switch does not cover.
  return "none";
}

std::string graphicsQuestions() {
  // The adjacent literals join into one string, so all four questions go out in a single write,
  // with DA1 last.
  return "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
         "\x1b[>0q"
         "\x1b[16t"
         "\x1b[c";
}

TerminalAnswers readTerminalAnswers(const std::string& bytes) {
  TerminalAnswers answers;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Bytes outside an escape, such as keys typed meanwhile, are skipped one at a time. So is a
    // lone ESC at the very end.
    if (bytes[i] != '\x1b' || i + 1 >= bytes.size()) {
      ++i;
      continue;
    }
    const char kind = bytes[i + 1];
    if (kind == '_' || kind == 'P') {
      std::string content;
      const std::size_t end = stringEnd(bytes, i + 2, content);
      // A string cut off at the end stops the scan, since nothing complete can follow it.
      if (end == std::string::npos) break;
      // The OK must come with id 31, the id used in the question, so an answer to some other
      // program's image is not taken as one.
      if (kind == '_' && startsWith(content, "G") && content.find("i=31") != std::string::npos &&
          content.find(";OK") != std::string::npos) {
        answers.kitty = true;
      } else if (kind == 'P' && startsWith(content, ">|")) {
        answers.version = printable(content.substr(2));
      }
      i = end;
    } else if (kind == '[') {
      // Parameter and intermediate bytes (0x20..0x3f) are skipped together up to the final byte. A
      // cut sequence at the end stops the scan.
      std::size_t j = i + 2;
      while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3f) ++j;
      if (j >= bytes.size()) break;
      // If the next byte is not a final byte, the sequence is dropped, and the scan resumes at
      // that byte without consuming it.
      if (bytes[j] >= 0x40 && bytes[j] <= 0x7e) {
        readControlSequence(bytes.substr(i + 2, j - i - 2), bytes[j], answers);
        ++j;
      }
      i = j;
    } else {
      // Any other ESC pair is skipped as two bytes.
      i += 2;
    }
  }
  return answers;
}

// The list ends with nullptr, which is how the caller knows where to stop.
const char* const* graphicsVariables() {
  static const char* const kNames[] = {"TERM",
                                       "TERM_PROGRAM",
                                       "LC_TERMINAL",
                                       "KITTY_WINDOW_ID",
                                       "GHOSTTY_RESOURCES_DIR",
                                       "KONSOLE_VERSION",
                                       "WT_SESSION",
                                       "TMUX",
                                       "STY",
                                       nullptr};
  return kNames;
}

bool insideTmux(const std::map<std::string, std::string>& environment) {
  return !variable(environment, "TMUX").empty();
}

GraphicsChoice chooseGraphics(const GraphicsFacts& facts) {
  const bool tmux = insideTmux(facts.environment);
  // A named protocol is obeyed at once. Kitty and iTerm2 are marked for tmux wrapping whenever
  // TMUX is set, whatever the passthrough setting, while blocks and sixel never are.
  if (facts.requestOnCommandLine || facts.outputIsTerminal) {
    switch (facts.request) {
      case GraphicsRequest::kBlocks:
        return {GraphicsProtocol::kBlocks, false};
      case GraphicsRequest::kSixel:
        return {GraphicsProtocol::kSixel, false};
      case GraphicsRequest::kKitty:
        return {GraphicsProtocol::kKitty, tmux};
      case GraphicsRequest::kIterm:
        return {GraphicsProtocol::kIterm, tmux};
      case GraphicsRequest::kAuto:
        break;
    }
  }
  // An auto request, or an environment request whose output is not a terminal, reaches this point.
  // Output that is not a terminal gets no escapes at all.
  if (!facts.outputIsTerminal || variable(facts.environment, "TERM") == "dumb") {
    return {GraphicsProtocol::kNone, false};
  }
  if (multiplexer(facts.environment)) return insideMultiplexer(facts);
  const TerminalAnswers& answers = facts.answers;
  // Without a DA1 answer the other answers may be missing, so the choice falls back to the
  // variables.
  if (facts.asked && answers.attributes) {
    // The terminal itself said what it draws: its word over variables that may have been
    // inherited from another terminal.
    if (answers.kitty) return {GraphicsProtocol::kKitty, false};
    // A non-empty XTVERSION text decides the iTerm2 case. Only when it is empty do the variables
    // decide.
    const bool iterm =
        answers.version.empty() ? itermByName(facts.environment) : itermByVersion(answers.version);
    if (iterm) return {GraphicsProtocol::kIterm, false};
    if (answers.sixel) return {GraphicsProtocol::kSixel, false};
    return {GraphicsProtocol::kBlocks, false};
  }
  return {protocolByName(facts.environment), false};
}
