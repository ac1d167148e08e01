/*
 * Turns one written word into phonemes through fixed stages: composing and lowercasing, cleaning
 * the letters, mapping them to segments, settling glides, grouping nuclei, cutting syllables,
 * placing stress and writing the result. The stages share one segment list, and nuclei and
 * syllables hold only indexes into it, so no segment may be inserted or erased once the nuclei are
 * built. Glides must be settled before that point, because the nuclei are split by segment kind. A
 * word without a nucleus leaves early, since the syllable stage needs at least one.
 */
#include "Dezerezizi/TtsLanguages/Spanish/SpanishWordPhonemizer.h"

#include <array>
#include <optional>
#include <string_view>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::SpanishG2P {

namespace {

namespace unicode = platform::unicode;

constexpr std::u32string_view spanishLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
constexpr std::u32string_view spanishVowelLetters = U"aeiouáéíóúü";

// Written in phones, not letters, because they are compared with the joined phones of two
// neighbouring segments; the g here is the phonetic ɡ that segmentsOf emits.
constexpr std::array<std::string_view, 13> onsetClusters = {"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ",
                                                            "pl", "bl", "kl", "ɡl", "fl", "tl"};

struct FallingDiphthong {
  std::string_view phones;
  std::string_view symbol;
};
// Keys are a vowel phone followed by a glide phone in its stored form "i" or "u". A pair that is
// not listed, such as "iu", is spelled out piece by piece.
constexpr std::array<FallingDiphthong, 7> fallingDiphthongs = {
    {{"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}}};

bool isSpanishLetter(char32_t letter) { return spanishLetters.find(letter) != std::u32string_view::npos; }
bool isSpanishVowelLetter(char32_t letter) { return spanishVowelLetters.find(letter) != std::u32string_view::npos; }
// Decides the sound of c and g. The ü is no match for the plain u test in the g case, which is why
// "güe" keeps its w while "gue" loses the u.
bool isFrontVowelLetter(char32_t letter) {
  return letter == U'e' || letter == U'i' || letter == U'é' || letter == U'í';
}

std::u32string wordScalarsOf(std::string_view text) {
  std::u32string out;
  // The loop has no step of its own: decodeNextLossy moves the position past each scalar.
  for (std::size_t at = 0; at < text.size();) out.push_back(unicode::decodeNextLossy(text, at));
  return out;
}

// Step 3: Spanish letters stay; another character stays as its base letters
// when stripping its diacritics leaves only Spanish letters.
std::u32string cleanLetters(const std::vector<std::string_view>& characters) {
  std::u32string letters;
  for (const auto character : characters) {
    const std::u32string scalars = wordScalarsOf(character);
    if (scalars.size() == 1 && isSpanishLetter(scalars.front())) {
      letters.push_back(scalars.front());
      continue;
    }
    std::u32string remainder;
    // A character is kept or dropped as a whole: "ç" decomposes to c plus a mark and gives c,
    // while "ß" has no Spanish base letter and vanishes.
    for (const char32_t scalar : wordScalarsOf(unicode::normalizeNfd(character))) {
      if (!unicode::isDiacritic(scalar)) remainder.push_back(scalar);
    }
    if (remainder.empty()) continue;
    bool allSpanish = true;
    for (const char32_t scalar : remainder) allSpanish = allSpanish && isSpanishLetter(scalar);
    if (allSpanish) letters += remainder;
  }
  return letters;
}

Segment consonant(std::string phone) { return {std::move(phone), SegmentKind::consonant, false}; }

// Step 4.
std::vector<Segment> segmentsOf(const std::u32string& letters) {
  std::vector<Segment> segments;
  const std::size_t count = letters.size();
  std::size_t at = 0;
  while (at < count) {
    const char32_t letter = letters[at];
    const char32_t next = at + 1 < count ? letters[at + 1] : U'\0';  // no letter is NUL
    const bool isLast = at + 1 == count;
    // Looks at the phone already produced, not the letter before. The view points into the last
    // segment, so it must not be used after the next push_back.
    const auto previousPhone = [&]() -> std::string_view {
      return segments.empty() ? std::string_view() : std::string_view(segments.back().phone);
    };
    std::size_t consumed = 1;
    switch (letter) {
      case U'a':
        segments.push_back({"a", SegmentKind::vowel, false});
        break;
      case U'e':
        segments.push_back({"e", SegmentKind::vowel, false});
        break;
      case U'o':
        segments.push_back({"o", SegmentKind::vowel, false});
        break;
      case U'á':
        segments.push_back({"a", SegmentKind::vowel, true});
        break;
      case U'é':
        segments.push_back({"e", SegmentKind::vowel, true});
        break;
      case U'ó':
        segments.push_back({"o", SegmentKind::vowel, true});
        break;
      case U'í':
        segments.push_back({"i", SegmentKind::vowel, true});
        break;
      case U'ú':
        segments.push_back({"u", SegmentKind::vowel, true});
        break;
      // Unaccented i and u start as glides and settleGlides may promote them. Accented í and ú are
      // vowels from the start, which gives "día" two nuclei and the result "dˈia".
      case U'i':
        segments.push_back({"i", SegmentKind::glide, false});
        break;
      case U'u':
      case U'ü':
        segments.push_back({"u", SegmentKind::glide, false});
        break;
      case U'y':
        if (isSpanishVowelLetter(next)) {
          segments.push_back(consonant("ʝ"));
        } else if (isLast && previousPhone() == "u") {
          // The u was stored as a glide; as a vowel it can carry the nucleus, with j as its coda:
          // "muy" gives "mˈuj".
          segments.back().kind = SegmentKind::vowel;
          segments.push_back(consonant("j"));
        } else {
          // As a glide it can close a diphthong: "rey" becomes r, e, i and is written "rˈA". A
          // lone "y" is promoted to a vowel later.
          segments.push_back({"i", SegmentKind::glide, false});
        }
        break;
      case U'c':
        if (next == U'h') {
          segments.push_back(consonant("ʧ"));
          consumed = 2;
        } else {
          segments.push_back(consonant(isFrontVowelLetter(next) ? "θ" : "k"));
        }
        break;
      case U'q':
        segments.push_back(consonant("k"));
        if (next == U'u') consumed = 2;
        break;
      case U'g':
        if (isLast && previousPhone() == "n") {
          // Final "ng" is one sound, so the n already stored is rewritten instead of a segment
          // being added.
          segments.back().phone = "ŋ";
        } else if (isFrontVowelLetter(next)) {
          segments.push_back(consonant("x"));
        } else if (next == U'u' && at + 2 < count && isFrontVowelLetter(letters[at + 2])) {
          // The u is silent here and is skipped: "guerra" gives "ɡˈera". In "agua" the branch
          // below leaves the u to become a glide, giving "ˈaɡwa".
          segments.push_back(consonant("ɡ"));
          consumed = 2;
        } else {
          segments.push_back(consonant("ɡ"));
        }
        break;
      case U'j':
        segments.push_back(consonant("x"));
        break;
      case U'h':
        // A medial h has no sound but still counts as a consonant, so the vowels around it cannot
        // merge: in "prohibir" the o and i stay in separate syllables. The h of "ch" never gets
        // here, as the c case consumes it.
        if (at != 0 && !isLast) segments.push_back(consonant(""));
        break;
      case U'l':
        if (next == U'l') {
          segments.push_back(consonant("ʎ"));
          consumed = 2;
        } else {
          segments.push_back(consonant("l"));
        }
        break;
      case U'r':
        if (next == U'r') {
          segments.push_back(consonant("r"));
          consumed = 2;
        } else {
          // A single r is trilled at the word start and after n, l or s, as in "honra"; elsewhere
          // it is a tap, as in "pero".
          const auto previous = previousPhone();
          const bool trill = at == 0 || previous == "n" || previous == "l" || previous == "s";
          segments.push_back(consonant(trill ? "r" : "ɾ"));
        }
        break;
      case U'ñ':
        segments.push_back(consonant("ɲ"));
        break;
      case U'v':
        segments.push_back(consonant("b"));
        break;
      case U'z':
        segments.push_back(consonant("θ"));
        break;
      case U'x':
        // Two segments rather than one, so that the syllable cut can fall between them: "taxi" is
        // split as tak-si.
        segments.push_back(consonant("k"));
        segments.push_back(consonant("s"));
        break;
      // Only b, d, f, k, m, n, p, s, t and w arrive here, and each is its own phone.
      default: {
        std::string phone;
        unicode::appendUtf8(phone, letter);
        segments.push_back(consonant(std::move(phone)));
        break;
      }
    }
    at += consumed;
  }
  return segments;
}

bool isKind(const std::vector<Segment>& segments, std::size_t index, SegmentKind kind) {
  return index < segments.size() && segments[index].kind == kind;
}

// Step 5.
void settleGlides(std::vector<Segment>& segments) {
  const std::size_t n = segments.size();
  if (n == 0) return;
  // A word-initial glide with no vowel or glide after it must carry the syllable itself, like the
  // i of "iglesia".
  if (segments[0].kind == SegmentKind::glide && (n == 1 || segments[1].kind == SegmentKind::consonant)) {
    segments[0].kind = SegmentKind::vowel;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (segments[k].kind == SegmentKind::glide && segments[k - 1].kind == SegmentKind::consonant &&
        (k + 1 == n || segments[k + 1].kind == SegmentKind::consonant)) {
      segments[k].kind = SegmentKind::vowel;
    }
  }
  // After l or r sounds a glide before a vowel becomes a syllable of its own if the l or r starts
  // the word, follows a consonant or is a trill. "cliente" thus gives "kliˈɛnte", while "familia",
  // with a vowel before the l, keeps the glide: "famˈilja".
  for (std::size_t k = 1; k + 2 <= n; ++k) {
    if (k + 1 >= n) break;
    if (segments[k].kind != SegmentKind::glide || segments[k + 1].kind != SegmentKind::vowel) continue;
    const std::string& previous = segments[k - 1].phone;
    if (previous != "l" && previous != "r" && previous != "ɾ") continue;
    if (k == 1 || isKind(segments, k - 2, SegmentKind::consonant) || previous == "r") {
      segments[k].kind = SegmentKind::vowel;
    }
  }
  // Of two glides in a row the second becomes the vowel. This has to come last: in "triunfo" an
  // earlier promotion of the u would make the loop above promote the i as well, giving an extra
  // syllable instead of "tɾjˈunfo".
  for (std::size_t k = 1; k < n; ++k) {
    if (segments[k].kind == SegmentKind::glide && segments[k - 1].kind == SegmentKind::glide) {
      segments[k].kind = SegmentKind::vowel;
    }
  }
}

// Step 6: runs of vowels and glides with at most one vowel each.
std::vector<std::vector<std::size_t>> nucleiOf(const std::vector<Segment>& segments) {
  std::vector<std::vector<std::size_t>> nuclei;
  std::vector<std::size_t> run;
  bool runHasVowel = false;
  const auto close = [&] {
    if (!run.empty()) nuclei.push_back(std::move(run));
    // A moved-from vector has no specified content, so it is cleared before reuse.
    run.clear();
    runHasVowel = false;
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto kind = segments[i].kind;
    if (kind == SegmentKind::consonant) {
      close();
      continue;
    }
    if (kind == SegmentKind::vowel) {
      // A second vowel opens a new nucleus, and a glide between two vowels stays with the first:
      // "paranoia" groups o and i, then a.
      if (runHasVowel) close();
      runHasVowel = true;
    }
    run.push_back(i);
  }
  close();
  return nuclei;
}

bool isOnsetCluster(const std::string& phones) {
  for (const auto cluster : onsetClusters) {
    if (phones == cluster) return true;
  }
  return false;
}

// Step 7.
std::vector<Syllable> syllablesOf(const std::vector<Segment>& segments, std::vector<std::vector<std::size_t>> nuclei) {
  std::vector<Syllable> syllables(nuclei.size());
  for (std::size_t i = 0; i < nuclei.size(); ++i) syllables[i].nucleus = std::move(nuclei[i]);
  // Needs at least one nucleus. All consonants before the first one form its onset, whether or not
  // they are a listed cluster.
  for (std::size_t i = 0; i < syllables.front().nucleus.front(); ++i) syllables.front().onset.push_back(i);
  for (std::size_t s = 0; s + 1 < syllables.size(); ++s) {
    const std::size_t from = syllables[s].nucleus.back() + 1;
    const std::size_t to = syllables[s + 1].nucleus.front();
    const std::size_t count = to - from;
    std::size_t onsetCount = count;
    if (count >= 2) {
      // Two consonants open the next syllable only as a listed cluster, otherwise one does. In
      // "hombre" three lie between the vowels: bɾ goes to the next onset and m stays as coda.
      onsetCount = isOnsetCluster(segments[to - 2].phone + segments[to - 1].phone) ? 2 : 1;
    }
    for (std::size_t i = from; i < to - onsetCount; ++i) syllables[s].coda.push_back(i);
    for (std::size_t i = to - onsetCount; i < to; ++i) syllables[s + 1].onset.push_back(i);
  }
  for (std::size_t i = syllables.back().nucleus.back() + 1; i < segments.size(); ++i) {
    syllables.back().coda.push_back(i);
  }
  return syllables;
}

std::string spelling(const Segment& segment) {
  if (segment.kind != SegmentKind::glide) return segment.phone;
  // Glides keep "i" or "u" until now so that they match the keys of the diphthong table.
  return segment.phone == "i" ? "j" : "w";
}

struct NucleusText {
  // Kept apart because the stress mark goes between the two parts: "bien" gives "bj", the mark,
  // then "en".
  std::string beforeVowel;
  std::string vowel;
};

// Step 9.
NucleusText nucleusText(const std::vector<Segment>& segments, const std::vector<std::size_t>& nucleus) {
  NucleusText text;
  const std::size_t size = nucleus.size();
  if (size >= 2 && segments[nucleus[size - 1]].kind == SegmentKind::glide &&
      segments[nucleus[size - 2]].kind == SegmentKind::vowel) {
    const std::string pair = segments[nucleus[size - 2]].phone + segments[nucleus[size - 1]].phone;
    for (const auto& diphthong : fallingDiphthongs) {
      if (pair != diphthong.phones) continue;
      // Only the last two segments form the symbol, and glides before them are spelled out: "buey"
      // gives "bwˈA".
      for (std::size_t i = 0; i + 2 < size; ++i) text.beforeVowel += spelling(segments[nucleus[i]]);
      text.vowel = diphthong.symbol;
      return text;
    }
  }
  std::size_t split = size - 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (segments[nucleus[i]].kind == SegmentKind::vowel) {
      split = i;
      break;
    }
  }
  for (std::size_t i = 0; i < size; ++i) (i < split ? text.beforeVowel : text.vowel) += spelling(segments[nucleus[i]]);
  return text;
}

std::string_view lastCharacter(std::string_view text) {
  const auto characters = languagetext::characters(text);
  return characters.empty() ? std::string_view() : characters.back();
}

}  // namespace

std::string phonemizeWord(std::string_view word, Stress mode) {
  const std::string prepared = languagetext::lowered(languagetext::composed(word));
  const auto characters = languagetext::characters(prepared);

  constexpr std::string_view adverbEnding = "mente";
  // The adverb's stem keeps its own stress beside that of the ending: "claramente" gives
  // "klˈaɾamˈente". The length counts characters, so a stem has at least two. The ending is a
  // fixed string and does not pass through the ɛ rule below.
  if (mode == Stress::primary && characters.size() >= 7 && std::string_view(prepared).ends_with(adverbEnding)) {
    return phonemizeWord(std::string_view(prepared).substr(0, prepared.size() - adverbEnding.size()), Stress::primary) +
           "mˈente";
  }

  std::vector<Segment> segments = segmentsOf(cleanLetters(characters));
  settleGlides(segments);
  auto nuclei = nucleiOf(segments);
  if (nuclei.empty()) {
    std::string bare;
    for (const auto& segment : segments) bare += segment.phone;
    return bare;
  }
  const auto syllables = syllablesOf(segments, std::move(nuclei));

  std::optional<std::size_t> stressed;
  // The first accented syllable wins over the default rule.
  for (std::size_t s = 0; s < syllables.size() && !stressed; ++s) {
    for (const std::size_t i : syllables[s].nucleus) {
      if (segments[i].accented) {
        stressed = s;
        break;
      }
    }
  }
  if (!stressed) {
    if (syllables.size() == 1) {
      stressed = 0;
    } else {
      // Without an accent, a final vowel, n or s puts stress on the last syllable but one, any
      // other ending on the last. The written y counts as other, so "estoy" gives "estˈoɪ".
      const std::string_view last = lastCharacter(prepared);
      const bool vowelOrNs =
          last.size() == 1 && std::string_view("aeiouns").find(last.front()) != std::string_view::npos;
      stressed = vowelOrNs ? syllables.size() - 2 : syllables.size() - 1;
    }
  }

  std::string out;
  for (std::size_t s = 0; s < syllables.size(); ++s) {
    const Syllable& syllable = syllables[s];
    NucleusText text = nucleusText(segments, syllable.nucleus);
    std::string_view mark;
    if (s == *stressed) {
      mark = mode == Stress::primary ? "ˈ" : mode == Stress::secondary ? "ˌ" : "";
      const bool closedByN = !syllable.coda.empty() && segments[syllable.coda.front()].phone == "n";
      const bool nextHasOnset = s + 1 < syllables.size() && !syllables[s + 1].onset.empty();
      // Stressed e opens before an n that closes the syllable with more consonants to follow:
      // "viento" gives "bjˈɛnto", but "bien" keeps e.
      if (mode == Stress::primary && text.vowel == "e" && closedByN && (syllable.coda.size() > 1 || nextHasOnset)) {
        text.vowel = "ɛ";
      }
    } else if (mode == Stress::primary && s + 1 < *stressed && s % 2 == 0) {
      // Marks every second syllable from the start, but not the one right before the main stress:
      // "universidad" is stressed on index 4 and gets marks on 0 and 2.
      mark = "ˌ";
    }
    for (const std::size_t i : syllable.onset) out += segments[i].phone;
    out += text.beforeVowel;
    out += mark;
    out += text.vowel;
    for (const std::size_t i : syllable.coda) out += segments[i].phone;
  }
  return out;
}

}  // namespace dezerezizi::SpanishG2P
