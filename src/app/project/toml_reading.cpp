/*
 * Reads a settings file into memory and parses it as TOML, turning every refusal into a
 * ProjectProblem with a file, a line and a column. readTomlFile chains readSettingsText, which
 * bounds the size, to parseTomlText, which checks UTF-8, then the bounds of tomlShapeProblem, then
 * runs toml11; on failure it recovers the place from the parser's report and may add a hint for
 * Windows paths. problemAt, problemAtKey and TomlPlaces::at place later problems at values of a
 * parsed document. TomlPlaces keeps the line starts of the last text it saw, so repeated calls on
 * one document scan it once.
 */
#include "toml_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "file_open.h"
#include "import_reasons.h"
#include "toml_shape.h"
#include "utf8_text.h"

namespace {

// The parser's message: "[error] toml::function: what\n --> file\n   |\n 3 | text\n   |  ^-- ..."
// The words come from its first line; the place from the last mark under a numbered line.
ProjectProblem syntaxProblem(const std::string& file, const std::string& report) {
  // Line and column stay 0 when the report shows no numbered line followed by a mark;
  // parseTomlText then falls back to the exception's own location.
  ProjectProblem problem{file, 0, 0, {}};
  std::istringstream lines(report);
  std::string text;
  int numberedLine = 0;
  bool first = true;
  while (std::getline(lines, text)) {
    if (first) {
      first = false;
      std::string words = text.compare(0, 8, "[error] ") == 0 ? text.substr(8) : text;
      if (words.compare(0, 6, "toml::") == 0 && words.find(": ") != std::string::npos) {
        // Keeps what follows the first ": " after a toml:: function name, so "toml::parse_key: bad
        // key" gives "bad key".
        words = words.substr(words.find(": ") + 2);
      }
      problem.message = "not valid TOML: " + words;
      continue;
    }
    const std::size_t bar = text.find(" | ");
    // Lines without a gutter bar, such as the "-->" file line, carry neither a line number nor a
    // mark.
    if (bar == std::string::npos && text.find(" |") == std::string::npos) continue;
    const std::string before = text.substr(0, text.find('|'));
    const std::size_t digits = before.find_first_of("0123456789");
    if (digits != std::string::npos) {
      // A numbered gutter line sets the line that the mark lines after it refer to; a later
      // numbered line replaces it.
      numberedLine = std::atoi(before.c_str() + digits);
      continue;
    }
    const std::size_t mark = text.find_first_of("^~", text.find('|'));
    if (mark != std::string::npos && numberedLine > 0) {
      problem.line = numberedLine;
      // The column counts from 1, starting at the character two past the bar: in "   |  ^--" the
      // bar is at 3 and the mark at 6, giving column 2, which is the 'e' of " 3 | text".
      problem.column = static_cast<int>(mark - text.find('|')) - 1;
      // Some first lines name the parser's function alone; the words are then under the mark.
      const std::size_t words = text.find_first_not_of("^~- ", mark);
      if (problem.message == "not valid TOML: " && words != std::string::npos) {
        problem.message += text.substr(words);
      }
    }
  }
  return problem;
}

// TOML is UTF-8 text; the parser is never given anything else.
bool notUtf8(const std::string& text, const std::string& file, ProjectProblem& problem) {
  const std::size_t bad = firstNonUtf8(text);
  if (bad == std::string::npos) return false;
  const std::size_t lineStart = text.rfind('\n', bad == 0 ? 0 : bad - 1);
  const std::size_t column = lineStart == std::string::npos || bad == 0 ? bad : bad - lineStart - 1;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
  problem = {file, static_cast<int>(std::count(text.begin(), text.begin() + bad, '\n')) + 1,
             static_cast<int>(column) + 1,
             std::string("not UTF-8 text: the byte ") + byte + " starts no character"};
  return true;
}

// Line `number` (from 1) of the text, without its line end.
std::string lineOf(const std::string& text, int number) {
  std::size_t start = 0;
  for (int line = 1; line < number && start != std::string::npos; ++line) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  // A text with fewer lines than `number` gives an empty string.
  if (start == std::string::npos) return std::string();
  const std::size_t end = text.find('\n', start);
  std::string line = text.substr(start, end == std::string::npos ? end : end - start);
  // The carriage return of a CRLF file is dropped, so such a file gives the same line as an LF
  // one.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A backslash that starts no TOML escape (\m in "C:\mods"; \u must have four hex digits).
bool hasStrayBackslash(const std::string& quoted) {
  for (std::size_t at = quoted.find('\\'); at != std::string::npos;
       at = quoted.find('\\', at + 2)) {
    const char next = at + 1 < quoted.size() ? quoted[at + 1] : '\0';
    if (std::string("btnfr\"\\").find(next) != std::string::npos && next != '\0') continue;
    const std::size_t digits = next == 'u' ? 4 : next == 'U' ? 8 : 0;
    if (digits == 0) return true;
    for (std::size_t i = at + 2; i < at + 2 + digits; ++i) {
      if (i >= quoted.size() || !isHexDigit(quoted[i])) return true;
    }
  }
  return false;
}

// A Windows path in double quotes ("C:\mods\game.pal") is read by TOML as escapes. The first
// double-quoted text on the line with a backslash that starts none, as typed; empty when there is
// none.
std::string quotedWindowsPath(const std::string& line) {
  std::size_t open = line.find('"');
  while (open != std::string::npos) {
    const std::size_t close = line.find('"', open + 1);
    const std::string inside =
        line.substr(open + 1, close == std::string::npos ? close : close - open - 1);
    if (hasStrayBackslash(inside)) return inside;
    // An unclosed quote makes the rest of the line the inside, which was tested once above, and
    // ends the search.
    if (close == std::string::npos) break;
    // The search resumes after the closing quote, so the text between two strings is never taken
    // as a string.
    open = line.find('"', close + 1);
  }
  return std::string();
}

// The fix for a path refused at its backslashes, shown with the user's own path.
void addBackslashHint(const std::string& text, ProjectProblem& problem) {
  // Without a line there is no text to search for the path.
  if (problem.line <= 0) return;
  const std::string path = quotedWindowsPath(lineOf(text, problem.line));
  if (path.empty()) return;
  // A path holding a single quote cannot go in a TOML literal string, so only forward slashes are
  // suggested then. "C:\mods\game.pal" gives a hint ending in 'C:\mods\game.pal'.
  problem.message +=
      path.find('\'') == std::string::npos
          ? "; write the path with forward slashes or in single quotes: '" + path + "'"
          : "; write the path with forward slashes";
}

}  // namespace

bool parseTomlText(const std::string& text, const std::string& file, TomlValue& document,
                   ProjectProblem& problem) {
  // UTF-8 is checked first, so the shape bounds and the parser only see valid text.
  if (notUtf8(text, file, problem)) return false;
  TomlShapeProblem shape = tomlShapeProblem(text);
  // A line of 0 from tomlShapeProblem means that no bound was passed.
  if (shape.line != 0) {
    problem = {file, shape.line, shape.column, std::move(shape.message)};
    return false;
  }
  try {
    std::istringstream in(text);
    // `file` only names the source in toml11's messages and locations; the text itself comes from
    // the stream.
    document = toml::parse(in, file);
    return true;
  } catch (const toml::exception& error) {
    problem = syntaxProblem(file, error.what());
    // The report held no numbered line with a mark, so toml11's exception location is used
    // instead.
    if (problem.line == 0) {
      problem.line = static_cast<int>(error.location().line());
      problem.column = static_cast<int>(error.location().column());
    }
    // The hint is added after the place is known, because it reads the line the problem points at.
    addBackslashHint(text, problem);
  } catch (const std::exception& error) {
    // Any other exception carries no place, so line and column stay 0.
    problem = {file, 0, 0, std::string("not valid TOML: ") + error.what()};
  }
  return false;
}

bool readSettingsText(const std::string& path, std::string& text, ProjectProblem& problem) {
  // Cleared first, so an open failure that sets no errno reports 0. That gives "cannot be opened"
  // with no system reason, rather than a leftover value.
  errno = 0;
  FileHandle file(openForReading(path.c_str()));
  if (!file) {
    problem = {path, 0, 0, importReason({ImportProblem::kCannotOpen, 0}, errno)};
    return false;
  }
  // One byte past the bound is read, so an oversized file shows as got > kLargestSettingsFile
  // without asking for its size. A file of exactly 1048576 bytes is accepted; one of 1048577 is
  // refused.
  text.assign(kLargestSettingsFile + 1, '\0');
  const std::size_t got = std::fread(&text[0], 1, text.size(), file.get());
  if (std::ferror(file.get())) {
    problem = {path, 0, 0, "cannot be read"};
    return false;
  }
  if (got > kLargestSettingsFile) {
    problem = {path, 0, 0,
               "is larger than " + std::to_string(kLargestSettingsFile) +
                   " bytes; settings files are a few lines of text"};
    return false;
  }
  // Trims the buffer to the bytes read; an empty file gives empty text.
  text.resize(got);
  return true;
}

bool readTomlFile(const std::string& path, TomlValue& document, ProjectProblem& problem) {
  std::string text;
  // Parsing runs only when the read succeeded; each step sets `problem` when it fails.
  return readSettingsText(path, text, problem) && parseTomlText(text, path, document, problem);
}

ProjectProblem problemAt(const std::string& file, const TomlValue& value,
                         const std::string& message) {
  const toml::source_location place = value.location();
  return {file, static_cast<int>(place.line()), static_cast<int>(place.column()), message};
}

ProjectProblem TomlPlaces::at(const std::string& file, const TomlValue& value,
                              const std::string& message) {
  // Values with no region or an invalid one fall back to problemAt.
  const auto* region = dynamic_cast<const toml::detail::region*>(toml::detail::get_region(value));
  if (region == nullptr || !region->is_ok()) return problemAt(file, value, message);
  const char* text = &*region->begin();
  // The line starts are rebuilt only when the value belongs to a different text than the last one.
  if (source_ != text) {
    source_ = text;
    lineStarts_.assign(1, 0);
    const std::size_t size = static_cast<std::size_t>(region->end() - region->begin());
    for (std::size_t i = 0; i < size; ++i) {
      if (text[i] == '\n') lineStarts_.push_back(i + 1);
    }
  }
  const std::size_t offset = static_cast<std::size_t>(region->first() - region->begin());
  const auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  return {file, static_cast<int>(line - lineStarts_.begin()),
          static_cast<int>(region->before() + 1), message};
}

ProjectProblem problemAtKey(const std::string& file, const std::string& key, const TomlValue& value,
                            const std::string& message) {
  ProjectProblem problem = problemAt(file, value, message);
  const toml::source_location place = value.location();  // line_str() lives as long as it
  const std::string& line = place.line_str();
  // Only an occurrence of the key to the left of the value's column moves the problem. For
  // "palette = 3" the value is at column 11 and the key at index 0, so the column becomes 1.
  const std::size_t at = line.find(key);
  if (at != std::string::npos && static_cast<int>(at) < problem.column) {
    problem.column = static_cast<int>(at) + 1;
  }
  return problem;
}

std::string kindOf(const TomlValue& value) {
  switch (value.type()) {
    case toml::value_t::boolean:
      return "true or false";
    case toml::value_t::integer:
      return "a whole number";
    case toml::value_t::floating:
      return "a number with a fraction";
    case toml::value_t::string:
      return "a string";
    case toml::value_t::array:
      return "an array";
    case toml::value_t::table:
      return "a table";
    // Every other value type, the date and time kinds among them, reads as a date or time.
    default:
      return "a date or time";
  }
}
