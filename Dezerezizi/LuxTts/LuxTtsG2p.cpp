/*
 * Turns English text into a string of phonemes with a pronunciation lexicon and a JSON file of
 * phrases, homographs, word sets and letter names. Loading inflates and indexes both into one
 * Tables object, which is read-only afterwards and shared by copies of the phonemizer.
 * phonemizeText prepares the text; phonemize then tokenizes it, groups the tokens into segments
 * and collects runs of words between punctuation marks. phonemizeRun reads one run in three
 * passes: it matches phrases, carries grammar context forwards, then picks word forms backwards,
 * because a form depends on the sound that follows it.
 */
#include "Dezerezizi/LuxTts/LuxTtsG2p.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "Dezerezizi/Foundation/PackageResources.h"
#include "Dezerezizi/LuxTts/LuxTtsEnglishNormalizer.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

// Everything read from the two resources. It is filled once through a non-const pointer and then
// held as const, so lookups need no locking. lexiconText must not change after the rows are read,
// or the views into it would dangle.
struct LuxTtsG2p::Tables {
  // The inflated lexicon, which the rows and their keys view.
  std::string lexiconText;
  // Keys and forms are views into lexiconText, so the rows hold no copies of their strings.
  Lexicon entries;
  StringMap<PhraseEntry> phrases;
  // The word count of the longest phrase key, which bounds the search in phonemizeRun. The value 1
  // means there is no phrase to try, since matching starts at two words.
  std::size_t maxPhraseLength = 1;
  // Word to tag to reading; the tags asked for are the ones homographTag returns: "verb", "past"
  // and "noun".
  StringMap<StringMap<std::string>> homographs;
  // The first four sets start a grammar context for the words after them, and verbextend words let
  // a context last longer. pauseWords can open a pause before themselves, and allcapsWords are
  // exempt from being spelled out when written in capitals.
  StringSet verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
  // Letter to the pronunciation of its name. Lookups use the lower-cased letter.
  StringMap<std::string> letters;
};

namespace {

namespace unicode = platform::unicode;
using Json = nlohmann::json;

// Compared one scalar at a time, so a diphthong such as "aɪ" counts as a vowel from its first
// scalar.
constexpr std::u32string_view kVowels = U"aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ";
constexpr std::string_view kPrimary = "ˈ";
constexpr std::string_view kSecondary = "ˌ";
// Ready-made readings for a full stop or an exclamation mark with text directly on both sides, as
// the dot in "example.com".
constexpr std::string_view kDotLiteral = "dˈɑːt";
constexpr std::string_view kExclamationLiteral = "ˈɛkskləmˌeɪʃən";

struct Contraction {
  std::string_view word;
  std::string_view base;
};
// Contractions whose base can't be had by cutting "n't": "won't" would leave "wo", "can't" would
// leave "ca" and "shan't" would leave "sha". Regular ones such as "don't" are cut in phonemizeRun.
constexpr std::array<Contraction, 3> kContractionBases = {{{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}}};

bool isVowel(char32_t scalar) { return kVowels.find(scalar) != std::u32string_view::npos; }
bool isStressMark(char32_t scalar) { return scalar == U'ˈ' || scalar == U'ˌ'; }

// decodeNext moves at past the scalar it reads, which is what advances this loop. Reserving the
// byte count is enough, as a scalar takes at least one byte.
std::vector<char32_t> scalarsOf(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) out.push_back(unicode::decodeNext(text, at));
  return out;
}

std::string utf8(char32_t scalar) {
  std::string out;
  unicode::appendUtf8(out, scalar);
  return out;
}

// ASCII text takes the short path; other text needs the full Unicode mapping. Callers compare the
// result with the input to tell whether a word is written in capitals, so a word without any
// letters, such as "19", passes that test too.
std::string upper(std::string_view text) {
  if (!ttstext::isAscii(text)) return unicode::toUpper(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Changes when lower-cased and not when upper-cased.
bool isUpperScalar(char32_t scalar) {
  if (scalar < 0x80) return scalar >= 'A' && scalar <= 'Z';
  const std::string text = utf8(scalar);
  return unicode::toLower(text) != text && unicode::toUpper(text) == text;
}

bool isLowerScalar(char32_t scalar) {
  if (scalar < 0x80) return scalar >= 'a' && scalar <= 'z';
  return unicode::isLowercaseCharacter(utf8(scalar));
}

bool isLetter(char32_t scalar) {
  if (scalar < 0x80) return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z');
  return unicode::isAlphabetic(scalar);
}

bool isDigit(char32_t scalar) {
  if (scalar < 0x80) return scalar >= '0' && scalar <= '9';
  return unicode::isDecimalDigit(scalar);
}

bool isAsciiLetter(char32_t scalar) { return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z'); }

// Empty text gives 0, which is neither a letter, a digit nor a quote, so callers need no separate
// test for emptiness.
char32_t firstScalarOf(std::string_view text) {
  std::size_t at = 0;
  return text.empty() ? 0 : unicode::decodeNext(text, at);
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Without its last scalar.
std::string_view dropLastScalar(std::string_view text) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) until it reaches the byte that begins the
  // last scalar. In "noʊ" the last scalar takes two bytes, so end goes from 4 to 2 and "no" is
  // left. Empty text stays empty.
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
  }
  return text.substr(0, end);
}

std::string_view lastScalarText(std::string_view text) { return text.substr(dropLastScalar(text).size()); }

// Lexicon lookups and the contraction tests use the straight apostrophe, so the typographic one is
// replaced first. The search resumes after the whole multi-byte mark, not one byte on.
std::string withStraightApostrophes(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  std::size_t position = 0;
  for (;;) {
    const std::size_t found = word.find("’", position);
    if (found == std::string_view::npos) break;
    out.append(word.substr(position, found - position));
    out += '\'';
    position = found + std::string_view("’").size();
  }
  out.append(word.substr(position));
  return out;
}

std::string lowerWithApostrophes(std::string_view word) { return ttstext::lowercased(withStraightApostrophes(word)); }

// Counts the bytes that are not continuation bytes, which equals the number of scalars in valid
// UTF-8.
std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

template <class Set>
bool holds(const Set& set, std::string_view key) {
  return set.find(key) != set.end();
}

// With skipEmpty a piece without a reading also loses its separator, so no double space appears
// where a word gave nothing.
std::string join(const std::vector<std::string>& pieces, std::string_view separator, bool skipEmpty) {
  std::string out;
  bool first = true;
  for (const auto& piece : pieces) {
    if (skipEmpty && piece.empty()) continue;
    if (!first) out += separator;
    out += piece;
    first = false;
  }
  return out;
}

const char* zlibCodeName(int code) {
  switch (code) {
    case Z_NEED_DICT:
      return "Z_NEED_DICT";
    case Z_ERRNO:
      return "Z_ERRNO";
    case Z_STREAM_ERROR:
      return "Z_STREAM_ERROR";
    case Z_DATA_ERROR:
      return "Z_DATA_ERROR";
    case Z_MEM_ERROR:
      return "Z_MEM_ERROR";
    case Z_BUF_ERROR:
      return "Z_BUF_ERROR";
    case Z_VERSION_ERROR:
      return "Z_VERSION_ERROR";
    default:
      return "unknown zlib error";
  }
}

// zlib may leave msg null, as when the stream is merely cut short; the name of the code stands in
// then.
LuxTtsError decompressError(const z_stream& stream, int code) {
  return LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") +
                                      (stream.msg != nullptr ? stream.msg : zlibCodeName(code)));
}

// A missing column and an empty one mean the same: the row has no such form, and chooseForm moves
// on to another one.
std::optional<std::string_view> presentField(const std::vector<std::string_view>& fields, std::size_t index) {
  if (index >= fields.size() || fields[index].empty()) return std::nullopt;
  return fields[index];
}

// Splits the lexicon into lines and tab-separated columns: the word, its ordinary form, then six
// optional forms in fixed order. A line "word<tab>form" gives a row with nothing but mid. The
// columns are views into tables.lexiconText, so that string has to be in its final place before
// this runs.
void readRows(LuxTtsG2p::Tables& tables) {
  std::vector<LuxTtsG2p::Lexicon::value_type> rows;
  rows.reserve(140000);
  const std::string_view text = tables.lexiconText;
  std::vector<std::string_view> fields;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty()) continue;
    fields.clear();
    std::size_t fieldStart = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', fieldStart);
      if (tab == std::string_view::npos) {
        fields.push_back(line.substr(fieldStart));
        break;
      }
      fields.push_back(line.substr(fieldStart, tab - fieldStart));
      // Eight columns are all a row uses, so anything after the eighth tab is ignored.
      if (fields.size() == 8) break;
      fieldStart = tab + 1;
    }
    // A word without a pronunciation column is skipped and not treated as an error.
    if (fields.size() < 2) continue;
    LuxTtsG2p::Row row;
    row.mid = fields[1];
    row.final = presentField(fields, 2);
    row.unstr = presentField(fields, 3);
    row.vowel = presentField(fields, 4);
    row.pause = presentField(fields, 5);
    row.start = presentField(fields, 6);
    row.rvar = presentField(fields, 7);
    rows.emplace_back(fields[0], row);
  }
  tables.entries.assign(std::move(rows));
}

LuxTtsError malformedAux() { return LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

bool isObjectOfStrings(const Json& value) {
  if (!value.is_object()) return false;
  return std::all_of(value.begin(), value.end(), [](const Json& each) { return each.is_string(); });
}

bool isArrayOfStrings(const Json& value) {
  if (!value.is_array()) return false;
  return std::all_of(value.begin(), value.end(), [](const Json& each) { return each.is_string(); });
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Checks the shape of the JSON first and fills the tables afterwards, so the fill loops can read
// strings without testing them again. The four top-level objects are required.
void readAux(LuxTtsG2p::Tables& tables, std::string_view auxJson) {
  const Json aux = Json::parse(auxJson);
  if (!aux.is_object()) throw malformedAux();
  const auto member = [&aux](const char* key) -> const Json& {
    const auto found = aux.find(key);
    if (found == aux.end() || !found->is_object()) throw malformedAux();
    return *found;
  };
  const Json& phrases = member("phrases");
  const Json& homographs = member("homographs");
  const Json& flagSets = member("flag_sets");
  const Json& letters = member("letters");
  // A phrase needs to be an object and no more; a form that is absent or not a string is later
  // read as not present.
  for (const auto& entry : phrases) {
    if (!entry.is_object()) throw malformedAux();
  }
  for (const auto& entry : homographs) {
    if (!isObjectOfStrings(entry)) throw malformedAux();
  }
  if (!isObjectOfStrings(letters)) throw malformedAux();
  constexpr std::array<const char*, 9> kSetNames = {"verbf", "verbsf", "nounf",   "pastf", "verbextend",
                                                    "pause", "brk",    "allcaps", "abbrev"};
  // A set may be left out and is then empty, but one that is present must be an array of strings.
  for (const char* name : kSetNames) {
    const auto found = flagSets.find(name);
    if (found != flagSets.end() && !isArrayOfStrings(*found)) throw malformedAux();
  }

  for (const auto& [key, value] : phrases.items()) {
    LuxTtsG2p::PhraseEntry entry;
    entry.mid = stringMember(value, "mid");
    entry.midcap = stringMember(value, "midcap");
    entry.final = stringMember(value, "final");
    entry.vowel = stringMember(value, "vowel");
    entry.start = stringMember(value, "start");
    entry.startcap = stringMember(value, "startcap");
    entry.rvar = stringMember(value, "r");
    const auto flags = value.find("flags");
    // "$atend" restricts the phrase's start forms to a phrase that also ends the run; phonemizeRun
    // applies this when it accepts a phrase.
    if (flags != value.end() && flags->is_array()) {
      entry.atEndOnly = std::any_of(flags->begin(), flags->end(),
                                    [](const Json& flag) { return flag.is_string() && flag == "$atend"; });
    }
    for (const auto piece : ttstext::splitAtCharacter(key, ' ')) entry.flagWords.emplace_back(piece);
    // Must cover the longest key, because phonemizeRun never tries more words than this. A key of
    // four words raises a bound of 3 to 4.
    tables.maxPhraseLength = std::max(tables.maxPhraseLength, entry.flagWords.size());
    tables.phrases.insert_or_assign(key, std::move(entry));
  }
  for (const auto& [word, tags] : homographs.items()) {
    auto& readings = tables.homographs[word];
    for (const auto& [tag, reading] : tags.items()) readings.insert_or_assign(tag, reading.get<std::string>());
  }
  for (const auto& [letter, name] : letters.items()) tables.letters.insert_or_assign(letter, name.get<std::string>());
  const auto fill = [&flagSets](LuxTtsG2p::StringSet& set, const char* name) {
    const auto found = flagSets.find(name);
    if (found == flagSets.end()) return;
    for (const auto& word : *found) set.insert(word.get<std::string>());
  };
  fill(tables.verbf, "verbf");
  fill(tables.verbsf, "verbsf");
  fill(tables.nounf, "nounf");
  fill(tables.pastf, "pastf");
  fill(tables.verbextend, "verbextend");
  // Two lists feed pauseWords and two feed allcapsWords; insertion into a set merges words that
  // occur in both.
  fill(tables.pauseWords, "pause");
  fill(tables.pauseWords, "brk");
  fill(tables.allcapsWords, "allcaps");
  fill(tables.allcapsWords, "abbrev");
}

// The form of a row with a weak form, under the weak-form condition.
std::string weakFormText(const LuxTtsG2p::Row& row, bool nextIsVowel) {
  // The caller must have checked that row.unstr is present. The lexicon has no column for a weak
  // form before a vowel, so the change between mid and the vowel form is carried over to the weak
  // form where it is recognised.
  const std::string_view unstr = *row.unstr;
  if (!row.vowel || !nextIsVowel || row.mid.empty()) return std::string(unstr);
  const std::string_view vowel = *row.vowel;
  const std::string_view last = lastScalarText(row.mid);
  // The vowel form adds a linking "ɹ". With mid "fˈɔː", vowel form "fˈɔːɹ" and weak form "fɔː" the
  // result is "fɔːɹ". The weak form must end in the same scalar as mid, or the change would not
  // fit it.
  if (vowel == std::string(row.mid) + "ɹ" && endsWith(unstr, last)) return std::string(unstr) + "ɹ";
  // The vowel form turns the last scalar into a flap. With mid "ˈæt", vowel form "ˈæɾ" and weak
  // form "ət" the result is "əɾ".
  if (vowel == std::string(dropLastScalar(row.mid)) + "ɾ" && endsWith(unstr, last)) {
    return std::string(dropLastScalar(unstr)) + "ɾ";
  }
  return std::string(unstr);
}

// What chooseForm knows about a word's surroundings. Callers fill it by position in braces, so the
// order of the fields matters.
struct Choice {
  bool atEnd = false;
  bool atStart = false;
  std::optional<char32_t> next;
  bool pauseNext = false;
  // The weak form is allowed (its stress condition holds).
  bool weakAllowed = false;
  // The start form is considered.
  bool withStart = true;
};

// The form of a row that fits what follows; `tookWeak` tells whether the
// weak form was chosen.
std::string chooseForm(const LuxTtsG2p::Row& row, const Choice& choice, bool& tookWeak) {
  tookWeak = false;
  const bool nextIsVowel = choice.next && isVowel(*choice.next);
  // The order of these tests is the priority of the forms. The end of a run beats everything, a
  // weak form beats the forms chosen by the next sound, and a following pause rules out both the
  // weak form and the linking forms. mid is the fallback, so a row with no optional form gives mid
  // in every case.
  if (choice.atEnd) return std::string(row.final.value_or(row.mid));
  if (row.unstr && choice.weakAllowed && !choice.pauseNext) {
    tookWeak = true;
    return weakFormText(row, nextIsVowel);
  }
  if (choice.pauseNext) return std::string(row.pause.value_or(row.mid));
  if (row.rvar && choice.next == U'ɹ') return std::string(*row.rvar);
  if (row.vowel && nextIsVowel) return std::string(*row.vowel);
  if (row.start && choice.withStart && choice.atStart) return std::string(*row.start);
  return std::string(row.mid);
}

// Marks that phonemize drops from its output but treats as a small break between words. The
// directional quotation marks are missing here because phonemizeText has already made them
// straight.
bool isQuoteOrBracket(char32_t scalar) {
  switch (scalar) {
    case U'"':
    case U'\'':
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'«':
    case U'»':
      return true;
    default:
      return false;
  }
}

// Either a word-like item or one punctuation token, as isItem tells. start and end count scalars
// in the text, so two segments touch when the end of one equals the start of the next.
struct Segment {
  bool isItem = false;
  LuxTtsG2p::Item item;
  std::string punctuation;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Groups raw tokens into items and punctuation. Words joined by hyphens without spaces become one
// item that keeps its parts, so that the compound can be looked up whole before its parts are.
std::vector<Segment> segmentsOf(const std::vector<LuxTtsG2p::RawToken>& tokens) {
  const auto startsWithLetter = [](const LuxTtsG2p::RawToken& token) { return isLetter(firstScalarOf(token.text)); };
  std::vector<Segment> segments;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const auto& token = tokens[i];
    // True when the token at this place is directly followed by a hyphen and then by a token that
    // begins with a letter. "twenty-first" has the spans 0-6, 6-7 and 7-12 and joins; "well -
    // known" has gaps and does not, nor does a hyphen before a digit.
    const auto hyphenJoins = [&](std::size_t at) {
      return at + 2 < tokens.size() && tokens[at + 1].text == "-" && tokens[at].end == tokens[at + 1].start &&
             startsWithLetter(tokens[at + 2]) && tokens[at + 1].end == tokens[at + 2].start;
    };
    if (startsWithLetter(token) && hyphenJoins(i)) {
      std::vector<std::string> parts{token.text};
      std::size_t last = i;
      while (hyphenJoins(last)) {
        // Moves over the hyphen to the next word, so a chain such as "mother-in-law" is gathered
        // in two steps.
        last += 2;
        parts.push_back(tokens[last].text);
      }
      segments.push_back({true, LuxTtsG2p::Item::hyph(std::move(parts)), {}, token.start, tokens[last].end});
      i = last + 1;
      continue;
    }
    const char32_t first = firstScalarOf(token.text);
    if (isLetter(first) || isDigit(first)) {
      segments.push_back({true, LuxTtsG2p::Item::word(token.text), {}, token.start, token.end});
    } else {
      // Whatever begins with neither a letter nor a digit is punctuation, and phonemize decides
      // whether it matters.
      segments.push_back({false, {}, token.text, token.start, token.end});
    }
    ++i;
  }
  return segments;
}

}  // namespace

LuxTtsG2p::LuxTtsG2p() : LuxTtsG2p(loadBundled()) {}

// The tables are shared and const, so copying a phonemizer copies a pointer and not the lexicon.
LuxTtsG2p::LuxTtsG2p(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}

// Inflates the whole lexicon in memory, growing the output as needed up to maxLexiconBytes. A
// damaged, truncated or oversized stream throws tokenizerFailed, and no partial text is returned.
std::string LuxTtsG2p::inflateLexicon(std::string_view compressed) {
  z_stream stream{};
  // Negative window bits select raw deflate data, without a zlib or gzip header and without a
  // trailing checksum; a stream that has such a wrapper is not accepted.
  int code = inflateInit2(&stream, -15);
  if (code != Z_OK) throw decompressError(stream, code);
  // Frees zlib's state on every way out below, including the throws. It is declared after the
  // check of the init code, so it runs just for a stream that was set up.
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  for (;;) {
    if (out.size() >= maxLexiconBytes) {
      throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: more than 256 MiB");
    }
    // Room for about four times the input first, then doubling; one byte
    // past the bound shows a stream that goes on beyond it.
    const std::size_t used = out.size();
    // For 1 MiB of input the first room is 4 MiB, then the total goes to 8 and 16 MiB. The cap
    // lets the buffer reach one byte past the limit and no further.
    const std::size_t wanted = used == 0 ? std::max<std::size_t>(4 * compressed.size(), 4096) : used;
    const std::size_t room = std::min(wanted, maxLexiconBytes + 1 - used);
    out.resize(used + room);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(room);
    code = inflate(&stream, Z_NO_FLUSH);
    // Cuts the string back to the bytes really written, so that used is right on the next round
    // and the result has no zero padding.
    out.resize(used + (room - stream.avail_out));
    if (code == Z_STREAM_END) break;
    if (code == Z_OK) continue;
    // Z_BUF_ERROR with output room left: the stream was cut off.
    throw decompressError(stream, code);
  }
  if (out.size() > maxLexiconBytes) throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: more than 256 MiB");
  return out;
}

namespace {

// Inflates, checks, then indexes. The UTF-8 check comes before the rows are read because the
// helpers that step through pronunciations rely on valid sequences.
void readLexicon(LuxTtsG2p::Tables& tables, std::string_view compressed) {
  tables.lexiconText = LuxTtsG2p::inflateLexicon(compressed);
  if (!unicode::isValidUtf8(tables.lexiconText)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
  readRows(tables);
}

}  // namespace

// Takes both resources from memory, lexicon first. The tables own the inflated text and their own
// strings, so the caller's buffers may go once this returns.
LuxTtsG2p LuxTtsG2p::fromBytes(std::string_view compressedLexicon, std::string_view auxJson) {
  auto tables = std::make_shared<Tables>();
  readLexicon(*tables, compressedLexicon);
  readAux(*tables, auxJson);
  return LuxTtsG2p(std::move(tables));
}

LuxTtsG2p LuxTtsG2p::load(const std::filesystem::path& lexicon, const std::filesystem::path& aux) {
  // The lexicon is read whole before the aux file is opened, so a bad
  // lexicon is reported first.
  auto tables = std::make_shared<Tables>();
  readLexicon(*tables, platform::files::readWholeFile(lexicon));
  readAux(*tables, platform::files::readWholeFile(aux));
  return LuxTtsG2p(std::move(tables));
}

LuxTtsG2p LuxTtsG2p::loadBundled() {
  const auto lexicon = PackageResources::locate(bundleName, lexiconResource, lexiconExtension);
  const auto aux = PackageResources::locate(bundleName, auxResource, auxExtension);
  if (!lexicon || !aux) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
  return load(*lexicon, *aux);
}

// This and the accessors below return references into the shared tables, valid while at least one
// phonemizer that shares them is alive.
const LuxTtsG2p::Lexicon& LuxTtsG2p::entries() const noexcept { return tables_->entries; }

// ---- The word table

namespace {

// Folds the upper half of the hash into the lower, so that a slot needs 32 bits for it.
std::uint32_t hashOf(std::string_view word) {
  const std::size_t h = std::hash<std::string_view>{}(word);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

// Puts one row into the open-addressing table, or returns the index of an earlier row with the
// same word and stores nothing. The slot count is a power of two, so the mask replaces a modulo,
// and probing goes on slot by slot with wrap-around.
std::optional<std::size_t> LuxTtsG2p::Lexicon::place(std::size_t row) {
  const std::string_view word = rows_[row].first;
  const std::uint32_t hash = hashOf(word);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (; slots_[at].index != 0; at = (at + 1) & mask) {
    // The stored hash is compared first, so the word itself is read for likely matches and not for
    // each collision.
    if (slots_[at].hash == hash && rows_[slots_[at].index - 1].first == word) return slots_[at].index - 1;
  }
  // The index is stored plus one, because 0 marks an empty slot.
  slots_[at] = {hash, static_cast<std::uint32_t>(row + 1)};
  return std::nullopt;
}

// Takes over the rows and builds the index. When a word occurs more than once, its first position
// is kept with the value of its last row.
void LuxTtsG2p::Lexicon::assign(std::vector<value_type> rows) {
  rows_ = std::move(rows);
  std::size_t slotCount = 16;
  while (slotCount < 2 * rows_.size()) slotCount *= 2;
  // At least two slots per row keep the table at most half full, so a probe for an unknown word
  // always meets an empty slot and ends. 140,000 rows need 280,000 slots and get 524,288.
  slots_.assign(slotCount, Slot{});
  // The rows are placed after they are all read, so that the slot misses
  // of many rows overlap.
  std::vector<std::size_t> repeated;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (const auto earlier = place(i)) {
      rows_[*earlier].second = rows_[i].second;
      repeated.push_back(i);
    }
  }
  if (repeated.empty()) return;
  // Moves the surviving rows together. repeated is in ascending order, so a single cursor through
  // it is enough.
  std::size_t kept = 0;
  for (std::size_t i = 0, next = 0; i < rows_.size(); ++i) {
    if (next < repeated.size() && repeated[next] == i) {
      ++next;
      continue;
    }
    rows_[kept++] = rows_[i];
  }
  rows_.resize(kept);
  // Removing rows has shifted the later ones, so the old slot indexes are wrong and the table is
  // rebuilt.
  slots_.assign(slotCount, Slot{});
  for (std::size_t i = 0; i < rows_.size(); ++i) place(i);
}

// Follows the same probe sequence as place. A Lexicon that was never assigned has no slots, and
// the mask could not be formed from zero of them, hence the first test.
LuxTtsG2p::Lexicon::const_iterator LuxTtsG2p::Lexicon::find(std::string_view word) const noexcept {
  if (slots_.empty()) return end();
  const std::uint32_t hash = hashOf(word);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask; slots_[at].index != 0; at = (at + 1) & mask) {
    if (slots_[at].hash == hash && rows_[slots_[at].index - 1].first == word) {
      return rows_.begin() + static_cast<std::ptrdiff_t>(slots_[at].index - 1);
    }
  }
  return end();
}
const LuxTtsG2p::StringMap<LuxTtsG2p::PhraseEntry>& LuxTtsG2p::phrases() const noexcept { return tables_->phrases; }
std::size_t LuxTtsG2p::maxPhraseLength() const noexcept { return tables_->maxPhraseLength; }
const LuxTtsG2p::StringMap<LuxTtsG2p::StringMap<std::string>>& LuxTtsG2p::homographs() const noexcept {
  return tables_->homographs;
}
const LuxTtsG2p::StringSet& LuxTtsG2p::verbf() const noexcept { return tables_->verbf; }
const LuxTtsG2p::StringSet& LuxTtsG2p::verbsf() const noexcept { return tables_->verbsf; }
const LuxTtsG2p::StringSet& LuxTtsG2p::nounf() const noexcept { return tables_->nounf; }
const LuxTtsG2p::StringSet& LuxTtsG2p::pastf() const noexcept { return tables_->pastf; }
const LuxTtsG2p::StringSet& LuxTtsG2p::verbextend() const noexcept { return tables_->verbextend; }
const LuxTtsG2p::StringSet& LuxTtsG2p::pauseWords() const noexcept { return tables_->pauseWords; }
const LuxTtsG2p::StringSet& LuxTtsG2p::allcapsWords() const noexcept { return tables_->allcapsWords; }
const LuxTtsG2p::StringMap<std::string>& LuxTtsG2p::letters() const noexcept { return tables_->letters; }

// ---- Word lookup and fallbacks

const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
  // The spelling as written is tried before the lower-cased one, so a capitalised entry can differ
  // from the plain word, as with "Polish" and "polish". The returned pointer refers to the shared
  // tables; null means that neither spelling is listed.
  const std::string key = withStraightApostrophes(word);
  const auto& entries = tables_->entries;
  if (const auto found = entries.find(key); found != entries.end()) return &found->second;
  if (const auto found = entries.find(ttstext::lowercased(key)); found != entries.end()) return &found->second;
  return nullptr;
}

// Drops the stress marks already present and puts the given one before the first vowel:
// "dˈʌbəljˌuː" with "ˌ" becomes "dˌʌbəljuː". Without any vowel the mark goes to the front.
std::string LuxTtsG2p::restress(std::string_view pronunciation, std::string_view mark) {
  std::string out;
  out.reserve(pronunciation.size() + mark.size());
  bool placed = false;
  for (std::size_t at = 0; at < pronunciation.size();) {
    const std::size_t begin = at;
    const char32_t scalar = unicode::decodeNext(pronunciation, at);
    if (isStressMark(scalar)) continue;
    if (!placed && isVowel(scalar)) {
      out += mark;
      placed = true;
    }
    out.append(pronunciation.substr(begin, at - begin));
  }
  if (!placed) out.insert(0, mark);
  return out;
}

// Reads a word as the names of its letters, run together without spaces. The last letter has
// primary stress and those before it secondary, so "FBI" is stressed on the "I". Scalars that are
// not letters are skipped, so a word of digits alone gives an empty string.
std::string LuxTtsG2p::spellLetters(std::string_view word) const {
  const auto scalars = scalarsOf(ttstext::lowercased(word));
  std::vector<char32_t> kept;
  for (const char32_t scalar : scalars) {
    if (isLetter(scalar)) kept.push_back(scalar);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto found = tables_->letters.find(utf8(kept[i]));
    const std::string_view name = found == tables_->letters.end() ? std::string_view() : found->second;
    out += restress(name, i + 1 == kept.size() ? kPrimary : kSecondary);
  }
  return out;
}

// Adds the English plural or possessive ending that the last sound calls for: "bˈʌs" gets "ɪz",
// "kˈæt" gets "s" and "dˈɔːɡ" gets "z". The sibilants have to be tested first, because "s" and "ʃ"
// are also in the voiceless list below.
std::string LuxTtsG2p::appendPluralSuffix(std::string_view pronunciation) {
  if (pronunciation.empty()) return {};
  const char32_t last = firstScalarOf(lastScalarText(pronunciation));
  std::string out(pronunciation);
  if (last == U's' || last == U'z' || last == U'ʃ' || last == U'ʒ') {
    out += "ɪz";
  } else if (std::u32string_view(U"ptkfθsʃ").find(last) != std::u32string_view::npos) {
    out += "s";
  } else {
    out += "z";
  }
  return out;
}

// Splits a mixed-case word at its capitals: "iPhone" gives "i" and "Phone", "HTMLParser" gives
// "HTML" and "Parser". No scalar is lost, and the parts stay in order.
std::vector<std::string> LuxTtsG2p::splitCaseParts(std::string_view word) {
  const auto c = scalarsOf(word);
  const auto lowerOrApostrophe = [&c](std::size_t at) { return c[at] == U'\'' || isLowerScalar(c[at]); };
  std::vector<std::string> parts;
  const auto extend = [&](std::string current, std::size_t from) {
    while (from < c.size() && lowerOrApostrophe(from)) unicode::appendUtf8(current, c[from++]);
    if (!current.empty()) parts.push_back(std::move(current));
    return from;
  };
  std::size_t i = 0;
  while (i < c.size()) {
    if (isUpperScalar(c[i])) {
      std::size_t j = i;
      while (j < c.size() && isUpperScalar(c[j])) ++j;
      std::string run;
      for (std::size_t k = i; k < j; ++k) unicode::appendUtf8(run, c[k]);
      if (j < c.size() && lowerOrApostrophe(j)) {
        std::string rest;
        // Lower case follows the capitals, so the last capital belongs to the next part. In
        // "HTMLParser" the run is "HTMLP"; the head "HTML" is stored and "P" starts "Parser". A
        // single capital has no head.
        if (j - i >= 2) {
          std::string head;
          for (std::size_t k = i; k + 1 < j; ++k) unicode::appendUtf8(head, c[k]);
          parts.push_back(std::move(head));
        }
        unicode::appendUtf8(rest, c[j - 1]);
        i = extend(std::move(rest), j);
      } else {
        parts.push_back(std::move(run));
        i = j;
      }
    } else {
      // Any other scalar starts a part and takes the lower-case letters after it, so each round
      // uses at least one scalar and the loop ends.
      i = extend(utf8(c[i]), i + 1);
    }
  }
  return parts;
}

// The sound that decides linking, such as the "ɔ" of "ˈɔːl". Empty when the text has nothing but
// stress marks or is empty.
std::optional<char32_t> LuxTtsG2p::firstNonStressCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t scalar = unicode::decodeNext(text, at);
    if (!isStressMark(scalar)) return scalar;
  }
  return std::nullopt;
}

// True for empty text; spelledAsLetters asks for two scalars first.
bool LuxTtsG2p::isAllLetters(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!isLetter(unicode::decodeNext(text, at))) return false;
  }
  return true;
}

// Finds a reading for a word that the lexicon lacks: first as a listed word with an ending, then
// as an acronym, then by its mixed-case parts, and at last letter by letter. It always returns,
// though the result may be empty.
std::string LuxTtsG2p::phonemizeUnknown(std::string_view word) const {
  const std::string w = lowerWithApostrophes(word);
  // Both possessives lose two bytes, so "dog's" and "dogs'" are both looked up as "dog". The plain
  // "s" is tried afterwards, as "laptops" from "laptop".
  for (const std::string_view suffix : {std::string_view("'s"), std::string_view("s'")}) {
    if (!endsWith(w, suffix)) continue;
    if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - suffix.size()))) {
      return appendPluralSuffix(row->mid);
    }
  }
  if (endsWith(w, "s")) {
    if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - 1))) return appendPluralSuffix(row->mid);
  }
  // Words in capitals are spelled out here, before splitCaseParts would return them as one part. A
  // word with an apostrophe goes on to the split.
  if (scalarCount(word) > 1 && upper(word) == word && word.find('\'') == std::string_view::npos) {
    return spellLetters(word);
  }
  const auto parts = splitCaseParts(word);
  if (parts.size() < 2) return spellLetters(word);
  std::vector<std::string> readings;
  readings.reserve(parts.size());
  for (const auto& part : parts) {
    const auto scalars = scalarsOf(part);
    if (scalars.size() == 1 && isLetter(scalars.front())) {
      const auto found = tables_->letters.find(ttstext::lowercased(part));
      readings.push_back(restress(found == tables_->letters.end() ? std::string_view() : found->second, kPrimary));
    } else if (const Row* row = lookup(part)) {
      readings.emplace_back(row->mid);
    } else {
      // The recursion ends because there are at least two non-empty parts, so a part is always
      // shorter than the word.
      readings.push_back(phonemizeUnknown(part));
    }
  }
  return join(readings, " ", false);
}

// ---- Run phonemizer

std::optional<std::string> LuxTtsG2p::homographTag(std::string_view word, const Counters& counters) {
  // The order settles overlapping contexts: verb, then the verbs context for words ending in "s",
  // then past, then noun. A counter above zero means its context is still open at this word.
  if (counters.verb > 0) return "verb";
  if (counters.verbs > 0 && endsWith(ttstext::lowercased(word), "s")) return "verb";
  if (counters.past > 0) return "past";
  if (counters.noun > 0) return "noun";
  return std::nullopt;
}

// Tells whether a word in capitals is read as letters. A single letter such as "I" does not
// qualify, and words listed in allcapsWords are read as words.
bool LuxTtsG2p::spelledAsLetters(std::string_view word) const {
  return scalarCount(word) >= 2 && upper(word) == word && isAllLetters(word) &&
         !holds(tables_->allcapsWords, ttstext::lowercased(word));
}

namespace {

// Null when there is no tag, the word is no homograph or it has no reading for the tag; readWord
// then goes on to the lexicon.
const std::string* homographReading(const LuxTtsG2p::StringMap<LuxTtsG2p::StringMap<std::string>>& homographs,
                                    std::string_view word, const std::optional<std::string>& tag) {
  if (!tag) return nullptr;
  const auto found = homographs.find(ttstext::lowercased(word));
  if (found == homographs.end()) return nullptr;
  const auto reading = found->second.find(*tag);
  return reading == found->second.end() ? nullptr : &reading->second;
}

}  // namespace

std::string LuxTtsG2p::readWord(std::string_view word, const std::optional<std::string>& tag, bool atEnd, bool atStart,
                                std::optional<char32_t> next, bool pauseNext, bool& stressSinceWeak) const {
  // Capitals are tested before the lexicon, so "US" is spelled even though lookup could fall back
  // to "us". A reading picked by grammar context then beats the lexicon's forms.
  if (spelledAsLetters(word)) return spellLetters(word);
  if (const std::string* reading = homographReading(tables_->homographs, word, tag)) return *reading;
  const Row* row = lookup(word);
  if (row == nullptr) return phonemizeUnknown(word);
  bool tookWeak = false;
  std::string form = chooseForm(*row, {atEnd, atStart, next, pauseNext, !stressSinceWeak, true}, tookWeak);
  if (tookWeak) stressSinceWeak = false;
  return form;
}

// Reads a hyphenated item from the row of the whole compound if there is one, and otherwise part
// by part, with the readings joined without a space.
std::string LuxTtsG2p::phonemizeHyphenated(const std::vector<std::string>& parts, const std::optional<std::string>& tag,
                                           bool atEnd, bool atStart, std::optional<char32_t> next, bool pauseNext,
                                           bool stressAhead) const {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '-';
    joined += parts[i];
  }
  bool tookWeak = false;
  if (const Row* row = lookup(joined)) {
    if (spelledAsLetters(joined)) return spellLetters(joined);
    if (const std::string* reading = homographReading(tables_->homographs, joined, tag)) return *reading;
    return chooseForm(*row, {atEnd, atStart, next, pauseNext, !stressAhead, true}, tookWeak);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // The parts before the last are followed by another part of the same item, so they take mid.
    // Just the last one meets the next word and has its form chosen by context.
    if (i + 1 < parts.size()) {
      const Row* row = lookup(part);
      out += row != nullptr ? std::string(row->mid) : phonemizeUnknown(part);
      continue;
    }
    if (spelledAsLetters(part)) {
      out += spellLetters(part);
    } else if (const Row* row = lookup(part)) {
      // The start form is turned off, because this part is never the first of its compound.
      out += chooseForm(*row, {atEnd, atStart, next, pauseNext, !stressAhead, false}, tookWeak);
    } else {
      out += phonemizeUnknown(part);
    }
  }
  return out;
}

// Returns one reading per unit, where a unit is a single item or a matched phrase, so the result
// can be shorter than items. isStart tells whether the run opens a clause. flags[i] marks a quote
// or bracket before item i, and a missing entry counts as false.
std::vector<std::string> LuxTtsG2p::phonemizeRun(const std::vector<Item>& items, bool isStart,
                                                 const std::vector<bool>& flags) const {
  const std::size_t c = items.size();
  const auto flagAt = [&flags](std::size_t i) { return i < flags.size() && flags[i]; };
  // A stretch of count items beginning at first. The units cover the items in order without gaps,
  // and entry is set for phrases alone.
  struct Unit {
    enum class Kind { phrase, word, hyph, literal };
    Kind kind;
    const PhraseEntry* entry = nullptr;
    std::size_t first = 0;
    std::size_t count = 1;
  };

  // Units, the longest accepted phrase first.
  std::vector<Unit> units;
  for (std::size_t i = 0; i < c;) {
    const Item& item = items[i];
    if (item.kind != Item::Kind::word) {
      units.push_back({item.kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, nullptr, i, 1});
      ++i;
      continue;
    }
    // Longer phrases are tried first, so a phrase of three words wins over one made of its first
    // two.
    const std::size_t longest = std::min(c - i, tables_->maxPhraseLength);
    const PhraseEntry* accepted = nullptr;
    std::size_t acceptedLength = 0;
    for (std::size_t n = longest; n >= 2 && accepted == nullptr; --n) {
      bool qualifies = true;
      std::string key;
      for (std::size_t k = i; k < i + n && qualifies; ++k) {
        // A phrase can't run across a quote, a bracket, a hyphenated item or a literal. A flag on
        // its first word is allowed, as the break then lies before the phrase.
        if (items[k].kind != Item::Kind::word || (k > i && flagAt(k))) qualifies = false;
        if (k > i) key += ' ';
        key += ttstext::lowercased(items[k].text);
      }
      if (!qualifies) continue;
      const auto found = tables_->phrases.find(key);
      if (found == tables_->phrases.end()) continue;
      const PhraseEntry& entry = found->second;
      const bool atEnd = i + n == c;
      const bool atStart = isStart && i == 0;
      // Accepts an entry if it has a form that could be used here. One that has just a final form
      // is passed over in the middle of a run, and a shorter phrase or the single word gets its
      // turn.
      if (entry.mid || entry.midcap || entry.vowel || entry.rvar || (atEnd && entry.final) ||
          (atStart && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd))) {
        accepted = &entry;
        acceptedLength = n;
      }
    }
    if (accepted != nullptr) {
      units.push_back({Unit::Kind::phrase, accepted, i, acceptedLength});
      i += acceptedLength;
    } else {
      units.push_back({Unit::Kind::word, nullptr, i, 1});
      ++i;
    }
  }

  // Context tags and pauses, forwards.
  std::vector<std::optional<std::string>> tags(units.size());
  std::vector<bool> pauses(units.size(), false);
  Counters counters;
  int count = 0;
  for (std::size_t j = 0; j < units.size(); ++j) {
    const Unit& unit = units[j];
    // count holds the items since the last break, and a quote or bracket is a break.
    if (flagAt(unit.first)) count = 0;
    if (unit.kind == Unit::Kind::word) {
      const std::string& w = items[unit.first].text;
      // The tag is taken before this word updates the counters, so a word is judged by those
      // before it and not by itself.
      tags[j] = homographTag(w, counters);
      // A pause goes in front of a pause word once two items have passed since the last break,
      // unless the word is the last in the run. If "because" is listed, "we left early because it
      // rained" has a count of 3 there, and "early" gets its pause form.
      if (count >= 2 && unit.first + 1 != c && holds(tables_->pauseWords, ttstext::lowercased(w))) {
        pauses[j] = true;
        count = 0;
      }
    }
    for (std::size_t k = unit.first; k < unit.first + unit.count; ++k) {
      // The word that opened the pause is not counted itself.
      if (!pauses[j]) ++count;
      if (items[k].kind != Item::Kind::word) continue;
      std::string w = lowerWithApostrophes(items[k].text);
      bool decrement = true;
      // A lower-case "i" opens no context, but it still uses up one step of the open ones.
      if (!(w == "i" && items[k].text != "I")) {
        const auto contraction = std::find_if(kContractionBases.begin(), kContractionBases.end(),
                                              [&w](const Contraction& each) { return each.word == w; });
        // Contractions are reduced to the verb that matters for context: "don't" becomes "do", and
        // "she'll" counts as "will" whatever stands before the apostrophe.
        if (contraction != kContractionBases.end()) {
          w = contraction->base;
        } else if (endsWith(w, "n't")) {
          w.resize(w.size() - 3);
        } else if (endsWith(w, "'ll")) {
          w = "will";
        } else if (endsWith(w, "'ve")) {
          w = "have";
        } else if (endsWith(w, "'s")) {
          w = "is";
        }
        if (holds(tables_->pastf, w)) {
          // The counter drops once for this very word below, so a value of 2 covers one following
          // word and 3 covers two. If "to" is in verbf, verb goes from 2 to 1, and "record" after
          // it is tagged as a verb.
          counters.past = 3, counters.verb = 0, counters.noun = 0;
        } else if (holds(tables_->verbf, w)) {
          counters.verb = 2, counters.verbs = 0, counters.noun = 0;
        } else if (holds(tables_->verbsf, w)) {
          counters.verbs = 2, counters.verb = 0, counters.noun = 0, counters.past = 0;
        } else if (holds(tables_->nounf, w)) {
          counters.noun = 2, counters.verb = 0, counters.verbs = 0, counters.past = 0;
        }
        // Such a word does not use up the context, so a verb context still holds for the word
        // after it.
        if (holds(tables_->verbextend, w)) decrement = false;
      }
      if (decrement) {
        for (int* counter : {&counters.verb, &counters.verbs, &counters.noun, &counters.past}) {
          if (*counter > 0) --*counter;
        }
      }
    }
  }

  // Pronunciations, backwards: each choice depends on the unit after it.
  std::vector<std::string> results(units.size());
  std::optional<char32_t> next;
  bool pauseNext = false, stressAhead = false, stressSinceWeak = false;
  for (std::size_t j = units.size(); j-- > 0;) {
    const Unit& unit = units[j];
    // Either can be true for a phrase in which just one word touches that edge of the run, since
    // the unit is tested as a whole.
    const bool atEnd = unit.first + unit.count == c;
    const bool atStart = isStart && unit.first == 0;
    const bool nextIsVowel = next && isVowel(*next);
    std::string result;
    switch (unit.kind) {
      case Unit::Kind::literal:
        // Literals are phonemes already and are copied as they stand.
        result = items[unit.first].text;
        break;
      case Unit::Kind::hyph:
        result = phonemizeHyphenated(items[unit.first].parts, tags[j], atEnd, atStart, next, pauseNext, stressAhead);
        stressSinceWeak = stressAhead;
        break;
      case Unit::Kind::phrase: {
        const PhraseEntry& e = *unit.entry;
        const bool upperStart = isUpperScalar(firstScalarOf(items[unit.first].text));
        // The linking forms need a following sound with no pause in between.
        const bool free = next && !atEnd && !pauseNext;
        if (atStart && upperStart && e.startcap) {
          result = *e.startcap;
        } else if (atStart && e.start) {
          result = *e.start;
        } else if (atEnd && e.final) {
          result = *e.final;
        } else if (free && *next == U'ɹ' && e.rvar) {
          result = *e.rvar;
        } else if (free && nextIsVowel && e.vowel) {
          result = *e.vowel;
        } else if (!atEnd && upperStart && e.midcap) {
          result = *e.midcap;
        } else if (!atEnd && e.mid) {
          result = *e.mid;
        } else {
          // A phrase may have been accepted for a form that does not fit here, such as a vowel
          // form before a consonant. Its words are then read one by one, and the last takes its
          // final form if it closes the run.
          std::vector<std::string> readings;
          for (std::size_t k = unit.first; k < unit.first + unit.count; ++k) {
            const std::string& w = items[k].text;
            const Row* row = lookup(w);
            if (row == nullptr) {
              readings.push_back(phonemizeUnknown(w));
            } else if (atEnd && k + 1 == unit.first + unit.count && row->final) {
              readings.emplace_back(*row->final);
            } else {
              readings.emplace_back(row->mid);
            }
          }
          result = join(readings, " ", false);
        }
        break;
      }
      case Unit::Kind::word:
        result = readWord(items[unit.first].text, tags[j], atEnd, atStart, next, pauseNext, stressSinceWeak);
        break;
    }
    // Hands the first sound of this unit to the unit before it, which is read in the next round.
    // An empty reading gives no sound, so no linking form is chosen there.
    next = firstNonStressCharacter(result);
    // A pause or quote before this unit is a pause after the preceding one.
    pauseNext = pauses[j] || flagAt(unit.first);
    // Once a reading has primary stress, the units before it in the run can no longer take a weak
    // form. Secondary stress does not count.
    if (result.find(kPrimary) != std::string::npos) stressAhead = stressSinceWeak = true;
    results[j] = std::move(result);
  }
  return results;
}

// ---- Sentence phonemizer

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::tokenize(std::string_view text) {
  // Positions are counted in scalars, not bytes. Whitespace makes no token but still advances the
  // index, so later steps can see from a gap between end and start that two tokens do not touch.
  std::vector<RawToken> tokens;
  std::size_t at = 0, index = 0;
  while (at < text.size()) {
    const std::size_t begin = at;
    const std::size_t startIndex = index;
    const char32_t scalar = unicode::decodeNext(text, at);
    ++index;
    if (unicode::isWhitespaceOrNewline(scalar)) continue;
    const auto extendWhile = [&](auto&& accept) {
      while (at < text.size()) {
        // Decodes from a copy of the position, so a scalar that does not belong to the token is
        // left for the next round.
        std::size_t probe = at;
        if (!accept(unicode::decodeNext(text, probe))) break;
        at = probe;
        ++index;
      }
    };
    // A token of ASCII letters may contain straight apostrophes, which keeps "don't" whole. Digits
    // form their own tokens, and any other scalar is a token by itself.
    if (isAsciiLetter(scalar)) {
      extendWhile([](char32_t s) { return isAsciiLetter(s) || s == U'\''; });
    } else if (isDigit(scalar)) {
      extendWhile([](char32_t s) { return isDigit(s); });
    }
    tokens.push_back({std::string(text.substr(begin, at - begin)), startIndex, index});
  }
  return tokens;
}

// Gathers items into a run until a punctuation mark ends it, then appends the run's phonemes and
// the mark. The text is taken as already prepared, so numbers and abbreviations should be words by
// now.
std::string LuxTtsG2p::phonemize(std::string_view text) const {
  const auto segments = segmentsOf(tokenize(text));
  std::vector<Item> run;
  std::vector<bool> flags;
  bool pending = false;
  std::string out;
  // Ends the current run, and the next one starts afresh: each run is read as the start of a
  // clause, and a quote flag does not carry over.
  const auto flush = [&] {
    if (!run.empty()) {
      const std::string joined = join(phonemizeRun(run, true, flags), " ", true);
      out += joined;
    }
    run.clear();
    flags.clear();
    pending = false;
  };
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const Segment& segment = segments[s];
    if (segment.isItem) {
      run.push_back(segment.item);
      flags.push_back(pending);
      pending = false;
      continue;
    }
    std::string_view mark = segment.punctuation;
    // Dashes are treated as a semicolon, so they end the run and appear as ";" in the output.
    if (mark == "—" || mark == "–") mark = ";";
    // True when the mark touches a segment on both sides, as in "example.com"; the neighbours may
    // be any segments. In "Hello. World" the space keeps it false.
    const bool glued = s > 0 && s + 1 < segments.size() && segments[s - 1].end == segment.start &&
                       segment.end == segments[s + 1].start;
    const char first = mark.empty() ? '\0' : mark.front();
    if (mark == "…" || (mark.size() == 1 && std::string_view(",.!?;:").find(first) != std::string_view::npos)) {
      // Inside a glued group a dot or exclamation mark is spoken as a word and the run goes on. A
      // glued comma is ignored, and a glued question mark ends the run without being written.
      if (glued && mark == ".") {
        run.push_back(Item::literal(std::string(kDotLiteral)));
        flags.push_back(false);
      } else if (glued && mark == "!") {
        run.push_back(Item::literal(std::string(kExclamationLiteral)));
        flags.push_back(false);
      } else if (glued && mark == ",") {
      } else if (glued && mark == "?") {
        flush();
      } else {
        flush();
        // An ellipsis ends the run but leaves no mark. Of the written marks, the comma, semicolon
        // and colon get a space after them.
        if (mark != "…") {
          out += mark;
          if (mark == "," || mark == ";" || mark == ":") out += ' ';
        }
      }
      continue;
    }
    // Other marks are dropped. A quote or bracket within a run flags the next item, which stops
    // phrases from crossing it and makes the word before it take its pause form. One before the
    // first item has nothing to separate.
    if (!run.empty() && isQuoteOrBracket(firstScalarOf(mark)) && scalarCount(mark) == 1) pending = true;
  }
  flush();
  std::string collapsed;
  collapsed.reserve(out.size());
  // Reduces runs of spaces to one before the ends are trimmed; output made of blanks alone becomes
  // an empty string.
  for (const char ch : out) {
    if (ch == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += ch;
  }
  const std::size_t begin = collapsed.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const std::size_t end = collapsed.find_last_not_of(" \t");
  return collapsed.substr(begin, end - begin + 1);
}

std::string LuxTtsG2p::phonemizeText(std::string_view text) const {
  // Hostile bytes are read as U+FFFD, which the phonemizer drops.
  const std::string valid = unicode::isValidUtf8(text) ? std::string(text) : unicode::decodeUtf8Lossy(text);
  // The order matters: the replacements make apostrophes straight, which tokenize needs to keep
  // contractions whole, and turn "..." into one ellipsis mark before it could be read as three
  // full stops.
  std::string prepared = LuxTtsEnglishNormalizer::applyCharacterReplacements(valid);
  prepared = LuxTtsEnglishNormalizer::applyAbbreviationRules(prepared);
  return phonemize(LuxTtsEnglishNormalizer::normalize(prepared));
}

}  // namespace dezerezizi
