// Regular expressions with ICU's syntax over UTF-8 text. A pattern is
// compiled once and may be shared by any number of threads (each call makes
// its own matcher). Positions are UTF-8 byte ranges on scalar boundaries;
// ill-formed bytes match as U+FFFD, one per maximal ill-formed subsequence.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regex {

// A half-open byte range [start, end) of the searched text.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const noexcept { return end - start; }
  bool operator==(const Range&) const = default;
};

struct Match {
  // Index 0 is the whole match, then one entry per capture group; a group
  // that took no part in the match has no range (an empty one has a range).
  std::vector<std::optional<Range>> groups;

  Range range() const { return *groups.front(); }
  std::optional<Range> group(std::size_t index) const {
    return index < groups.size() ? groups[index] : std::nullopt;
  }
  // The group's text within `text` (the searched text); empty when the group
  // took no part.
  std::string_view groupText(std::string_view text, std::size_t index) const {
    const auto r = group(index);
    return r ? text.substr(r->start, r->size()) : std::string_view();
  }
};

struct Options {
  bool caseInsensitive = false;
  // "^" and "$" match at every line start and end, not only the text's.
  bool multiLine = false;
};

// A pattern that does not compile: ICU's error name and where in the pattern
// (a UTF-16 offset, -1 when ICU gives none).
class RegexError : public std::runtime_error {
 public:
  RegexError(std::string pattern, std::string errorName, int offset);
  const std::string& pattern() const noexcept { return pattern_; }
  const std::string& errorName() const noexcept { return errorName_; }
  int offset() const noexcept { return offset_; }

 private:
  std::string pattern_;
  std::string errorName_;
  int offset_;
};

class Regex {
 public:
  // Throws RegexError.
  explicit Regex(std::string_view pattern, Options options = {});

  // Every match in text order; after an empty match the search moves on by
  // one character.
  std::vector<Match> allMatches(std::string_view text) const;
  std::optional<Match> firstMatch(std::string_view text) const;
  // Capture groups, not counting the whole match.
  std::size_t groupCount() const noexcept;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform::regex
