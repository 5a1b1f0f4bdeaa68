// Paths made of a folder and a name, with the separator of the system the program runs on, so a
// path divovod prints reads as the system's own (C:\Users\me\AppData\Roaming\divovod\config.toml).
#pragma once

#include <string>

// '\\' on Windows, '/' elsewhere.
char pathSeparator();

// `name` in `folder`: one separator between them, none added when the folder already ends in
// one (either kind on Windows); `name` alone when `folder` is empty.
std::string joinedPath(const std::string& folder, const std::string& name);

// `path` with every '/' made the system's separator ('\\' on Windows; as it is elsewhere), for a
// path written in a file that divovod will print.
std::string withSystemSeparators(std::string path);
