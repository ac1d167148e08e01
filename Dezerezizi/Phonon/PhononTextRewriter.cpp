// The token loop, the output operations, and the rules for phone numbers,
// codes after "ending in", digit groups, abbreviations, elongated words,
// slashes, "@" and "+".
#include "Dezerezizi/Phonon/PhononTextRewriter.h"

#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Dezerezizi/Phonon/PhononScalars.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using namespace phonon;

namespace {

// Keys are matched exactly, case and period included: "Mar." is expanded and "Mar" is not, while
// "Lt" and "Lt." each have a row. The declared size must follow the number of rows, as missing
// rows would become empty entries.
constexpr std::array<PhononTextRewriter::Abbreviation, 54> abbreviationTable = {{
    {"Lt", "Lieutenant"},        {"Lt.", "Lieutenant"},      {"Col.", "Colonel"},
    {"Sgt.", "Sergeant"},        {"Sgt", "Sergeant"},        {"Capt.", "Captain"},
    {"Cpl.", "Corporal"},        {"Gen.", "General"},        {"Adm.", "Admiral"},
    {"Sen.", "Senator"},         {"Sens.", "Senators"},      {"Rep.", "Representative"},
    {"Reps.", "Representatives"}, {"Gov.", "Governor"},      {"Pres.", "President"},
    {"Det.", "Detective"},       {"Insp.", "Inspector"},     {"Supt.", "Superintendent"},
    {"Ft.", "Fort"},             {"Mt.", "Mount"},           {"Jan.", "January"},
    {"Feb.", "February"},        {"Mar.", "March"},          {"Apr.", "April"},
    {"Jun.", "June"},            {"Jul.", "July"},           {"Aug.", "August"},
    {"Sep.", "September"},       {"Sept.", "September"},     {"Oct.", "October"},
    {"Nov.", "November"},        {"Dec.", "December"},       {"Mon.", "Monday"},
    {"Tue.", "Tuesday"},         {"Tues.", "Tuesday"},       {"Wed.", "Wednesday"},
    {"Thu.", "Thursday"},        {"Thur.", "Thursday"},      {"Thurs.", "Thursday"},
    {"Fri.", "Friday"},          {"Sat.", "Saturday"},       {"Sun.", "Sunday"},
    {"vol.", "volume"},          {"Vol.", "Volume"},         {"ed.", "edition"},
    {"approx.", "approximately"}, {"Approx.", "Approximately"}, {"dept.", "department"},
    {"Dept.", "Department"},     {"vs.", "versus"},          {"w/", "with"},
    {"W/", "With"},              {"w/o", "without"},         {"W/o", "Without"},
}};

// rewriteFallback uses these to leave unit fractions such as "mg/dL" unsplit. Case matters, which
// is why "ml" and "mL" are both listed.
constexpr std::array<std::string_view, 30> unitTable = {
    "km", "kg", "mg",  "ml",  "mL", "dL", "mol", "kJ", "kW", "kWh", "Hz", "min", "hr",   "hrs", "sec",
    "ft", "lb", "lbs", "oz",  "mi", "mph", "kph", "yd", "cm", "mm",  "yr", "wk",  "mo", "kcal", "rpm"};

// The views in the map point at string literals, so they stay valid for the whole run. If a key
// were listed twice, emplace would keep the first row.
const std::unordered_map<std::string_view, std::string_view>& abbreviationMap() {
  static const std::unordered_map<std::string_view, std::string_view> map = [] {
    std::unordered_map<std::string_view, std::string_view> built;
    for (const auto& entry : abbreviationTable) built.emplace(entry.key, entry.expansion);
    return built;
  }();
  return map;
}

const std::unordered_set<std::string_view>& unitSet() {
  static const std::unordered_set<std::string_view> set(unitTable.begin(), unitTable.end());
  return set;
}

// ASCII scalars as a narrow string; callers check they are ASCII.
std::string narrow(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

// One token of a spaced-out number: at most eight digits or capitals, with at least one digit.
// "555" and "4B" pass; "HELLO" does not, so ordinary words in capitals end a number.
bool isPhoneGroup(std::u32string_view core) {
  if (core.empty() || core.size() > 8) return false;
  bool digit = false;
  for (char32_t c : core) {
    if (!isDigit(c) && !isAsciiUpper(c)) return false;
    digit = digit || isDigit(c);
  }
  return digit;
}

// Repeats of other letters are left as written, so "hmmm" keeps its three m's.
bool isElongatingLetter(char32_t c) {
  switch (asciiLower(c)) {
    case U'a': case U'e': case U'i': case U'o': case U'u': case U'y': case U'h': case U'w':
      return true;
    default:
      return false;
  }
}

// Three equal copies of `c` in a row within s[from, to).
bool hasTripleOf(std::u32string_view s, std::size_t from, std::size_t to, char32_t c) {
  std::size_t run = 0;
  for (std::size_t i = from; i < to; ++i) {
    run = s[i] == c ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

// A day and a month, in either order.
bool formDayAndMonth(std::u32string_view a, std::u32string_view b) {
  // The length limit also keeps the sum in value() below 100, so it cannot overflow.
  if (a.size() > 2 || b.size() > 2 || !allDigits(a) || !allDigits(b)) return false;
  auto value = [](std::u32string_view s) {
    int v = 0;
    for (char32_t c : s) v = v * 10 + static_cast<int>(c - U'0');
    return v;
  };
  const int x = value(a);
  const int y = value(b);
  if (x < 1) return false;
  // Either order passes, so 17 and 5 fit as well as 5 and 17. Month lengths are not looked at: 31
  // and 2 pass too.
  return (x <= 31 && y >= 1 && y <= 12) || (x <= 12 && y >= 1 && y <= 31);
}

}  // namespace

std::span<const PhononTextRewriter::Abbreviation> PhononTextRewriter::abbreviations() noexcept {
  return abbreviationTable;
}

std::span<const std::string_view> PhononTextRewriter::unitAbbreviations() noexcept { return unitTable; }

// A comma or period replaces the whitespace and most ASCII punctuation before it, one scalar at a
// time: "what?!" followed by "." becomes "what.". The signs listed below can belong to the word or
// amount, so "100%." keeps its percent sign.
void PhononTextRewriter::appendScalar(std::u32string& out, char32_t scalar) {
  if (scalar == U',' || scalar == U'.') {
    while (!out.empty()) {
      const char32_t last = out.back();
      bool remove = false;
      if (isWhiteSpace(last)) {
        remove = true;
      } else if (isAsciiPunctuation(last)) {
        switch (last) {
          case U'"': case U'#': case U'%': case U'&': case U'\'': case U'+': case U'@':
            break;
          case U'$':
            // A dollar sign right after a digit ("5$") is the amount's own.
            remove = out.size() < 2 || !isDigit(out[out.size() - 2]);
            break;
          default:
            remove = true;
        }
      }
      if (!remove) break;
      out.pop_back();
    }
  }
  out.push_back(scalar);
}

void PhononTextRewriter::appendWord(std::u32string& out, std::u32string_view word) {
  // Words go through appendScalar too, so a comma or period inside one follows the same clean-up
  // rule.
  for (char32_t c : word) appendScalar(out, c);
}

// Neither opens the text with a space nor doubles one; the split into tokens relies on this.
void PhononTextRewriter::separate(std::u32string& out) {
  if (!out.empty() && !isWhiteSpace(out.back())) out.push_back(U' ');
}

// Leaves a space after the word, so a caller has to trim the end when its text is complete.
void PhononTextRewriter::speakWord(std::u32string& out, std::u32string_view word) {
  separate(out);
  appendWord(out, word);
  separate(out);
}

// Gathers the longest run of groups from `index` on. A "+" counts only on the first token, and a
// group with trailing punctuation is still taken but ends the run: "+1 555 0100, 7" gives three
// groups and the tail ",".
PhononTextRewriter::PhoneGroups PhononTextRewriter::collectPhoneGroups(Tokens tokens, std::size_t index) {
  PhoneGroups found;
  for (std::size_t j = index; j < tokens.size(); ++j) {
    std::u32string_view token = tokens[j];
    if (j == index && !token.empty() && token.front() == U'+') {
      found.plus = true;
      token.remove_prefix(1);
    }
    const auto [core, tail] = splitCoreTail(token);
    if (!isPhoneGroup(core)) break;
    found.groups.push_back(core);
    // Can only turn from true to false: one group that is not a four-digit 19xx or 20xx settles it
    // for the run.
    found.allYears = found.allYears && core.size() == 4 && (core.starts_with(U"19") || core.starts_with(U"20"));
    if (!tail.empty()) {
      found.tail = tail;
      break;
    }
  }
  return found;
}

std::optional<PhononTextRewriter::GroupReading> PhononTextRewriter::rewritePhoneNumber(Tokens tokens,
                                                                                      std::size_t index) {
  if (index >= tokens.size()) return std::nullopt;
  const PhoneGroups found = collectPhoneGroups(tokens, index);
  const auto& groups = found.groups;
  // Three or more years in a row are a list, not a number. Two years pass this line but are
  // declined below unless a "+" came first, since neither starts with 0.
  if (found.allYears && groups.size() != 2) return std::nullopt;
  if (groups.size() < 2) return std::nullopt;
  // Two plain numbers side by side are common in text, so a pair needs a sign of its own: "12 34"
  // is declined, "0800 123" is accepted. Three groups need no such sign.
  if (groups.size() == 2 && !found.plus && groups[0].front() != U'0' && groups[1].front() != U'0') {
    return std::nullopt;
  }

  std::u32string text = found.plus ? U"plus " : U"";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) text += U", ";
    text += spellDigits(groups[g]);
  }
  text += found.tail;
  // Each group came from one token, so the group count is also the number of tokens to skip.
  return GroupReading{std::move(text), groups.size()};
}

// Reads the code in "ending in -4821.". The word before "in" is taken from the output because it
// has already been handled; only "in" and the code are consumed, and the tail "." is put back
// after the digits.
std::optional<PhononTextRewriter::GroupReading> PhononTextRewriter::rewriteEndingIn(
    Tokens tokens, std::size_t index, std::optional<std::u32string_view> previousOutput) {
  if (!previousOutput || index + 1 >= tokens.size()) return std::nullopt;
  // No scalar beyond ASCII lower-cases to these ASCII words, so ASCII
  // lower-casing decides as full lower-casing would.
  std::u32string previous(*previousOutput);
  for (char32_t& c : previous) c = asciiLower(c);
  if (previous != U"ending" && previous != U"ends" && previous != U"ended") return std::nullopt;
  if (tokens[index] != U"in") return std::nullopt;
  const auto [core, tail] = splitCoreTail(tokens[index + 1]);
  // The hyphen is required and then dropped. Without it the token is left to the other rules.
  if (core.size() < 2 || core.front() != U'-') return std::nullopt;
  bool digit = false;
  for (char32_t c : core.substr(1)) {
    if (!isDigit(c) && c != U'-' && !isAsciiUpper(c)) return std::nullopt;
    digit = digit || isDigit(c);
  }
  if (!digit) return std::nullopt;
  return GroupReading{U"in " + spellDigits(core.substr(1)) + std::u32string(tail), 2};
}

std::optional<std::u32string> PhononTextRewriter::rewriteDigitGroups(std::u32string_view token) {
  const auto [core, tail] = splitCoreTail(token);
  std::size_t separators = 0;
  bool underscore = false;
  for (char32_t c : core) {
    if (c == U'-' || c == U'_') {
      ++separators;
      underscore = underscore || c == U'_';
    } else if (!isDigit(c)) {
      return std::nullopt;
    }
  }
  // One separator is not enough, so a range such as "12-34" is left alone.
  if (separators < 2) return std::nullopt;
  std::vector<std::u32string_view> parts;
  std::vector<char32_t> following;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= core.size(); ++i) {
    if (i == core.size() || core[i] == U'-' || core[i] == U'_') {
      // An empty part means a leading, trailing or doubled separator, and the token is declined:
      // "1--2" is not a digit group.
      if (i == start) return std::nullopt;
      parts.push_back(core.substr(start, i - start));
      // The separator after each part is remembered because "_" is spoken and "-" is silent; U'\0'
      // marks the last part.
      following.push_back(i == core.size() ? U'\0' : core[i]);
      start = i + 1;
    }
  }
  // Three hyphenated parts that can be a date are declined: "2024-05-17" has the year first,
  // "17-05-24" has it last. An underscore anywhere rules out a date.
  if (!underscore && parts.size() == 3) {
    const bool yearFirst = parts[0].size() == 4 && formDayAndMonth(parts[1], parts[2]);
    const bool yearLast = (parts[2].size() == 4 || parts[2].size() == 2) && formDayAndMonth(parts[0], parts[1]);
    if (yearFirst || yearLast) return std::nullopt;
  }
  std::vector<std::u32string> words;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // Short parts stay whole and parts of four or more digits are spelled out, so "12-345-6789"
    // becomes "12 345 6 7 8 9".
    if (parts[p].size() < 4) {
      words.emplace_back(parts[p]);
    } else {
      for (char32_t c : parts[p]) words.emplace_back(1, c);
    }
    if (following[p] == U'_') words.emplace_back(U"underscore");
  }
  return joined(words, U" ") + std::u32string(tail);
}

std::optional<std::u32string> PhononTextRewriter::expandAbbreviation(std::u32string_view token) {
  auto [core, tail] = splitCoreTail(token);
  std::u32string key(core);
  // Only the first period joins the key; what follows it is kept. With core "Dec" and tail ".!",
  // the key is "Dec." and the result is "December!".
  if (!tail.empty() && tail.front() == U'.') {
    key.push_back(U'.');
    tail.remove_prefix(1);
  }
  // narrow() cuts each scalar to one byte, so a scalar beyond ASCII must be turned away first or
  // it could match a wrong key.
  if (!isAscii(key)) return std::nullopt;
  const auto& map = abbreviationMap();
  const auto found = map.find(narrow(key));
  if (found == map.end()) return std::nullopt;
  return ascii(found->second) + std::u32string(tail);
}

std::optional<std::u32string> PhononTextRewriter::collapseElongation(std::u32string_view token) {
  const auto [core, tail] = splitCoreTail(token);
  if (core.size() < 3) return std::nullopt;
  bool lower = false;
  for (char32_t c : core) {
    if (!isAsciiLetter(c)) return std::nullopt;
    lower = lower || isAsciiLower(c);
  }
  // A word wholly in capitals is left alone, so "AAA" is not shortened.
  if (!lower) return std::nullopt;
  bool elongated = false;
  // Looks for one run of three first, so that a word with only doubled letters, such as "book", is
  // declined and goes on to the fallback.
  for (std::size_t k = 2; k < core.size() && !elongated; ++k) {
    elongated = core[k] == core[k - 1] && core[k] == core[k - 2] && isElongatingLetter(core[k]);
  }
  if (!elongated) return std::nullopt;
  std::u32string text;
  for (std::size_t k = 0; k < core.size(); ++k) {
    const char32_t c = core[k];
    // Drops a repeat only if it lies in a run of three or more. The window reaches two places
    // either way, so three equal letters in a row within it must include position k. In "foodieee"
    // the double o stays and the e's shrink to one, giving "foodie".
    const bool drop = k > 0 && c == core[k - 1] && isElongatingLetter(c) &&
                      hasTripleOf(core, k >= 2 ? k - 2 : 0, std::min(core.size(), k + 3), c);
    if (!drop) text.push_back(c);
  }
  return text + std::u32string(tail);
}

// Used on the pieces that rewriteFallback makes. It tries the same rules in the same order as the
// loop in rewrite, so the two lists must change together, but it never calls the fallback, so a
// piece is not split again.
std::u32string PhononTextRewriter::rewriteSingleToken(std::u32string_view token) {
  if (auto text = rewriteNumberToken(token)) return std::move(*text);
  if (auto text = rewriteCurrencyToken(token)) return std::move(*text);
  if (auto text = rewriteDigitGroups(token)) return std::move(*text);
  if (auto text = rewriteEmail(token)) return std::move(*text);
  if (auto text = rewriteWebAddress(token)) return std::move(*text);
  if (auto text = expandAbbreviation(token)) return std::move(*text);
  if (auto text = collapseElongation(token)) return std::move(*text);
  return std::u32string(token);
}

std::u32string PhononTextRewriter::rewriteFallback(std::u32string_view token) {
  // Trailing punctuation is set aside so that "and/or." can still be split. A final "/" is not set
  // aside: "either/" then has an empty last piece and stays whole.
  std::size_t end = token.size();
  while (end > 0 && isAsciiPunctuation(token[end - 1]) && token[end - 1] != U'/') --end;
  const std::u32string_view stripped = token.substr(0, end);
  const std::u32string_view trailing = token.substr(end);
  const auto pieces = splitKeepingEmpty(stripped, U'/');
  bool split = pieces.size() >= 2;
  for (std::size_t p = 0; split && p < pieces.size(); ++p) {
    const std::u32string_view piece = pieces[p];
    // Every piece needs at least two scalars, all alphabetic, and must not be a unit. "and/or" is
    // split; "km/h" fails on the single letter and "mg/dL" on the units.
    if (piece.size() < 2) split = false;
    for (char32_t c : piece) split = split && platform::unicode::isAlphabetic(c);
    if (split && isAscii(piece) && unitSet().contains(narrow(piece))) split = false;
  }
  if (split) {
    std::vector<std::u32string> words;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      std::u32string piece(pieces[p]);
      // The last piece gets the punctuation back before it is rewritten, so the rules can see it:
      // "and/or." gives "and or.".
      if (p + 1 == pieces.size()) piece += trailing;
      words.push_back(rewriteSingleToken(piece));
    }
    return joined(words, U" ");
  }
  if (token.find(U'@') == std::u32string_view::npos && token.find(U'+') == std::u32string_view::npos) {
    return std::u32string(token);
  }
  // The token is rebuilt through the output operations, which space the spoken words: "C++"
  // becomes "C plus plus". A comma after the sign also removes the space that speakWord left.
  std::u32string rebuilt;
  for (char32_t c : token) {
    if (c == U'+') {
      speakWord(rebuilt, U"plus");
    } else if (c == U'@') {
      speakWord(rebuilt, U"at");
    } else {
      appendScalar(rebuilt, c);
    }
  }
  while (!rebuilt.empty() && isWhiteSpace(rebuilt.back())) rebuilt.pop_back();
  // The rebuilt text can hold several words, and each gets the single-token rules it could not
  // match while joined by "+" or "@".
  std::vector<std::u32string> words;
  for (std::u32string_view piece : splitKeepingEmpty(rebuilt, U' ')) words.push_back(rewriteSingleToken(piece));
  return joined(words, U" ");
}

std::string PhononTextRewriter::rewrite(std::u32string_view scalars) {
  std::vector<std::u32string> tokens;
  for (std::u32string_view piece : splitKeepingEmpty(scalars, U' ')) tokens.emplace_back(piece);
  std::vector<std::u32string> output;
  output.reserve(tokens.size());
  // A run of year groups declines the phone rule at each of its tokens (no
  // later token can carry the "+", and two years are no phone number), so
  // the run is looked at once rather than once per token.
  std::size_t phoneDeclinedBefore = 0;
  std::size_t i = 0;
  while (i < tokens.size()) {
    // Rules that span several tokens come before the single-token ones, which would otherwise
    // rewrite the parts of a phone number one by one.
    std::optional<GroupReading> group = rewriteCurrencyScale(tokens, i);
    if (!group && i >= phoneDeclinedBefore) {
      group = rewritePhoneNumber(tokens, i);
      if (!group) {
        const PhoneGroups found = collectPhoneGroups(tokens, i);
        // For "1990 1991 1992" this sets the mark to 3, and the next two tokens skip the phone
        // rule.
        if (found.allYears) phoneDeclinedBefore = i + found.groups.size();
      }
    }
    if (!group) {
      group = rewriteEndingIn(tokens, i,
                              output.empty() ? std::nullopt : std::optional<std::u32string_view>(output.back()));
    }
    // Must come before expandAbbreviation, which would take "Lt" alone and leave "Col" as it is,
    // since the table has only "Col.". The tail is kept, so "Lt Col," becomes "Lieutenant
    // Colonel,".
    if (!group && tokens[i] == U"Lt" && i + 1 < tokens.size()) {
      const auto [core, tail] = splitCoreTail(tokens[i + 1]);
      if (core == U"Col") group = GroupReading{U"Lieutenant Colonel" + std::u32string(tail), 2};
    }
    if (group) {
      output.push_back(std::move(group->text));
      i += group->consumed;
      continue;
    }
    const std::u32string_view token = tokens[i];
    // The first rule that returns a value wins, and the fallback runs only if none did. One token
    // gives one output entry, which may hold several words.
    std::optional<std::u32string> text = rewriteNumberToken(token);
    if (!text) text = rewriteCurrencyToken(token);
    if (!text) text = rewriteDigitGroups(token);
    if (!text) text = rewriteEmail(token);
    if (!text) text = rewriteWebAddress(token);
    if (!text) text = expandAbbreviation(token);
    if (!text) text = collapseElongation(token);
    output.push_back(text ? std::move(*text) : rewriteFallback(token));
    ++i;
  }
  return toUtf8(joined(output, U" "));
}

}  // namespace dezerezizi
