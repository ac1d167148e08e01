/*
 * Turns Mandarin text into a phoneme string with word separators and a map of where its
 * punctuation stands. Numbers and punctuation are normalized first, then the characters are cut
 * into segments by the custom lexicon, the dictionary's phrases and, for what is left, an optional
 * segmenter. Word boundaries are decided on those segments before an optional model replaces the
 * readings of ambiguous characters. Finally syllables gather in runs, because the folding of er
 * and the tone changes need their neighbours, and each run is written when a literal, a
 * punctuation mark or the end of the text closes it.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2P.h"

#include <algorithm>
#include <utility>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBopomofoMap.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinErhua.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinNumberNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinToneSandhi.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinWordBoundaries.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

using Segment = MandarinG2P::Segment;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Characters = std::vector<std::string>;

const AppLogger& logger() {
  static const AppLogger instance("MandarinG2P");
  return instance;
}

// Full-width marks become narrow ones that bring their own spacing: a space after a closing mark,
// before an opening one, and none around the slash. prepareText collapses the doubled spaces this
// can cause.
const mandarin::TextMap<std::string_view>& punctuationPreMap() {
  static const mandarin::TextMap<std::string_view> table{
      {"\uFF0C", ", "},      {"\u3001", ", "},      {"\u3002", ". "},      {"\uFF0E", ". "},      {"\uFF01", "! "},
      {"\uFF1F", "? "},      {"\uFF1B", "; "},      {"\uFF1A", ": "},      {"\uFF08", " ("},      {"\uFF09", ") "},
      {"\uFF0F", "/"},       {"\u00AB", " \u201C"}, {"\u300A", " \u201C"}, {"\u300C", " \u201C"}, {"\u300E", " \u201C"},
      {"\u3010", " \u201C"}, {"\u00BB", "\u201D "}, {"\u300B", "\u201D "}, {"\u300D", "\u201D "}, {"\u300F", "\u201D "},
      {"\u3011", "\u201D "}};
  return table;
}

// Gives 0 for an empty character, which buildSegments therefore handles like ASCII.
char32_t firstScalar(std::string_view character) {
  if (character.empty()) return 0;
  std::size_t at = 0;
  return platform::unicode::decodeNextLossy(character, at);
}

bool isWhitespaceCharacter(std::string_view character) {
  return !character.empty() && mandarin::isWhiteSpace(firstScalar(character));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "ㄋㄧ3" has 7 bytes but 3
// scalars.
std::size_t scalarCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Characters charactersOf(std::string_view text) {
  Characters out;
  for (auto c : mandarin::characters(text)) out.emplace_back(c);
  return out;
}

// Looks up by the first scalar alone. An empty list of readings counts as no entry, so callers may
// take front() of a non-null result.
const std::vector<std::string>* singleReadings(const MandarinPinyinDict& dict, std::string_view character) {
  if (character.empty()) return nullptr;
  const auto found = dict.singles.find(static_cast<std::uint32_t>(firstScalar(character)));
  if (found == dict.singles.end() || found->second.empty()) return nullptr;
  return &found->second;
}

}  // namespace

Segment Segment::ofPinyin(std::vector<std::string> readings, std::string word) {
  Segment s;
  s.kind = Kind::pinyin;
  s.readings = std::move(readings);
  s.word = std::move(word);
  return s;
}

Segment Segment::ofSyllables(std::vector<Syllable> syllables, std::string word) {
  Segment s;
  s.kind = Kind::syllables;
  s.syllables = std::move(syllables);
  s.word = std::move(word);
  return s;
}

Segment Segment::ofPunctuation(std::string text, std::optional<std::string> source) {
  Segment s;
  s.kind = Kind::punctuation;
  s.text = std::move(text);
  s.source = std::move(source);
  return s;
}

Segment Segment::ofLiteral(std::string text) {
  Segment s;
  s.kind = Kind::literal;
  s.text = std::move(text);
  return s;
}

Segment Segment::ofDisambiguated(Syllable syllable, std::string hanzi) {
  Segment s;
  s.kind = Kind::disambiguated;
  s.syllable = std::move(syllable);
  s.hanzi = std::move(hanzi);
  return s;
}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinSegHmm> segHmm,
                         std::shared_ptr<const MandarinG2pwModel> g2pw, MandarinCustomLexicon customLexicon)
    : dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))),
      segHmm_(segHmm ? std::make_shared<const MandarinSegHmm>(std::move(*segHmm)) : nullptr),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinSegHmm> segHmm,
                         std::shared_ptr<const MandarinG2pwModel> g2pw)
    : MandarinG2P(std::move(dict), std::move(segHmm), std::move(g2pw), MandarinCustomLexicon::empty()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : MandarinG2P(std::move(dict), std::nullopt, nullptr, std::move(customLexicon)) {}

// Puts a new object in place and does not alter the old one. The pointer is never left null, and
// buildSegments dereferences it without a test.
void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
  customLexicon_ = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
}

bool MandarinG2P::containsHanzi(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t s = platform::unicode::decodeNextLossy(text, at);
    // Ranges of Han ideographs; the ideographic zero, 0x3007, lies outside all of them and is
    // tested by itself.
    if ((s >= 0x4E00 && s <= 0x9FFF) || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0xF900 && s <= 0xFAFF) ||
        (s >= 0x20000 && s <= 0x2FA1F) || (s >= 0x30000 && s <= 0x3134F) || s == 0x3007)
      return true;
  }
  return false;
}

// Yields one item per character and remembers the original of each replaced mark. "你，好" gives 你, a
// comma whose source is "，", a space and 好.
std::vector<MandarinG2P::TextItem> MandarinG2P::prepareText(std::string_view text) {
  std::vector<TextItem> items;
  // Adds no space at the start or after another one, so a full-width comma followed by a space
  // yields a single space.
  const auto addSpace = [&items] {
    if (!items.empty() && !isWhitespaceCharacter(items.back().character)) items.push_back({" ", std::nullopt});
  };
  const auto& preMap = punctuationPreMap();
  for (std::string_view c : mandarin::characters(text)) {
    if (const auto found = preMap.find(c); found != preMap.end()) {
      for (std::string_view r : mandarin::characters(found->second)) {
        if (r == " ")
          addSpace();
        else
          items.push_back({std::string(r), std::string(c)});
      }
    } else if (isWhitespaceCharacter(c)) {
      addSpace();
    } else {
      items.push_back({std::string(c), std::nullopt});
    }
  }
  while (!items.empty() && isWhitespaceCharacter(items.back().character)) items.pop_back();
  return items;
}

// The state of one buildSegments call.
struct MandarinG2P::Builder {
  // The builder only borrows the object and the characters, so it must not outlive the
  // buildSegments call.
  const MandarinG2P& g2p;
  const Characters& characters;
  Segmentation out;
  // Characters that neither the lexicon nor a dictionary phrase has claimed, waiting to be cut
  // into words together.
  std::string run;
  // Position in the text of the run's first character; meaningful only while run is not empty.
  std::size_t runStart = 0;
  std::string literal;

  // The single place that appends to either list, which keeps them equal in length.
  void add(Segment segment, bool wordStart) {
    out.segments.push_back(std::move(segment));
    out.wordStarts.push_back(wordStart);
  }

  void flushLiteral() {
    if (literal.empty()) return;
    add(Segment::ofLiteral(std::move(literal)), false);
    // A moved-from string has an unspecified value, so it is emptied explicitly before it is
    // filled again.
    literal.clear();
  }

  void join(std::size_t position) {
    if (run.empty()) runStart = position;
    run += characters[position];
  }

  void segmentRun() {
    if (run.empty()) return;
    // A pending literal always stands before the run in the text, because a run is closed before
    // anything is added to the literal.
    flushLiteral();
    std::vector<std::string> words;
    if (g2p.segHmm_) {
      words = g2p.segHmm_->cut(run);
    } else {
      // Without a segmenter each character is a word of its own.
      for (auto c : mandarin::characters(run)) words.emplace_back(c);
    }
    // Counted in characters, so that runStart + offset + j is a position in the whole text. With a
    // run starting at 4, offset 2 and j 1, that is 7.
    std::size_t offset = 0;
    for (const std::string& word : words) {
      const auto wordCharacters = mandarin::characters(word);
      const std::size_t k = wordCharacters.size();
      if (k > 1) {
        if (const auto* phrase = mandarin::findCanonical(g2p.dict_->phrases, word)) {
          add(Segment::ofPinyin(*phrase, word), true);
          offset += k;
          continue;
        }
      }
      for (std::size_t j = 0; j < k; ++j) {
        const std::string ch(wordCharacters[j]);
        // A character with several readings gets the first one for now and is recorded as a target
        // for the model. The segment index is taken before add(), so it names the segment about to
        // be appended.
        if (const auto* readings = singleReadings(*g2p.dict_, ch)) {
          if (readings->size() >= 2)
            out.targets.push_back({static_cast<int>(out.segments.size()), static_cast<int>(runStart + offset + j)});
          // Only the first character of a word that is no known phrase starts a word; the others
          // continue it.
          add(Segment::ofPinyin({readings->front()}, ch), j == 0);
        } else {
          add(Segment::ofLiteral(ch), false);
        }
      }
      offset += k;
    }
    run.clear();
  }

  // Groups neighbouring tokens of one kind into a segment. Two syllables, a raw string and another
  // syllable give three segments, of which only the first carries the word and starts a word. If a
  // raw string comes first, no segment carries the word.
  void lexiconSegments(const std::vector<MandarinCustomLexicon::Token>& tokens, const std::string& word) {
    std::vector<Syllable> syllables;
    std::string raw;
    bool first = true;
    const auto flushSyllables = [&] {
      if (syllables.empty()) return;
      add(Segment::ofSyllables(std::move(syllables), first ? word : std::string()), first);
      first = false;
      syllables.clear();
    };
    const auto flushRaw = [&] {
      if (raw.empty()) return;
      add(Segment::ofLiteral(std::move(raw)), false);
      first = false;
      raw.clear();
    };
    for (const auto& token : tokens) {
      if (token.kind == MandarinCustomLexicon::Token::Kind::bopomofo) {
        flushSyllables();
        raw += token.bopomofo;
      } else {
        flushRaw();
        syllables.push_back(token.syllable);
      }
    }
    // Each kind flushes the other before it is collected, so at most one of these two calls has
    // something to write.
    flushSyllables();
    flushRaw();
  }
};

MandarinG2P::Segmentation MandarinG2P::buildSegments(const Characters& characters,
                                                     const std::vector<std::optional<std::string>>& sources) const {
  Builder b{*this, characters, {}, {}, 0, {}};
  const std::size_t count = characters.size();
  // At least 2, so two-character phrases are tried whatever the dictionary reports, and a negative
  // count cannot turn into a huge unsigned one.
  const std::size_t longest = static_cast<std::size_t>(std::max(dict_->maxPhraseCharCount, 2));
  // The order of the tests is the order of precedence: punctuation and ASCII, then the custom
  // lexicon, then dictionary phrases. The lexicon is thus consulted only at a character that is
  // neither punctuation nor ASCII.
  for (std::size_t i = 0; i < count;) {
    const std::string& c = characters[i];
    const bool punctuation = MandarinBopomofoMap::isPunctuation(c);
    if (punctuation || firstScalar(c) < 0x80) {
      // Whatever was collected before this character must be written first, or the segments would
      // leave the order of the text.
      b.segmentRun();
      if (punctuation) {
        b.flushLiteral();
        b.add(Segment::ofPunctuation(c, i < sources.size() ? sources[i] : std::nullopt), false);
      } else {
        b.literal += c;
      }
      ++i;
      continue;
    }
    // The length test guarantees progress, since i advances by that length.
    if (const auto match = customLexicon_->longestMatch(characters, i); match && match->length > 0) {
      b.segmentRun();
      b.flushLiteral();
      std::string word;
      for (std::size_t k = i; k < i + match->length; ++k) word += characters[k];
      b.lexiconSegments(*match->tokens, word);
      i += match->length;
      continue;
    }
    // The last character cannot begin a phrase of two, so it goes straight to the run.
    if (i + 1 == count) {
      b.join(i);
      ++i;
      continue;
    }
    bool found = false;
    const std::size_t limit = std::min(count - i, longest);
    // Longest first: with 3 characters left and a longest phrase of 5, lengths 3 and 2 are tried.
    // After a hit i has already moved on, and found ends the loop before i is used again.
    for (std::size_t n = limit; n >= 2 && !found; --n) {
      std::string phraseText;
      for (std::size_t k = i; k < i + n; ++k) phraseText += characters[k];
      if (const auto* phrase = mandarin::findCanonical(dict_->phrases, phraseText)) {
        b.segmentRun();
        b.flushLiteral();
        b.add(Segment::ofPinyin(*phrase, phraseText), true);
        i += n;
        found = true;
      }
    }
    if (!found) {
      b.join(i);
      ++i;
    }
  }
  b.segmentRun();
  // segmentRun returns at once for an empty run, so a literal at the end of the text needs its own
  // flush.
  b.flushLiteral();
  // A member of a local is not moved implicitly on return; without std::move the lists would be
  // copied.
  return std::move(b.out);
}

// Gathers segments into words and has each stretch between punctuation or literals judged by
// itself. The result has one flag per segment, set on the segment where a flagged word begins.
std::vector<bool> MandarinG2P::boundaryFlags(const std::vector<Segment>& segments,
                                             const std::vector<bool>& wordStarts) const {
  std::vector<bool> flags(segments.size(), false);
  std::vector<MandarinWordBoundaries::Word> units;
  // Segment index at which each unit begins. While a word is open this list is one longer than
  // units, so close() must either store the word or drop its start.
  std::vector<std::size_t> unitStarts;
  std::optional<MandarinWordBoundaries::Word> open;
  const auto close = [&] {
    if (open && (!open->text.empty() || !open->tones.empty()))
      units.push_back(std::move(*open));
    else if (open)
      unitStarts.pop_back();
    // Moving the word out leaves the optional engaged, so it has to be reset.
    open.reset();
  };
  const auto decide = [&] {
    close();
    const auto result = MandarinWordBoundaries::boundaries(units);
    // Entry j of the result belongs to unit j, and unitStarts translates it back to a segment.
    for (std::size_t j = 0; j < result.size(); ++j) {
      if (result[j]) flags[unitStarts[j]] = true;
    }
    units.clear();
    unitStarts.clear();
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    std::vector<int> tones;
    Characters characters;
    switch (s.kind) {
      case Segment::Kind::pinyin:
        for (const auto& reading : s.readings) tones.push_back(MandarinPinyinNormalizer::parseToneMarked(reading).tone);
        characters = charactersOf(s.word);
        break;
      case Segment::Kind::syllables:
        for (const auto& syllable : s.syllables) tones.push_back(syllable.tone);
        characters = charactersOf(s.word);
        break;
      case Segment::Kind::disambiguated:
        tones.push_back(s.syllable.tone);
        characters = charactersOf(s.hanzi);
        break;
      case Segment::Kind::punctuation:
      case Segment::Kind::literal:
        decide();
        continue;
    }
    // A segment that does not start a word still opens one when nothing is open, as after a
    // literal.
    if ((i < wordStarts.size() && wordStarts[i]) || !open) {
      close();
      open.emplace();
      unitStarts.push_back(i);
    }
    // Characters and tones can differ in number: a later part of a lexicon word has tones but no
    // text.
    open->text.insert(open->text.end(), characters.begin(), characters.end());
    open->tones.insert(open->tones.end(), tones.begin(), tones.end());
  }
  decide();
  return flags;
}

MandarinG2P::Result MandarinG2P::phonemize(std::string_view input) const {
  const std::string normalized = MandarinNumberNormalizer::normalize(input);
  const auto items = prepareText(normalized);
  // Reached for empty input and for input of white space alone, since prepareText keeps no leading
  // space.
  if (items.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
  Characters characters;
  std::vector<std::optional<std::string>> sources;
  characters.reserve(items.size());
  sources.reserve(items.size());
  for (const auto& item : items) {
    characters.push_back(item.character);
    sources.push_back(item.source);
  }
  auto [segments, targets, wordStarts] = buildSegments(characters, sources);
  // Decided before the model runs, so the tones used are those of the dictionary's first readings.
  // Later replacements keep each segment's index, and the flags stay aligned.
  const auto flags = boundaryFlags(segments, wordStarts);

  if (g2pw_ && !targets.empty()) {
    std::vector<int> positions;
    MandarinG2pwModel::Readings candidates;
    for (const auto& target : targets) {
      positions.push_back(target.charPos);
      if (const auto* readings = singleReadings(*dict_, characters[static_cast<std::size_t>(target.charPos)])) {
        auto& list = candidates[target.charPos];
        for (const auto& reading : *readings) list.push_back(MandarinPinyinNormalizer::parseToneMarked(reading));
      }
    }
    // A failure in here costs only the disambiguation: segments not yet replaced keep their
    // dictionary reading and the call goes on.
    try {
      const auto labels = g2pw_->predict(characters, positions, candidates);
      for (const auto& target : targets) {
        const auto label = labels.find(target.charPos);
        // A position the model gives no label for keeps its first reading.
        if (label == labels.end()) continue;
        const std::string& hanzi = characters[static_cast<std::size_t>(target.charPos)];
        if (auto syllable = MandarinBopomofoMap::decodeLabel(label->second))
          segments[static_cast<std::size_t>(target.segmentIdx)] = Segment::ofDisambiguated(std::move(*syllable), hanzi);
        else
          logger().warning("g2pW label '" + label->second + "' for '" + hanzi + "' " +
                           "is not a known syllable \u2014 keeping dict pick");
      }
    } catch (const std::exception& error) {
      logger().warning(std::string("g2pW disambiguation failed (") + error.what() + ") \u2014 " +
                       "falling back to dict pick");
    }
  }

  Result result;
  // Length of the phonemes in scalars, not bytes. It is right only as long as all text goes
  // through append().
  std::size_t scalars = 0;
  std::vector<Syllable> run;
  std::vector<bool> runFlags;
  // Characters of the current run, from which takesErhua judges a lone 儿.
  Characters pending;
  const auto append = [&](std::string_view text) {
    result.phonemes += text;
    scalars += scalarCount(text);
  };
  const auto writeRun = [&] {
    if (run.empty()) {
      pending.clear();
      return;
    }
    // Folding comes first, so that a folded er no longer counts as a syllable when the tone rules
    // look at neighbours. The flags are passed along to stay in step with the run.
    MandarinErhua::mergeSuffixes(run, runFlags);
    MandarinToneSandhi::apply(run);
    bool written = false;
    bool carried = false;
    for (std::size_t i = 0; i < run.size() && i < runFlags.size(); ++i) {
      const auto code = MandarinBopomofoMap::encode(run[i].base, run[i].tone, run[i].erhua);
      if (code) {
        // A separator stands only between written syllables. If a flagged syllable is dropped,
        // carried hands its boundary to the next written one, so A, dropped X and B still give
        // A/B.
        if (written && (runFlags[i] || carried)) append("/");
        append(*code);
        written = true;
        carried = false;
      } else {
        logger().warning("Mandarin G2P dropped untranslatable syllable '" + run[i].base + std::to_string(run[i].tone) +
                         "'");
        carried = carried || runFlags[i];
      }
    }
    run.clear();
    runFlags.clear();
    pending.clear();
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const bool b = flags[i];
    switch (s.kind) {
      case Segment::Kind::pinyin: {
        std::vector<Syllable> syllables;
        for (const auto& reading : s.readings) syllables.push_back(MandarinPinyinNormalizer::parseToneMarked(reading));
        const Characters word = charactersOf(s.word);
        // The last character matches the last syllable only when the counts agree; a two-character
        // word with one reading is left alone.
        if (!syllables.empty() && word.size() == syllables.size() && syllables.back().base == "er" &&
            MandarinErhua::takesErhua(word, pending))
          syllables.back().isErhuaSuffix = true;
        for (std::size_t k = 0; k < syllables.size(); ++k) {
          run.push_back(std::move(syllables[k]));
          // The flag belongs to the segment's start, so the syllables after the first get none.
          runFlags.push_back(k == 0 && b);
        }
        // Added after the er test, which expects only the characters before this word.
        pending.insert(pending.end(), word.begin(), word.end());
        break;
      }
      case Segment::Kind::syllables:
        for (std::size_t k = 0; k < s.syllables.size(); ++k) {
          run.push_back(s.syllables[k]);
          runFlags.push_back(k == 0 && b);
        }
        // A lexicon word breaks the context: a lone 儿 right after it finds nothing before it and
        // stays a syllable of its own.
        pending.clear();
        break;
      case Segment::Kind::disambiguated: {
        Syllable syllable = s.syllable;
        if (syllable.base == "er" && MandarinErhua::takesErhua({s.hanzi}, pending)) syllable.isErhuaSuffix = true;
        run.push_back(std::move(syllable));
        runFlags.push_back(b);
        pending.push_back(s.hanzi);
        break;
      }
      case Segment::Kind::literal:
        // The collected syllables come earlier in the text, so they must be written before the
        // literal is appended.
        writeRun();
        append(s.text);
        break;
      case Segment::Kind::punctuation:
        writeRun();
        if (!s.text.empty() && !isWhitespaceCharacter(charactersOf(s.text).front())) {
          // Recorded before the mark is appended, so the key is the scalar offset at which it
          // begins: after 7 scalars of phonemes it is 7. The value is the mark as the input had
          // it, and white space is not recorded.
          result.punctuationMap[static_cast<int>(scalars)] = s.source ? *s.source : charactersOf(s.text).front();
        }
        append(s.text);
        break;
    }
  }
  // Nothing closes the last run inside the loop when the text ends in a syllable.
  writeRun();
  // Possible when every syllable of the input was dropped as untranslatable.
  if (result.phonemes.empty())
    throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(input) +
                                                "'");
  return result;
}

}  // namespace dezerezizi
