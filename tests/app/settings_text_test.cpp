// The user's config file as text: a Windows path in double quotes gets its fix with the refusal,
// and the paths divovod makes use the system's separator.
#include <gtest/gtest.h>

#include <string>

#include "path_join.h"
#include "user_settings.h"

namespace {

std::string refusal(const std::string& text) {
  UserSettings settings;
  settings.file = "config.toml";
  ProjectProblem problem;
  if (parseUserSettings(text, settings, problem)) return "read: " + settings.palette;
  return problemText(problem);
}

const std::string kHint = "; write the path with forward slashes or in single quotes: '";

TEST(ConfigText, ABackslashThatStartsNoEscapeGetsTheFixWithThePathAsTyped) {
  struct Case {
    const char* text;
    const char* hinted;  // the path the fix shows; nullptr: no fix is offered
  };
  const Case cases[] = {
      {"palette = \"C:\\mods\\game.pal\"\n", "C:\\mods\\game.pal"},
      {"\n# the game's\r\npalette = \"D:\\users\\me\\x.pal\"\r\n", "D:\\users\\me\\x.pal"},
      {"palette = \"C:\\u00e9\\n.pal\"\n", nullptr},          // only escapes: read as such
      {"palette = \"C:\\\\mods\\\\game.pal\" x\n", nullptr},  // another fault on the line
      {"palette = \"a.pal\"\ncolour = \"C:\\x\"\n", "C:\\x"},
      {"palette = \"it's\\here.pal\"\n", nullptr},  // said without the single-quoted form
      // \u takes four hex digits and \U eight; fewer, or another letter, is a stray backslash.
      {"palette = \"\\u00e9.pal\" x\n", nullptr},
      {"palette = \"\\u00e.pal\"\n", "\\u00e.pal"},
      {"palette = \"\\uX00e9.pal\"\n", "\\uX00e9.pal"},
      {"palette = \"\\U0001F600.pal\" x\n", nullptr},
      {"palette = \"\\U0001F60.pal\"\n", "\\U0001F60.pal"},
      // An escaped backslash, then one that starts nothing.
      {"palette = \"x\\\\\\m.pal\"\n", "x\\\\\\m.pal"},
  };
  for (const Case& c : cases) {
    const std::string said = refusal(c.text);
    if (c.hinted == nullptr) {
      EXPECT_EQ(said.find(kHint), std::string::npos) << c.text << " -> " << said;
    } else {
      EXPECT_NE(said.find(kHint + c.hinted + "'"), std::string::npos) << c.text << " -> " << said;
    }
  }
  const std::string quoted = refusal("palette = \"it's\\here.pal\"\n");
  EXPECT_NE(quoted.find("; write the path with forward slashes"), std::string::npos) << quoted;
  EXPECT_EQ(refusal("palette = \"C:\\mods\\game.pal\"\n").rfind("config.toml:1:", 0), 0u)
      << "the place stays the line and column of the refusal";
}

TEST(ConfigText, TheFixedFormsAreRead) {
  for (const char* text : {"palette = 'C:\\mods\\game.pal'\n", "palette = \"C:/mods/game.pal\"\n",
                           "palette = \"C:\\\\mods\\\\game.pal\"\n"}) {
    EXPECT_EQ(refusal(text).rfind("read: ", 0), 0u) << text;
  }
}

TEST(JoinedPath, OneSeparatorOfTheSystemsOwn) {
  const std::string s(1, pathSeparator());
#ifdef _WIN32
  EXPECT_EQ(pathSeparator(), '\\');
  EXPECT_EQ(joinedPath("C:\\Users\\me\\", "x"), "C:\\Users\\me\\x");
#else
  EXPECT_EQ(pathSeparator(), '/');
#endif
  EXPECT_EQ(joinedPath("", "x.bmp"), "x.bmp");
  EXPECT_EQ(joinedPath("out", "x.bmp"), "out" + s + "x.bmp");
  EXPECT_EQ(joinedPath("out/", "x.bmp"), "out/x.bmp");
  EXPECT_EQ(joinedPath(joinedPath("home", "divovod"), "config.toml"),
            "home" + s + "divovod" + s + "config.toml");
}

}  // namespace
