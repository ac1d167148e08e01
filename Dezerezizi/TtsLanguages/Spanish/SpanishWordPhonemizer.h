// The word level of the Spanish front end of the Kokoro voices: one written
// word becomes one phoneme string with stress marks, by rules alone
// (letters to segments, syllables, stress). Consonants p b t d k ɡ f θ s x
// ʝ ʧ m n ɲ ŋ l ʎ ɾ r j w; vowels a e i o u ɛ; the falling diphthongs are
// written I W A oɪ eʊ uj oʊ; "ˈ" and "ˌ" stand before a syllable's vowel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi::SpanishG2P {

enum class Stress { primary, secondary, none };

enum class SegmentKind { consonant, vowel, glide };

struct Segment {
  std::string phone;  // one or two characters, empty for a medial h
  SegmentKind kind = SegmentKind::consonant;
  bool accented = false;
  bool operator==(const Segment&) const = default;
};

// Indexes into the word's segment list.
struct Syllable {
  std::vector<std::size_t> onset;
  std::vector<std::size_t> nucleus;
  std::vector<std::size_t> coda;
};

// Never fails; a word without a usable letter gives "", a word without a
// nucleus its bare consonant phones.
std::string phonemizeWord(std::string_view word, Stress mode);

}  // namespace dezerezizi::SpanishG2P
