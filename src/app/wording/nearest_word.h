// The word a typing slip most likely meant ("buidl" for build, "titel_image" for title_image),
// for a message that suggests it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How many single-letter insertions, removals and changes turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b);

// The first of `known` nearest to `typed` when it is at most `most` edits away; "" otherwise.
std::string nearestWord(const std::string& typed, const std::vector<std::string>& known,
                        std::size_t most = 2);
