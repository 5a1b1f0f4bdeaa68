#include "nearest_word.h"

#include <algorithm>

std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string nearestWord(const std::string& typed, const std::vector<std::string>& known,
                        std::size_t most) {
  // A long typed word is no slip of a short one: the table it would take is not worth filling.
  if (typed.size() > 64) return std::string();
  std::string best;
  std::size_t bestDistance = most + 1;
  for (const std::string& word : known) {
    const std::size_t distance = editDistance(typed, word);
    if (distance < bestDistance) {
      best = word;
      bestDistance = distance;
    }
  }
  return best;
}
