/*
 * Tests the readers of typed answers: lines taken from a stream, text fields that must fit a byte
 * limit, file names stripped of quotes or a leading ~/, and list positions that must be 32-bit
 * whole numbers. Each ask reads through an AnswerSource whose readLine callback StreamAnswers
 * points at an istringstream, so a test can count reads and see which question each read was for.
 * Reminders and refusals go to an ostringstream, which the tests compare whole, so every line
 * asked again shows up exactly once.
 */
#include "answer_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "typed_name.h"

namespace {

using Answers = std::vector<std::string>;

// Answers read from a stream as from a file of answers, counting the reads.
struct StreamAnswers {
  explicit StreamAnswers(const std::string& text) : in(text) {
    // Each read is counted and its question recorded before the line is read, so a read that meets
    // the end of input is counted too.
    source.readLine = [this](Question question, std::string& line) {
      ++reads;
      asked.push_back(question);
      return readStreamLine(in, line);
    };
  }
  std::istringstream in;
  AnswerSource source;
  int reads = 0;
  std::vector<Question> asked;  // each read's question, whose history it goes to
};

// A conversion that stores the typed text unchanged and never refuses, so only the byte limit can
// make askTextField ask again.
bool storedAsTyped(const std::string& typed, std::string& bytes, std::string&) {
  bytes = typed;
  return true;
}

// Tries `count` reads and writes "<end>" for each one that fails, so the expected list shows both
// the lines and where the input ran out.
Answers lines(const std::string& input, int count) {
  std::istringstream in(input);
  Answers result;
  std::string line;
  for (int i = 0; i < count; ++i) {
    const bool read = readStreamLine(in, line);
    result.push_back(read ? line : "<end>");
  }
  return result;
}

TEST(ReadStreamLine, LinesLineEndsAndTheEndOfInput) {
  // The line is 5000 bytes past kLongestName: it comes back cut to kLongestName bytes, and its
  // rest, CRLF included, must not come back as the next line.
  const std::string huge(kLongestName + 5000, 'x');
  struct Case {
    const char* name;
    std::string input;
    Answers expected;
  } cases[] = {
      {"plain lines", "one\ntwo\n", {"one", "two", "<end>"}},
      {"an empty line is an answer, not the end", "\nnext\n", {"", "next", "<end>"}},
      {"CRLF line ends", "one\r\ntwo\r\n\r\n", {"one", "two", ""}},
      {"a CR inside the line stays", "a\rb\n", {"a\rb", "<end>", "<end>"}},
      {"no line feed at the end", "last", {"last", "<end>", "<end>"}},
      {"a NUL is kept here; the answers end at it",
       std::string("a\0b\n", 4),
       {std::string("a\0b", 3), "<end>", "<end>"}},
      {"a line past every limit is cut and its rest dropped",
       huge + "\r\nafter\n",
       {std::string(kLongestName, 'x'), "after", "<end>"}},
      {"nothing at all", "", {"<end>", "<end>", "<end>"}},
  };
  // Each case reads three times, so every case also shows what reading past the end gives.
  for (const Case& c : cases) EXPECT_EQ(lines(c.input, 3), c.expected) << c.name;
}

struct FieldCase {
  const char* name;
  std::string input;
  std::size_t longest;
  Answers expected;  // three answers in a row
  std::string said;
};

// Unlike a line that only runs past kLongestName, an answer over the field's limit is never cut;
// it is refused and the next line is read in its place.
TEST(AskTextField, TooLongIsAskedAgainNeverCut) {
  const std::string a31(31, 'a');
  const std::string level36 = "the-start-level-of-the-keep-one.lev";  // 35 bytes
  const std::string again31 = "Please enter at most 31 bytes:\n";
  const FieldCase cases[] = {
      {"plain lines", "one\ntwo\nthree\n", 31, {"one", "two", "three"}, ""},
      {"leading and trailing spaces belong to the answer",
       "  keep1.lev \n",
       31,
       {"  keep1.lev ", "", ""},
       ""},
      {"exactly 31 bytes", a31 + "\nx\n", 31, {a31, "x", ""}, ""},
      {"32 bytes: asked again", a31 + "b\nshort.lev\nx\n", 31, {"short.lev", "x", ""}, again31},
      {"a long start level keeps its .lev only whole",
       level36 + "x\nkeep1.lev\n",
       31,
       {"keep1.lev", "", ""},
       again31},
      {"asked again as often as needed",
       a31 + "bb\n" + a31 + "cc\nok\n",
       31,
       {"ok", "", ""},
       again31 + again31},
      {"UTF-8 counts in bytes: 24 letters",
       std::string(15, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                              "\xC3\xA9\xC3\xA9\xC3\xA9"
                              "\nok\n",
       31,
       {"ok", "", ""},
       again31},
      {"a NUL ends the text, and what follows it does not count",
       std::string("Hollow\0", 7) + std::string(40, 'K') + "\nx\n",
       31,
       {"Hollow", "x", ""},
       ""},
      {"CRLF line ends", "one\r\ntwo\r\n\r\n", 31, {"one", "two", ""}, ""},
      {"an episode name of 127 bytes",
       std::string(127, 'N') + "\n",
       127,
       {std::string(127, 'N'), "", ""},
       ""},
      {"an episode name of 128 bytes",
       std::string(128, 'N') + "\nCaves\n",
       127,
       {"Caves", "", ""},
       "Please enter at most 127 bytes:\n"},
      {"the end of input after a long answer asks nothing more",
       std::string(2500, 'Q'),
       127,
       {"", "", ""},
       "Please enter at most 127 bytes:\n"},
  };
  // Each case starts a fresh stream and asks three times in a row, so the lines the field takes
  // and the reminders in `said` show how many lines each refusal used up.
  for (const FieldCase& c : cases) {
    StreamAnswers answers(c.input);
    std::ostringstream said;
    Answers got;
    for (int i = 0; i < 3; ++i) {
      got.push_back(
          askTextField(answers.source, Question::kEpisodeName, said, c.longest, storedAsTyped));
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(said.str(), c.said) << c.name;
  }
}

// The en dash is three UTF-8 bytes that the conversion refuses; its problem line comes before
// "Please enter it again:", and the next line, which has a plain hyphen, is taken.
TEST(AskTextField, ATextThatCannotBeStoredIsAskedAgainSayingWhy) {
  StreamAnswers answers("Caves \xE2\x80\x93 one\nCaves - one\n");
  std::ostringstream said;
  const FieldConversion noDash = [](const std::string& typed, std::string& bytes,
                                    std::string& problem) {
    if (typed.find("\xE2\x80\x93") != std::string::npos) {
      problem = "'\xE2\x80\x93' cannot be stored";
      return false;
    }
    bytes = typed;
    return true;
  };
  EXPECT_EQ(askTextField(answers.source, Question::kEpisodeName, said, 127, noDash), "Caves - one");
  EXPECT_EQ(said.str(), "'\xE2\x80\x93' cannot be stored\nPlease enter it again:\n");
}

// Each read names its question, a text asked again included, so each answer goes to the history
// of the question it answers.
TEST(AnswerSource, EveryReadNamesItsQuestion) {
  // The reads go in this order: caves.bmp; "x" then 4 for the position; 40 n's (over 31 bytes)
  // then Keep; out.z4k. A refused line and the line read after it are both recorded under the same
  // question.
  StreamAnswers answers("caves.bmp\nx\n4\n" + std::string(40, 'n') + "\nKeep\nout.z4k\n");
  std::ostringstream said;
  askFileName(answers.source, Question::kTitlePicture);
  askListPosition(answers.source, said);
  askTextField(answers.source, Question::kStartLevel, said, 31, storedAsTyped);
  askFileName(answers.source, Question::kEpisodeFile);
  EXPECT_EQ(answers.asked, (std::vector<Question>{Question::kTitlePicture, Question::kListPosition,
                                                  Question::kListPosition, Question::kStartLevel,
                                                  Question::kStartLevel, Question::kEpisodeFile}));
  // Only these four questions ask for a file; the loop checks every question up to kQuestionCount,
  // so a question added later is checked too.
  const std::vector<Question> files = {Question::kEpisodePicture, Question::kTitlePicture,
                                       Question::kLowtitlePicture, Question::kEpisodeFile};
  for (int i = 0; i < kQuestionCount; ++i) {
    const Question question = static_cast<Question>(i);
    const bool file = std::find(files.begin(), files.end(), question) != files.end();
    EXPECT_EQ(asksForAFile(question), file) << i;
  }
}

// The position question meets the end and gives 0. The later asks give "" without reading again,
// and none of them says a reminder.
TEST(AnswerSource, AfterTheEndOfInputNothingIsReadOrAskedAgain) {
  StreamAnswers answers("episode.bmp\n");
  std::ostringstream said;
  EXPECT_EQ(askFileName(answers.source, Question::kEpisodePicture), "episode.bmp");
  EXPECT_EQ(askListPosition(answers.source, said), 0);
  EXPECT_EQ(askTextField(answers.source, Question::kStartLevel, said, 31, storedAsTyped), "");
  EXPECT_EQ(askFileName(answers.source, Question::kEpisodeFile), "");
  // Two reads: episode.bmp and the read that met the end.
  EXPECT_EQ(answers.reads, 2) << "one read met the end; none came after it";
  EXPECT_EQ(said.str(), "");
}

// Quotes are removed only when one kind wraps the whole name: a single space after the closing
// single quote is dropped, and '\'' inside single quotes gives an apostrophe, as a shell reads it.
// A lone, unmatched or mixed quote, or text after a closing quote, leaves the name as typed. Text
// after a NUL is dropped before any quote is looked at.
TEST(UnquotedName, QuotesAsTerminalsAndWindowsPasteThem) {
  const std::string windows = "C:\\Users\\Ann\\Documents\\My Episodes\\episode.bmp";
  struct Case {
    std::string typed;
    std::string name;
  } cases[] = {
      {"episode.bmp", "episode.bmp"},
      {"  my picture.bmp ", "  my picture.bmp "},
      {"\"" + windows + "\"", windows},
      {"'/home/ann/My Pictures/episode.bmp'", "/home/ann/My Pictures/episode.bmp"},
      {"'/home/ann/My Pictures/episode.bmp' ", "/home/ann/My Pictures/episode.bmp"},
      {"'/home/ann/it'\\''s \xC3\xA9t\xC3\xA9.bmp'", "/home/ann/it's \xC3\xA9t\xC3\xA9.bmp"},
      {"'a'\\'", "a'"},
      {"''", ""},
      {"\"\"", ""},
      {"'", "'"},
      {"'odd.bmp", "'odd.bmp"},
      {"odd'.bmp'", "odd'.bmp'"},
      {"'a' b.bmp'", "'a' b.bmp'"},
      {"'mixed.bmp\"", "'mixed.bmp\""},
      {"\"odd.bmp", "\"odd.bmp"},
      {std::string("pic.bmp\0.exe", 12), "pic.bmp"},
      {std::string("'pic.bmp'\0.exe", 14), "pic.bmp"},
  };
  // Each case is tagged with the typed text, so a failure shows which one it was.
  for (const Case& c : cases) EXPECT_EQ(unquotedName(c.typed), c.name) << c.typed;
}

// HOME is changed case by case and is put back at the end only if it was set to begin with.
TEST(PathFromTypedName, ALeadingTildeSlashIsTheHomeFolder) {
  const char* saved = std::getenv("HOME");
  const std::string previous = saved != nullptr ? saved : "";
  struct Case {
    const char* home;  // null: unset
    std::string typed;
    std::string path;
  } cases[] = {
      {"/home/ann", "~/pictures/episode.bmp", "/home/ann/pictures/episode.bmp"},
      {"/home/ann/", "~/e.bmp", "/home/ann/e.bmp"},
      {"/", "~/e.bmp", "/e.bmp"},
      {"/home/ann", "~ann/e.bmp", "~ann/e.bmp"},
      {"/home/ann", "~", "~"},
      {"/home/ann", "pictures/~/e.bmp", "pictures/~/e.bmp"},
      {"/home/ann", " ~/e.bmp", " ~/e.bmp"},
      {"", "~/e.bmp", "~/e.bmp"},
      {nullptr, "~/e.bmp", "~/e.bmp"},
  };
  for (const Case& c : cases) {
    if (c.home != nullptr) {
      // Only "~/" at the very start is replaced. A trailing slash on HOME is not doubled, and an
      // empty or unset HOME leaves the name untouched.
      setenv("HOME", c.home, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(pathFromTypedName(c.typed), c.path) << c.typed << " with HOME " << c.home;
  }
  if (saved != nullptr) setenv("HOME", previous.c_str(), 1);
}

// Spaces, tabs and a trailing CR around the number are allowed, and so are one sign and leading
// zeros. Anything else, including hex, a fraction, an exponent, a full-width digit, or a value
// outside -2147483648..2147483647, is kNotANumber.
TEST(ParsePosition, TheWholeLineIsAWholeNumberIn32Bits) {
  struct Case {
    std::string line;
    PositionText kind;
    std::int32_t position;
  } cases[] = {
      {"12", PositionText::kNumber, 12},
      {"  -4  ", PositionText::kNumber, -4},
      {"\t+7\t", PositionText::kNumber, 7},
      {"0", PositionText::kNumber, 0},
      {"-0", PositionText::kNumber, 0},
      {"2147483647", PositionText::kNumber, 2147483647},
      {"-2147483648", PositionText::kNumber, -2147483647 - 1},
      {"000000000000012", PositionText::kNumber, 12},
      {"7\r", PositionText::kNumber, 7},
      {"", PositionText::kEmpty, 0},
      {"   \t ", PositionText::kEmpty, 0},
      {"12abc", PositionText::kNotANumber, 0},
      {"0x10", PositionText::kNotANumber, 0},
      {"1.9", PositionText::kNotANumber, 0},
      {"1e3", PositionText::kNotANumber, 0},
      {"99999999999", PositionText::kNotANumber, 0},
      {"2147483648", PositionText::kNotANumber, 0},
      {"-2147483649", PositionText::kNotANumber, 0},
      {"- 3", PositionText::kNotANumber, 0},
      {"-", PositionText::kNotANumber, 0},
      {"+", PositionText::kNotANumber, 0},
      {"1 2", PositionText::kNotANumber, 0},
      {"--1", PositionText::kNotANumber, 0},
      {"\xEF\xBC\x91", PositionText::kNotANumber, 0},  // a full-width digit one
  };
  for (const Case& c : cases) {
    std::int32_t position = 0;
    EXPECT_EQ(parsePosition(c.line, position), c.kind) << c.line;
    // The position is compared only for kNumber; for the other kinds its value is not checked.
    if (c.kind == PositionText::kNumber) {
      EXPECT_EQ(position, c.position) << c.line;
    }
  }
}

// Blank lines, a lone CRLF among them, are skipped without a reminder, while each line that is not
// a number adds one reminder. After the answer, askFileName reads the next line, which shows that
// nothing past the answer was used up.
TEST(AskListPosition, EmptyLinesArePassedOverOtherLinesAskedAgain) {
  struct Case {
    std::string input;
    std::int32_t position;
    int reminders;
    const char* nextAnswer;
  } cases[] = {
      {"12\nnext\n", 12, 0, "next"},
      {"\n\r\n  \n7\nnext\n", 7, 0, "next"},
      {"12abc\n0x10\n1.9\n99999999999\n5\nnext\n", 5, 4, "next"},
      {"5" + std::string(5000, 'z') + "\n-3\nnext\n", -3, 1, "next"},
      {"", 0, 0, ""},
      {"abc\n", 0, 1, ""},
  };
  for (const auto& c : cases) {
    StreamAnswers answers(c.input);
    std::ostringstream said;
    EXPECT_EQ(askListPosition(answers.source, said), c.position) << c.input;
    std::string reminders;
    for (int i = 0; i < c.reminders; ++i) reminders += "Please enter a whole number:\n";
    EXPECT_EQ(said.str(), reminders) << c.input;
    EXPECT_EQ(askFileName(answers.source, Question::kEpisodeFile), c.nextAnswer) << c.input;
  }
}

}  // namespace
