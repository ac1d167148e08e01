#include "platform/foundation/Text/Regex.h"

#include <unicode/regex.h>
#include <unicode/utypes.h>

#include "platform/foundation/Text/Utf16Text.h"

namespace platform::regex {

RegexError::RegexError(std::string pattern, std::string errorName, int offset)
    : std::runtime_error("regular expression \"" + pattern + "\" failed: " + errorName +
                         (offset >= 0 ? " at " + std::to_string(offset) : std::string())),
      pattern_(std::move(pattern)),
      errorName_(std::move(errorName)),
      offset_(offset) {}

struct Regex::Compiled {
  std::string source;
  std::unique_ptr<icu::RegexPattern> pattern;
  std::size_t groupCount = 0;
};

Regex::Regex(std::string_view pattern, Options options) {
  auto compiled = std::make_shared<Compiled>();
  compiled->source = std::string(pattern);
  uint32_t flags = 0;
  if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.multiLine) flags |= UREGEX_MULTILINE;
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  const auto wide = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  compiled->pattern.reset(icu::RegexPattern::compile(wide, flags, where, status));
  if (U_FAILURE(status) || !compiled->pattern) {
    throw RegexError(compiled->source, u_errorName(status), U_FAILURE(status) ? where.offset : -1);
  }
  std::unique_ptr<icu::RegexMatcher> probe(compiled->pattern->matcher(status));
  if (U_FAILURE(status)) throw RegexError(compiled->source, u_errorName(status), -1);
  compiled->groupCount = static_cast<std::size_t>(probe->groupCount());
  compiled_ = std::move(compiled);
}

std::size_t Regex::groupCount() const noexcept { return compiled_->groupCount; }

namespace {
// Runs the search; `visit` returns false to stop after a match.
template <class Visit>
void search(const icu::RegexPattern& pattern, const std::string& source, std::size_t groupCount,
            std::string_view text, Visit visit) {
  const auto wide = unicode::detail::toUtf16(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(wide.text, status));
  if (U_FAILURE(status)) throw RegexError(source, u_errorName(status), -1);
  while (matcher->find(status)) {
    Match match;
    match.groups.reserve(groupCount + 1);
    for (std::size_t g = 0; g <= groupCount; ++g) {
      const auto group = static_cast<int32_t>(g);
      const int32_t start = matcher->start(group, status);
      const int32_t end = matcher->end(group, status);
      if (start < 0 || end < 0) {
        match.groups.emplace_back();
      } else {
        match.groups.emplace_back(Range{wide.byteOffset(start), wide.byteOffset(end)});
      }
    }
    if (U_FAILURE(status)) break;
    if (!visit(std::move(match))) return;
  }
  if (U_FAILURE(status)) throw RegexError(source, u_errorName(status), -1);
}
}  // namespace

std::vector<Match> Regex::allMatches(std::string_view text) const {
  std::vector<Match> matches;
  search(*compiled_->pattern, compiled_->source, compiled_->groupCount, text, [&](Match&& match) {
    matches.push_back(std::move(match));
    return true;
  });
  return matches;
}

std::optional<Match> Regex::firstMatch(std::string_view text) const {
  std::optional<Match> first;
  search(*compiled_->pattern, compiled_->source, compiled_->groupCount, text, [&](Match&& match) {
    first = std::move(match);
    return false;
  });
  return first;
}

}  // namespace platform::regex
