// E-mail and web addresses read aloud separator by separator, with short
// labels spelled and a scheme read out.
#include <algorithm>
#include <span>
#include <unordered_set>

#include "Dezerezizi/Phonon/PhononScalars.h"
#include "Dezerezizi/Phonon/PhononTextRewriter.h"
#include "Dezerezizi/Phonon/PhononTopLevelDomains.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using namespace phonon;

namespace {

// The set is built on the first call and kept for later ones. It holds views, not copies, so the
// characters in topLevelDomainList have to stay in place.
const std::unordered_set<std::string_view>& topLevelDomainSet() {
  static const std::unordered_set<std::string_view> set(topLevelDomainList,
                                                        topLevelDomainList + topLevelDomainCount);
  return set;
}

// Host labels and paths: ASCII letters and digits, "-", and letters and
// numbers beyond ASCII.
bool isLabelScalar(char32_t c) {
  if (c <= 0x7F) return isAsciiLetter(c) || isDigit(c) || c == U'-';
  return platform::unicode::isAlphabetic(c) || platform::unicode::isNumber(c);
}

// ASCII only, unlike isLabelScalar. A domain with "é" in it ends the label early, the rest is not
// sentence punctuation, and rewriteEmail declines the token.
bool isEmailLabelScalar(char32_t c) { return isAsciiLetter(c) || isDigit(c) || c == U'-'; }

// Labels joined by ".", starting at `position`; moves past them. A "." not
// followed by a label is left in place.
template <typename Member>
std::vector<std::u32string_view> readLabels(std::u32string_view s, std::size_t& position, Member member) {
  // The views point into `s`, so the token must outlive them. For "a.b." the labels are "a" and
  // "b" and `position` stops on the last ".", which lets callers treat it as sentence punctuation.
  std::vector<std::u32string_view> labels;
  auto runAt = [&](std::size_t start) {
    std::size_t end = start;
    while (end < s.size() && member(s[end])) ++end;
    return end;
  };
  std::size_t end = runAt(position);
  // With no label at the start, `position` stays where it was and the empty result tells the
  // caller to decline.
  if (end == position) return labels;
  labels.push_back(s.substr(position, end - position));
  position = end;
  while (position < s.size() && s[position] == U'.') {
    end = runAt(position + 1);
    if (end == position + 1) break;
    labels.push_back(s.substr(position + 1, end - position - 1));
    position = end;
  }
  return labels;
}

// True for "Com", false for "com" and "COM".
bool hasUpperAndLower(std::u32string_view label) {
  bool upper = false;
  bool lower = false;
  for (char32_t c : label) {
    upper = upper || platform::unicode::isUppercase(c);
    lower = lower || platform::unicode::isLowercase(c);
  }
  return upper && lower;
}

std::u32string withWords(const std::vector<std::u32string>& words, std::u32string_view tail) {
  return joined(words, U" ") + std::u32string(tail);
}

}  // namespace

std::span<const std::string_view> PhononTextRewriter::topLevelDomains() noexcept {
  return {topLevelDomainList, topLevelDomainCount};
}

// Spells "www" as "W-W-W" and a two-scalar ASCII run such as "uk" as "U-K". The rest, including
// the mixed-case "Www", comes back unchanged.
std::u32string PhononTextRewriter::readLabel(std::u32string_view run) {
  if (run == U"www" || run == U"WWW") return U"W-W-W";
  if (run.size() == 2 && isAscii(run)) return std::u32string{asciiUpper(run[0]), U'-', asciiUpper(run[1])};
  return std::u32string(run);
}

// Dashes, slashes and digits each end the pending run and become words of their own, so "my-site2"
// gives "my", "dash", "site", "2". Since the run is cut first, "uk1" still has its "uk" spelled as
// "U-K".
std::vector<std::u32string> PhononTextRewriter::readSegment(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::u32string pending;
  auto flush = [&] {
    if (!pending.empty()) words.push_back(readLabel(pending));
    pending.clear();
  };
  for (char32_t c : text) {
    if (c == U'-') {
      flush();
      words.emplace_back(U"dash");
    } else if (c == U'/') {
      flush();
      words.emplace_back(U"slash");
    } else if (isDigit(c)) {
      flush();
      words.emplace_back(1, c);
    } else {
      pending.push_back(c);
    }
  }
  flush();
  return words;
}

bool PhononTextRewriter::isTopLevelDomain(std::u32string_view label) {
  std::string upper;
  upper.reserve(label.size());
  for (char32_t c : label) {
    // Must come before the cast to char, which would cut a larger scalar down to an unrelated
    // byte.
    if (c > 0x7F) return false;
    upper.push_back(static_cast<char>(asciiUpper(c)));
  }
  return topLevelDomainSet().contains(upper);
}

std::optional<std::u32string> PhononTextRewriter::rewriteEmail(std::u32string_view token) {
  const std::size_t at = token.find(U'@');
  if (at == std::u32string_view::npos || at == 0) return std::nullopt;
  const std::u32string_view local = token.substr(0, at);
  for (char32_t c : local) {
    if (!(isAsciiLetter(c) || isDigit(c) || c == U'-' || c == U'_' || c == U'.' || c == U'+')) {
      return std::nullopt;
    }
  }
  std::size_t position = at + 1;
  const auto labels = readLabels(token, position, isEmailLabelScalar);
  const std::u32string_view tail = token.substr(position);
  // A second "@" or a "/" ends up in the tail and declines the token here. Requiring two labels
  // also makes labels.back() valid below.
  if (labels.size() < 2 || !allSentencePunctuation(tail)) return std::nullopt;

  std::vector<std::u32string> words;
  std::u32string run;
  auto flushRun = [&] {
    if (!run.empty()) words.push_back(run);
    run.clear();
  };
  for (char32_t c : local) {
    std::u32string_view word;
    switch (c) {
      case U'_': word = U"underscore"; break;
      case U'.': word = U"dot"; break;
      case U'+': word = U"plus"; break;
      case U'-': word = U"dash"; break;
      // `continue` skips the flush below, so letters and digits gather in one run. Digits are not
      // split off here as they are in readSegment.
      default: run.push_back(c); continue;
    }
    flushRun();
    words.emplace_back(word);
  }
  flushRun();
  words.emplace_back(U"at");
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
    if (i > 0) words.emplace_back(U"dot");
    for (char32_t c : labels[i]) {
      if (c == U'-') {
        flushRun();
        words.emplace_back(U"dash");
      } else {
        run.push_back(c);
      }
    }
    flushRun();
  }
  words.emplace_back(U"dot");
  words.push_back(readLabel(labels.back()));
  return withWords(words, tail);
}

std::optional<std::u32string> PhononTextRewriter::rewriteWebAddress(std::u32string_view token) {
  std::vector<std::u32string> words;
  std::size_t position = 0;
  bool scheme = false;
  if (startsWithAscii(token, "https://")) {
    words = {U"H-T-T-P-S", U"colon", U"slash", U"slash"};
    position = 8;
    scheme = true;
  } else if (startsWithAscii(token, "http://")) {
    words = {U"H-T-T-P", U"colon", U"slash", U"slash"};
    position = 7;
    scheme = true;
  }
  const auto labels = readLabels(token, position, isLabelScalar);
  if (labels.empty()) return std::nullopt;
  // readLabels stopped at a scalar that is no label scalar, so a path that isn't empty starts with
  // "/". A "." ends the path: "/a.html" leaves ".html" as the tail and the token is declined.
  const std::size_t pathStart = position;
  while (position < token.size() && (isLabelScalar(token[position]) || token[position] == U'/')) ++position;
  const std::u32string_view path = token.substr(pathStart, position - pathStart);
  const std::u32string_view tail = token.substr(position);
  if (!allSentencePunctuation(tail)) return std::nullopt;
  if (labels.size() < 2 || !isTopLevelDomain(labels.back())) return std::nullopt;
  // A last label in mixed case, as in "example.Com", counts as an address only after a scheme or
  // when the first label is "www" in whatever case.
  if (hasUpperAndLower(labels.back())) {
    std::u32string first(labels.front());
    for (char32_t& c : first) c = asciiLower(c);
    if (!scheme && first != U"www") return std::nullopt;
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) words.emplace_back(U"dot");
    for (std::u32string& word : readSegment(labels[i])) words.push_back(std::move(word));
  }
  if (!path.empty()) {
    for (std::u32string& word : readSegment(path)) words.push_back(std::move(word));
  }
  return withWords(words, tail);
}

}  // namespace dezerezizi
