// The English grapheme-to-phoneme front end of the LuxTts engine: a word
// lexicon with pronunciations chosen by position in the run, a phrase
// lexicon, homographs chosen by grammatical context, the word sets that drive
// the context and the pauses, and the letter names. No letter-to-sound
// rules: a word the lexicon lacks is read through a possessive or plural
// stem, its case-split parts or its letters.
//
// The value is immutable; copies share the loaded tables, and any thread
// may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dezerezizi {

class LuxTtsG2p {
 public:
  static constexpr std::string_view bundleName = "Dezerezizi_LuxTtsG2pResources.bundle";
  static constexpr std::string_view lexiconResource = "luxtts_en_us_lexicon.tsv";
  static constexpr std::string_view lexiconExtension = "zz";
  static constexpr std::string_view auxResource = "luxtts_en_us_g2p_aux";
  static constexpr std::string_view auxExtension = "json";
  // Inflating the lexicon stops past this size.
  static constexpr std::size_t maxLexiconBytes = std::size_t{256} << 20;

  // One lexicon entry. The texts are views into the value's lexicon text,
  // valid while any value sharing the tables lives.
  struct Row {
    std::string_view mid;
    std::optional<std::string_view> final;
    std::optional<std::string_view> unstr;
    std::optional<std::string_view> vowel;
    std::optional<std::string_view> pause;
    std::optional<std::string_view> start;
    std::optional<std::string_view> rvar;
    bool operator==(const Row&) const = default;
  };

  struct PhraseEntry {
    std::optional<std::string> mid;
    std::optional<std::string> midcap;
    std::optional<std::string> final;
    std::optional<std::string> vowel;
    std::optional<std::string> start;
    std::optional<std::string> startcap;
    std::optional<std::string> rvar;
    bool atEndOnly = false;
    std::vector<std::string> flagWords;
    bool operator==(const PhraseEntry&) const = default;
  };

  // Offsets in Unicode scalars of the text, `end` exclusive.
  struct RawToken {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const RawToken&) const = default;
  };

  // An item of a run: a word as written, the parts of a hyphenated compound,
  // or finished phoneme text.
  struct Item {
    enum class Kind { word, hyph, literal };
    Kind kind = Kind::word;
    std::string text;
    std::vector<std::string> parts;

    static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
    static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
    static Item literal(std::string text) { return {Kind::literal, std::move(text), {}}; }
    bool operator==(const Item&) const = default;
  };

  struct Counters {
    int verb = 0;
    int verbs = 0;
    int noun = 0;
    int past = 0;
  };

  // Lookups take views without making a string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using StringSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  template <class Value>
  using StringMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  // The word table: rows in file order (a repeated word keeps its first
  // place and its last row) behind an open-addressing index, which loads
  // several times faster than a node-based map of 140,000 entries.
  class Lexicon {
   public:
    using value_type = std::pair<std::string_view, Row>;
    using const_iterator = std::vector<value_type>::const_iterator;

    // The rows in file order; a repeated word keeps its first place and
    // takes its last row.
    void assign(std::vector<value_type> rows);

    const_iterator begin() const noexcept { return rows_.begin(); }
    const_iterator end() const noexcept { return rows_.end(); }
    std::size_t size() const noexcept { return rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }
    const_iterator find(std::string_view word) const noexcept;
    bool contains(std::string_view word) const noexcept { return find(word) != end(); }

   private:
    struct Slot {
      std::uint32_t hash = 0;
      // Row index + 1; 0 is an empty slot.
      std::uint32_t index = 0;
    };
    // Indexes rows_; the index of an earlier row holding the same word
    // when there is one, else none.
    std::optional<std::size_t> place(std::size_t row);

    std::vector<value_type> rows_;
    std::vector<Slot> slots_;
  };

  // The bundled resources, from PackageResources.
  LuxTtsG2p();

  // Throws the file error of a file that cannot be read, the JSON parser's
  // error, or LuxTtsError::tokenizerFailed.
  static LuxTtsG2p load(const std::filesystem::path& lexicon, const std::filesystem::path& aux);
  // The bytes of the two files.
  static LuxTtsG2p fromBytes(std::string_view compressedLexicon, std::string_view auxJson);
  // tokenizerFailed("bundled G2P resources missing") when either is absent.
  static LuxTtsG2p loadBundled();

  // The raw DEFLATE stream inflated, at most maxLexiconBytes.
  static std::string inflateLexicon(std::string_view compressed);

  const Lexicon& entries() const noexcept;
  const StringMap<PhraseEntry>& phrases() const noexcept;
  std::size_t maxPhraseLength() const noexcept;
  const StringMap<StringMap<std::string>>& homographs() const noexcept;
  const StringSet& verbf() const noexcept;
  const StringSet& verbsf() const noexcept;
  const StringSet& nounf() const noexcept;
  const StringSet& pastf() const noexcept;
  const StringSet& verbextend() const noexcept;
  const StringSet& pauseWords() const noexcept;
  const StringSet& allcapsWords() const noexcept;
  const StringMap<std::string>& letters() const noexcept;

  // Normalised text to phonemes: IPA with stress marks, words separated by
  // single spaces, the marks , . ! ? ; : kept. Never fails.
  std::string phonemize(std::string_view text) const;
  // Raw text: the normaliser's three steps, then phonemize.
  std::string phonemizeText(std::string_view text) const;
  static std::vector<RawToken> tokenize(std::string_view text);

  // One phoneme string per unit of the run.
  std::vector<std::string> phonemizeRun(const std::vector<Item>& items, bool isStart,
                                        const std::vector<bool>& flags) const;
  std::string phonemizeHyphenated(const std::vector<std::string>& parts, const std::optional<std::string>& tag,
                                  bool atEnd, bool atStart, std::optional<char32_t> next, bool pauseNext,
                                  bool stressAhead) const;
  static std::optional<std::string> homographTag(std::string_view word, const Counters& counters);

  // The row under the word as written (U+2019 read as "'"), else under its
  // lower-case form.
  const Row* lookup(std::string_view word) const;
  std::string spellLetters(std::string_view word) const;
  std::string phonemizeUnknown(std::string_view word) const;
  static std::string appendPluralSuffix(std::string_view pronunciation);
  // The stress marks removed and `mark` put before the first vowel (in front
  // when there is none).
  static std::string restress(std::string_view pronunciation, std::string_view mark);
  static std::vector<std::string> splitCaseParts(std::string_view word);
  static std::optional<char32_t> firstNonStressCharacter(std::string_view text);
  static bool isAllLetters(std::string_view text);

  // The loaded tables, shared by copies (defined in the source file).
  struct Tables;

 private:
  explicit LuxTtsG2p(std::shared_ptr<const Tables> tables);

  std::string readWord(std::string_view word, const std::optional<std::string>& tag, bool atEnd, bool atStart,
                       std::optional<char32_t> next, bool pauseNext, bool& stressSinceWeak) const;
  bool spelledAsLetters(std::string_view word) const;

  std::shared_ptr<const Tables> tables_;
};

}  // namespace dezerezizi
