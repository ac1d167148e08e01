/*
 * Turns each word into a unit and lets a chain of passes merge neighbouring units, each pass
 * working on the result of the one before. A merged unit keeps the word index of its leftmost
 * part, so at the end the surviving indices are the places where a boundary lies. The order of the
 * passes decides the outcome, because a unit that has grown no longer matches the tests for single
 * characters or for short length.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinWordBoundaries.h"

#include <algorithm>
#include <string_view>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

namespace {

struct Unit {
  std::vector<std::string> text;  // NFC characters
  std::vector<int> tones;
  // Index of the unit's first word in the caller's list; absorb() leaves it alone.
  std::size_t first = 0;
};

using Units = std::vector<Unit>;

constexpr std::string_view bu = "\u4E0D";
constexpr std::string_view yi = "\u4E00";

// True only for a unit of exactly this one character, so a 不 or 一 that has already merged no
// longer matches.
bool is(const Unit& unit, std::string_view character) { return unit.text.size() == 1 && unit.text[0] == character; }

void absorb(Unit& into, const Unit& next) {
  into.text.insert(into.text.end(), next.text.begin(), next.text.end());
  into.tones.insert(into.tones.end(), next.tones.begin(), next.tones.end());
}

Unit merged(Unit a, const Unit& b) {
  absorb(a, b);
  return a;
}

Units mergeBu(const Units& units) {
  Units out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    Unit candidate = i >= 1 && is(units[i - 1], bu) ? merged(units[i - 1], units[i]) : units[i];
    // A lone 不 is held back, because the next round puts it in front of its successor; as the last
    // unit it has nothing to lean on and is kept.
    if (is(candidate, bu) && i + 1 < units.size()) continue;
    out.push_back(std::move(candidate));
  }
  return out;
}

Units mergeYi(const Units& units) {
  Units stage;
  for (std::size_t i = 0; i < units.size();) {
    // A 一 A, as in 看一看, becomes one unit. This has to run before the loop below, which would tie 一
    // to the second A and leave the first one apart.
    if (i >= 1 && i + 1 < units.size() && is(units[i], yi) && units[i - 1].text.size() == 1 &&
        units[i + 1].text.size() == 1 && units[i - 1].text[0] == units[i + 1].text[0] && !stage.empty()) {
      absorb(stage.back(), units[i]);
      absorb(stage.back(), units[i + 1]);
      i += 2;
    } else {
      stage.push_back(units[i]);
      i += 1;
    }
  }
  Units out;
  for (Unit& unit : stage) {
    if (!out.empty() && is(out.back(), yi))
      absorb(out.back(), unit);
    else
      out.push_back(std::move(unit));
  }
  return out;
}

Units mergeReduplication(const Units& units) {
  Units out;
  for (const Unit& unit : units) {
    // The comparison is with the unit as grown so far: after A A has become AA, a third A differs
    // from it and starts a new unit.
    if (!out.empty() && out.back().text == unit.text)
      absorb(out.back(), unit);
    else
      out.push_back(unit);
  }
  return out;
}

bool allThird(const std::vector<int>& tones) {
  // The empty test is needed because all_of is true for an empty range.
  return !tones.empty() && std::all_of(tones.begin(), tones.end(), [](int tone) { return tone == 3; });
}

bool edgesThird(const std::vector<int>& before, const std::vector<int>& after) {
  return !before.empty() && !after.empty() && before.back() == 3 && after.front() == 3;
}

bool isReduplication(const Unit& unit) { return unit.text.size() == 2 && unit.text[0] == unit.text[1]; }

template <class ToneTest>
Units mergeThirdTonePairs(const Units& units, ToneTest tonesJoin) {
  Units out;
  std::vector<bool> joined(units.size(), false);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A unit that has just been joined to its left takes no further unit in this pass, so
    // out.back() is still units[i - 1] here. Three single third-tone characters give 2 + 1 after
    // the first pass, and the second pass may join them, as 2 + 1 is within the limit of 3; four
    // give 2 + 2 and stay apart.
    if (i >= 1 && !joined[i - 1] && tonesJoin(units[i - 1].tones, units[i].tones) && !isReduplication(units[i - 1]) &&
        units[i - 1].text.size() + units[i].text.size() <= 3) {
      absorb(out.back(), units[i]);
      joined[i] = true;
    } else {
      out.push_back(units[i]);
    }
  }
  return out;
}

Units mergeEr(const Units& units) {
  Units out;
  for (const Unit& unit : units) {
    // Both the simplified and the traditional form are matched; at the start of the text there is
    // no unit to join.
    if (!out.empty() && (is(unit, "\u513F") || is(unit, "\u5152")))
      absorb(out.back(), unit);
    else
      out.push_back(unit);
  }
  return out;
}

}  // namespace

std::vector<bool> MandarinWordBoundaries::boundaries(const std::vector<Word>& words) {
  std::vector<bool> result(words.size(), false);
  if (words.size() < 2) return result;
  Units units;
  units.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    Unit unit{{}, words[i].tones, i};
    unit.text.reserve(words[i].text.size());
    // The passes compare characters byte by byte with each other and with literals, so all must be
    // in one normal form.
    for (const std::string& character : words[i].text) unit.text.push_back(mandarin::canonicalKey(character));
    units.push_back(std::move(unit));
  }
  units = mergeBu(units);
  units = mergeYi(units);
  units = mergeReduplication(units);
  units = mergeThirdTonePairs(units, [](const auto& a, const auto& b) { return allThird(a) && allThird(b); });
  units = mergeThirdTonePairs(units, edgesThird);
  units = mergeEr(units);
  for (const Unit& unit : units) {
    if (unit.first >= 1) result[unit.first] = true;
  }
  return result;
}

}  // namespace dezerezizi
