/*
 * Builds tokenizer vocabularies, merge lists and sample texts in memory and turns the tokenizer
 * data into the JSON and text forms of byte-pair encoding. Two generators, one over bytes and one
 * over Unicode scalars, feed words to the same merge trainer, and their results travel as plain
 * vocabulary and merge lists to the functions that serialize them. The word tables serve both the
 * training and the text samplers, so changing a word changes vocabularies as well as texts. Random
 * choices come from seeded generators and are drawn in a fixed order, so equal arguments give
 * equal output.
 */
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::testing {

namespace unicode = platform::unicode;

namespace {
// The entries as one object in their order, built at once: adding members
// one by one searches the ones before each time.
nlohmann::ordered_json objectOf(const IdEntries& entries) {
  // Building the object from a range also skips the check for repeated keys, so a token listed
  // twice would appear twice in the JSON. Callers have to pass distinct tokens.
  return nlohmann::ordered_json(nlohmann::ordered_json::object_t(entries.begin(), entries.end()));
}
}  // namespace

// dump() throws on a string that is not valid UTF-8, so a token must consist of whole characters.
// Raw bytes have to go through byteLevelAlphabet() first.
std::string idObjectJson(const IdEntries& entries) { return objectOf(entries).dump(); }

// The line order is the merge priority, so the list must not be sorted or filtered. The pair "t",
// "h" becomes the line "t h". An empty header still writes its line break and leaves a blank first
// line, while no header writes nothing.
std::string mergesText(const std::vector<Merge>& merges, std::optional<std::string_view> header) {
  std::string text;
  if (header) {
    text += *header;
    text += '\n';
  }
  for (const auto& [left, right] : merges) text += left + " " + right + "\n";
  return text;
}

// Assembles the tokenizer.json structure of the Hugging Face tokenizers library for a BPE model.
// The layout is taken as it is: an added token is not copied into the vocabulary here, so a caller
// who wants it in both places has to list it in both, as neuTtsTokenizerLayout() does.
nlohmann::ordered_json tokenizerJson(const TokenizerJsonLayout& layout) {
  nlohmann::ordered_json root;
  root["version"] = "1.0";
  // Made an array explicitly, so that a layout without added tokens gives [] rather than null. The
  // merges below start the same way for the same reason.
  nlohmann::ordered_json added = nlohmann::ordered_json::array();
  for (const auto& [content, id] : layout.addedTokens) {
    added.push_back({{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
                     {"rstrip", false}, {"normalized", false}, {"special", true}});
  }
  root["added_tokens"] = std::move(added);
  root["normalizer"] = nullptr;
  // Built for each layout but used only by the two cases that split; with `none` the layout's
  // regex has no effect.
  const nlohmann::ordered_json split = {{"type", "Split"},
                                        {"pattern", {{"Regex", layout.splitRegex}}},
                                        {"behavior", "Isolated"},
                                        {"invert", false}};
  switch (layout.preTokenizer) {
    case TokenizerJsonLayout::PreTokenizer::none: root["pre_tokenizer"] = nullptr; break;
    case TokenizerJsonLayout::PreTokenizer::split: root["pre_tokenizer"] = split; break;
    case TokenizerJsonLayout::PreTokenizer::byteLevelThenSplit:
      root["pre_tokenizer"] = {
          {"type", "Sequence"},
          {"pretokenizers",
           nlohmann::ordered_json::array(
               {{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", false}},
                split})}};
      break;
  }
  nlohmann::ordered_json vocab = objectOf(layout.vocab);
  nlohmann::ordered_json merges = nlohmann::ordered_json::array();
  for (const auto& [left, right] : layout.merges) {
    // The pair form keeps the halves apart whatever they contain. The joined form relies on
    // neither half holding a space, which is true of byte-level symbols because the space byte is
    // mapped to U+0120.
    if (layout.mergeForm == TokenizerJsonLayout::MergeForm::pairs) {
      merges.push_back(nlohmann::ordered_json::array({left, right}));
    } else {
      merges.push_back(left + " " + right);
    }
  }
  root["model"] = {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"vocab", std::move(vocab)},
                   {"merges", std::move(merges)}};
  return root;
}

void writeTextFile(const std::filesystem::path& path, std::string_view text) {
  // A bare file name has an empty parent path, so there is no folder to create for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps "\n" as one byte on every platform, and truncation removes what an earlier,
  // longer file held.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing writes out what is still buffered, so a failure at that point, such as a full disk, is
  // seen by the check below. Checking before the close would miss it.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Gives each byte value one visible character, so that arbitrary bytes can stand in JSON strings
// and in merge lines separated by spaces. Visible Latin-1 bytes map to their own code point, and
// the other 68 take U+0100 to U+0143 in byte order.
std::array<std::string, 256> byteLevelAlphabet() {
  std::array<std::string, 256> alphabet;
  char32_t shifted = 0x100;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    // The counter moves only when the byte is not printable, which keeps the replacements free of
    // gaps. Bytes 0 to 32 come first, so a line feed (10) becomes U+010A and a space (32) becomes
    // U+0120; 0x7F follows with U+0121 and 0xAD comes last with U+0143.
    unicode::appendUtf8(alphabet[static_cast<std::size_t>(b)], printable ? static_cast<char32_t>(b) : shifted++);
  }
  return alphabet;
}

namespace {

const std::vector<std::string_view>& englishWords() {
  // The order counts: generatedByteLevelBpe() trains in list order, so moving a word changes merge
  // ranks and ids, and englishProse() picks by index, so its texts change too. Each word needs at
  // least one character, because both callers capitalize the first one.
  static const std::vector<std::string_view> words = {
      "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as", "with",
      "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but", "not", "what",
      "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which", "she", "do",
      "how", "their", "if", "will", "up", "other", "about", "out", "many", "then", "them", "these", "so", "some",
      "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more", "write", "go", "see",
      "number", "no", "way", "could", "people", "my", "than", "first", "water", "been", "call", "who", "oil",
      "its", "now", "find", "long", "down", "day", "did", "get", "come", "made", "may", "part", "over", "new",
      "sound", "take", "only", "little", "work", "know", "place", "year", "live", "me", "back", "give", "most",
      "very", "after", "thing", "our", "just", "name", "good", "sentence", "man", "think", "say", "great",
      "where", "help", "through", "much", "before", "line", "right", "too", "mean", "old", "any", "same", "tell",
      "boy", "follow", "came", "want", "show", "also", "around", "form", "three", "small", "set", "put", "end",
      "does", "another", "well", "large", "must", "big", "even", "such", "because", "turn", "here", "why", "ask",
      "went", "men", "read", "need", "land", "different", "home", "us", "move", "try", "kind", "hand", "picture",
      "again", "change", "off", "play", "spell", "air", "away", "animal", "house", "point", "page", "letter",
      "mother", "answer", "found", "study", "still", "learn", "should", "America", "world", "recording",
      "podcast", "interview", "microphone", "speaker", "listen", "voice", "morning", "evening", "quiet",
      "question", "story", "music", "together", "between", "never", "always", "something", "everything",
  };
  return words;
}

// Syllables for words beyond the list, so the merge table can grow large.
std::string pseudoWord(SplitMix64& draw) {
  static const std::vector<std::string_view> onsets = {"b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n",
                                                        "p", "r", "s", "t", "v", "w", "z", "br", "ch", "cl",
                                                        "dr", "fl", "gr", "pl", "pr", "sh", "sl", "st", "th",
                                                        "tr", "qu", "sp", "str", "wh", ""};
  static const std::vector<std::string_view> nuclei = {"a", "e", "i", "o", "u", "ea", "ee", "oo", "ai", "ou",
                                                        "ie", "y", "oa", "au"};
  static const std::vector<std::string_view> codas = {"", "", "n", "r", "s", "t", "l", "m", "nd", "ng",
                                                       "st", "ck", "ll", "rt", "nt", "sh", "th", "x", "ght"};
  std::string word;
  // One to three syllables. A nucleus is never empty, so neither is the word, while onset and coda
  // may both be. The three parts are drawn in separate statements, which fixes the order of the
  // draws and with it the word a given seed produces.
  const std::uint64_t syllables = 1 + draw.below(3);
  for (std::uint64_t s = 0; s < syllables; ++s) {
    word += onsets[draw.below(onsets.size())];
    word += nuclei[draw.below(nuclei.size())];
    word += codas[draw.below(codas.size())];
  }
  return word;
}

// The format's merge loop, written out for the generators.
std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                     const std::unordered_map<std::string, std::size_t>& ranks) {
  // Each pass joins the single neighbouring pair with the lowest rank. With "b c" at rank 0 and "a
  // b" at rank 1, the symbols a, b, c become a, bc; no rank exists for "a bc", so the loop ends
  // there.
  while (symbols.size() >= 2) {
    // The symbol count is no valid position, so it stands for "no ranked pair found yet".
    std::size_t best = symbols.size();
    std::size_t bestRank = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto found = ranks.find(symbols[i] + " " + symbols[i + 1]);
      // The strict comparison keeps the leftmost of several equal pairs.
      if (found != ranks.end() && (best == symbols.size() || found->second < bestRank)) {
        best = i;
        bestRank = found->second;
      }
    }
    if (best == symbols.size()) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return symbols;
}

// Grows merges until `piece` is one symbol (or the budget is spent): the
// pieces' symbols under the merges so far, joined from the left.
struct MergeTrainer {
  // The position in this list is the rank, so entries are only appended.
  std::vector<Merge> merges;
  std::unordered_map<std::string, std::size_t> ranks;
  // Called once for each merge added, with the joined symbol. It must be set before learn(), since
  // calling an empty std::function throws.
  std::function<void(const std::string&)> onNewSymbol;

  // The budget is the total size `merges` may reach, not a number for this call, so passing the
  // current size plus one allows a single new merge. Starting with no merges, h, e, y teaches (h,
  // e) and then (he, y) and reports "he" and "hey". Empty or single-symbol input teaches nothing.
  void learn(std::vector<std::string> symbols, std::size_t budget) {
    // Known merges are applied first, so a word builds on what earlier words taught. No
    // neighbouring pair left after this has a rank, which makes the first merge added below a new
    // one.
    symbols = mergeByRank(std::move(symbols), ranks);
    while (symbols.size() > 1 && merges.size() < budget) {
      const std::string key = symbols[0] + " " + symbols[1];
      // The rank is the list size before the pair is appended, so this line has to come before the
      // next. A pair that already has a rank keeps it.
      ranks.emplace(key, merges.size());
      merges.emplace_back(symbols[0], symbols[1]);
      symbols[0] += symbols[1];
      symbols.erase(symbols.begin() + 1);
      onNewSymbol(symbols[0]);
    }
  }
};

}  // namespace

// Bytes take the ids 0 to 255 and the merge at index i takes 256 + i. Budget and seed are the only
// inputs to the training, so the merges for a small mergeCount are the first ones of a larger
// table.
GeneratedBpe generatedByteLevelBpe(std::size_t mergeCount) {
  GeneratedBpe bpe;
  const auto alphabet = byteLevelAlphabet();
  // Tells whether a joined symbol already has an entry. Different merges can produce the same
  // text, and a second entry would repeat a key in the vocabulary JSON.
  std::unordered_set<std::string> known;
  for (std::size_t b = 0; b < 256; ++b) {
    bpe.vocab.emplace_back(alphabet[b], static_cast<std::int64_t>(b));
    known.insert(alphabet[b]);
  }
  std::int64_t nextId = 256;
  MergeTrainer trainer;
  trainer.onNewSymbol = [&](const std::string& symbol) {
    // Every merge takes the next id; a symbol reached twice keeps its first.
    if (known.insert(symbol).second) bpe.vocab.emplace_back(symbol, nextId);
    // The id advances even when no entry was added. This leaves a gap in the vocabulary ids but
    // keeps the id of each later merge tied to its rank.
    ++nextId;
  };
  const auto symbolsOf = [&](std::string_view piece) {
    std::vector<std::string> symbols;
    // Where char is signed, a byte from 0x80 up would be a negative index without the cast.
    for (const char c : piece) symbols.push_back(alphabet[static_cast<unsigned char>(c)]);
    return symbols;
  };
  // Trained before the words, so these pieces take the lowest ranks and survive even a small
  // budget.
  const std::vector<std::string_view> punctuation = {".", ",", "?", "!", "'s", "'t", "'re", "'ll", " (", ")",
                                                      " \"", "\"", ".\n", "\n", "\n\n", "  ", " -", ":", ";"};
  for (const auto piece : punctuation) trainer.learn(symbolsOf(piece), mergeCount);
  for (const auto word : englishWords()) {
    std::string capital(word);
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    // A word is trained with and without a leading space and capital: " the", "the", " The",
    // "The". The space becomes part of the first symbol, so the spaced forms need merges of their
    // own.
    for (const auto& form : {std::string(" ") + std::string(word), std::string(word), " " + capital, capital}) {
      trainer.learn(symbolsOf(form), mergeCount);
    }
  }
  for (int number = 0; number < 100; ++number) trainer.learn(symbolsOf(" " + std::to_string(number)), mergeCount);
  SplitMix64 draw(0xB9E);
  // Fills the rest of the budget. learn() stops exactly at mergeCount, so the loop ends with that
  // many merges, and it is skipped when the words above already used them up.
  while (trainer.merges.size() < mergeCount) {
    const std::string word = pseudoWord(draw);
    trainer.learn(symbolsOf(" " + word), mergeCount);
    trainer.learn(symbolsOf(word), mergeCount);
  }
  bpe.merges = std::move(trainer.merges);
  // nextId has moved once for each merge, so this id is 256 + mergeCount: with 1000 merges it is
  // 1256. Taking it before the training ends would collide with a merge's id.
  bpe.addedTokens.emplace_back("<|endoftext|>", nextId);
  return bpe;
}

// Writes the three-file form. The added tokens go only into added_tokens.json and stay out of
// vocab.json, unlike in neuTtsTokenizerLayout(), where they appear in the vocabulary as well.
void writeNanoTokenizerFiles(const GeneratedBpe& bpe, const std::filesystem::path& folder) {
  IdEntries vocab, added;
  for (const auto& [token, id] : bpe.vocab) vocab.emplace_back(token, id);
  for (const auto& [token, id] : bpe.addedTokens) added.emplace_back(token, id);
  writeTextFile(folder / "vocab.json", idObjectJson(vocab));
  writeTextFile(folder / "merges.txt", mergesText(bpe.merges));
  writeTextFile(folder / "added_tokens.json", idObjectJson(added));
}

TokenizerJsonLayout neuTtsTokenizerLayout(const GeneratedBpe& bpe, std::string splitRegex) {
  TokenizerJsonLayout layout;
  for (const auto& [token, id] : bpe.vocab) layout.vocab.emplace_back(token, id);
  // Each added token is listed twice under the same id, once in the model's vocabulary and once
  // among the added tokens. The two entries have to agree.
  for (const auto& [token, id] : bpe.addedTokens) {
    layout.vocab.emplace_back(token, id);
    layout.addedTokens.emplace_back(token, id);
  }
  layout.merges = bpe.merges;
  layout.preTokenizer = TokenizerJsonLayout::PreTokenizer::byteLevelThenSplit;
  layout.splitRegex = std::move(splitRegex);
  return layout;
}

namespace {

// Words of each language, capitals and accents included.
const std::map<std::string, std::vector<std::string_view>>& languageWords() {
  // The map is sorted by code, and that order reaches far: sampleLanguages() hands it on, the
  // grapheme tokenizers number their language tags by it, and training visits the words in it. A
  // new language therefore shifts the ids that follow its tag.
  static const std::map<std::string, std::vector<std::string_view>> words = {
      {"ar", {"\u0627\u0644\u0633\u0644\u0627\u0645", "\u0639\u0644\u064a\u0643\u0645", "\u0645\u0631\u062d\u0628\u0627",
              "\u0643\u064a\u0641", "\u062d\u0627\u0644\u0643", "\u0627\u0644\u064a\u0648\u0645",
              "\u0627\u0644\u0643\u062a\u0627\u0628", "\u0627\u0644\u0645\u062f\u0631\u0633\u0629",
              "\u0627\u0644\u0637\u0627\u0644\u0628", "\u064a\u0642\u0631\u0623", "\u0627\u0644\u0634\u0645\u0633",
              "\u0627\u0644\u0642\u0645\u0631", "\u0627\u0644\u0628\u064a\u062a", "\u0627\u0644\u0645\u0627\u0621",
              "\u0634\u0643\u0631\u0627", "\u062c\u0632\u064a\u0644\u0627", "\u0635\u0628\u0627\u062d",
              "\u0627\u0644\u062e\u064a\u0631", "\u0623\u0646\u0627", "\u0625\u0644\u0649", "\u0645\u0633\u0627\u0621",
              "\u060c", "\u061f"}},
      {"da", {"hej", "godmorgen", "tak", "skal", "du", "have", "hvordan", "g\u00e5r", "det", "jeg", "hedder",
              "bogen", "huset", "vandet", "solen", "m\u00e5nen", "r\u00f8dgr\u00f8d", "med", "fl\u00f8de",
              "sm\u00f8rrebr\u00f8d", "\u00e6ble", "\u00f8l", "\u00e5r", "K\u00f8benhavn", "Danmark"}},
      {"de", {"guten", "Morgen", "danke", "sch\u00f6n", "wie", "geht", "es", "Ihnen", "ich", "hei\u00dfe", "das",
              "Buch", "die", "Stra\u00dfe", "M\u00e4dchen", "Gr\u00f6\u00dfe", "\u00fcber", "f\u00fcnf",
              "Br\u00fccke", "K\u00e4se", "Fr\u00fchst\u00fcck", "\u00c4pfel", "\u00dcbung", "wei\u00df"}},
      {"el", {"\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1",
              "\u03b5\u03c5\u03c7\u03b1\u03c1\u03b9\u03c3\u03c4\u03ce", "\u03c0\u03bf\u03bb\u03cd",
              "\u03c0\u03ce\u03c2", "\u03b5\u03af\u03c3\u03c4\u03b5", "\u03c4\u03bf",
              "\u03b2\u03b9\u03b2\u03bb\u03af\u03bf", "\u03c3\u03c0\u03af\u03c4\u03b9", "\u03bf",
              "\u03ae\u03bb\u03b9\u03bf\u03c2", "\u03b7", "\u03b8\u03ac\u03bb\u03b1\u03c3\u03c3\u03b1",
              "\u03bd\u03b5\u03c1\u03cc", "\u0391\u03b8\u03ae\u03bd\u03b1",
              "\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", "\u03b3\u03bb\u03ce\u03c3\u03c3\u03b1",
              "\u03c0\u03b1\u03b9\u03b4\u03af", "\u03c6\u03af\u03bb\u03bf\u03c2", "\u039f\u0394\u039f\u03a3"}},
      {"en", {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "hello", "world", "good", "morning",
              "thank", "you", "very", "much", "recording", "podcast", "London", "I'm", "it's"}},
      {"es", {"buenos", "d\u00edas", "gracias", "c\u00f3mo", "est\u00e1s", "el", "libro", "la", "casa",
              "ni\u00f1o", "ma\u00f1ana", "coraz\u00f3n", "espa\u00f1ol", "canci\u00f3n", "\u00e1rbol",
              "peque\u00f1o", "se\u00f1or", "\u00bfqu\u00e9", "\u00a1hola", "Espa\u00f1a"}},
      {"fi", {"hyv\u00e4\u00e4", "huomenta", "kiitos", "paljon", "mit\u00e4", "kuuluu", "kirja", "talo", "vesi",
              "aurinko", "kuu", "j\u00e4rvi", "mets\u00e4", "\u00e4iti", "is\u00e4", "lapsi", "yst\u00e4v\u00e4",
              "Helsinki", "Suomi"}},
      {"fr", {"bonjour", "merci", "beaucoup", "comment", "allez-vous", "le", "livre", "la", "maison",
              "l'\u00e9cole", "tr\u00e8s", "\u00e9t\u00e9", "gar\u00e7on", "fran\u00e7ais", "no\u00ebl",
              "na\u00efve", "c\u0153ur", "\u00c9cole", "o\u00f9", "\u00e2ge"}},
      {"hi", {"\u0928\u092e\u0938\u094d\u0924\u0947", "\u0927\u0928\u094d\u092f\u0935\u093e\u0926",
              "\u0906\u092a", "\u0915\u0948\u0938\u0947", "\u0939\u0948\u0902", "\u092e\u0947\u0930\u093e",
              "\u0928\u093e\u092e", "\u0915\u093f\u0924\u093e\u092c", "\u0918\u0930", "\u092a\u093e\u0928\u0940",
              "\u0938\u0942\u0930\u091c", "\u091a\u093e\u0901\u0926", "\u092d\u093e\u0930\u0924",
              "\u0939\u093f\u0902\u0926\u0940", "\u092d\u093e\u0937\u093e", "\u092c\u091a\u094d\u091a\u093e",
              "\u0926\u094b\u0938\u094d\u0924", "\u0964"}},
      {"it", {"buongiorno", "grazie", "mille", "come", "stai", "il", "libro", "la", "casa", "perch\u00e9",
              "citt\u00e0", "universit\u00e0", "caff\u00e8", "per\u00f2", "pi\u00f9", "bambino", "amico", "Roma"}},
      {"ms", {"selamat", "pagi", "terima", "kasih", "apa", "khabar", "saya", "buku", "rumah", "air", "matahari",
              "bulan", "sekolah", "kawan", "makan", "minum", "Malaysia"}},
      {"nl", {"goedemorgen", "dank", "je", "wel", "hoe", "gaat", "het", "ik", "heet", "boek", "huis", "water",
              "zon", "maan", "fiets", "kaas", "caf\u00e9", "\u00e9\u00e9n", "Amsterdam"}},
      {"no", {"god", "morgen", "takk", "skal", "du", "ha", "hvordan", "har", "det", "jeg", "heter", "boken",
              "huset", "vannet", "solen", "m\u00e5nen", "bl\u00e5b\u00e6r", "sm\u00f8r", "\u00f8ye",
              "\u00e6rlig", "Norge"}},
      {"pl", {"dzie\u0144", "dobry", "dzi\u0119kuj\u0119", "bardzo", "jak", "si\u0119", "masz",
              "ksi\u0105\u017cka", "dom", "woda", "s\u0142o\u0144ce", "ksi\u0119\u017cyc", "\u017ar\u00f3d\u0142o",
              "\u017c\u00f3\u0142w", "\u0142\u00f3d\u017a", "g\u0119\u015b", "\u0141\u00f3d\u017a", "Polska"}},
      {"pt", {"bom", "dia", "obrigado", "como", "vai", "o", "livro", "a", "casa", "cora\u00e7\u00e3o",
              "n\u00e3o", "p\u00e3o", "irm\u00e3", "av\u00f3", "voc\u00ea", "portugu\u00eas", "crian\u00e7a",
              "Lisboa"}},
      {"sv", {"god", "morgon", "tack", "s\u00e5", "mycket", "hur", "m\u00e5r", "du", "jag", "heter", "boken",
              "huset", "vattnet", "solen", "m\u00e5nen", "\u00e4pple", "\u00f6l", "\u00e5r", "Sverige"}},
      {"sw", {"habari", "za", "asubuhi", "asante", "sana", "jina", "langu", "kitabu", "nyumba", "maji", "jua",
              "mwezi", "shule", "rafiki", "chakula", "karibu", "Tanzania"}},
      {"tr", {"g\u00fcnayd\u0131n", "te\u015fekk\u00fcr", "ederim", "nas\u0131ls\u0131n\u0131z", "kitap", "ev",
              "su", "g\u00fcne\u015f", "ay", "\u0130stanbul", "\u0131l\u0131k", "\u00e7ocuk",
              "\u00f6\u011fretmen", "\u015fehir", "I\u011fd\u0131r"}},
  };
  return words;
}

// Splits text into single code points, not visible characters: a decomposed é gives "e" and U+0301
// as two symbols. The loop has no step of its own and relies on decodeNextLossy() to move `at`
// forward.
std::vector<std::string> scalarsOf(std::string_view text) {
  std::vector<std::string> scalars;
  for (std::size_t at = 0; at < text.size();) {
    std::string scalar;
    unicode::appendUtf8(scalar, unicode::decodeNextLossy(text, at));
    scalars.push_back(std::move(scalar));
  }
  return scalars;
}

}  // namespace

// A small vocabulary without merges, numbered in the order of the blocks below. The three specials
// take 0 to 2, the 18 language tags 3 to 20, the letters 21 to 46 and the marks 47 to 50.
TokenizerJsonLayout scalarGraphemeTokenizer() {
  TokenizerJsonLayout layout;
  std::int64_t id = 0;
  for (const char* special : {"[STOP]", "[UNK]", "[SPACE]"}) {
    layout.vocab.emplace_back(special, id);
    // Only the second use advances the id, so both lists hold the same number for the token. The
    // language loop below works the same way.
    layout.addedTokens.emplace_back(special, id++);
  }
  for (const auto& language : sampleLanguages()) {
    layout.vocab.emplace_back("[" + language + "]", id);
    layout.addedTokens.emplace_back("[" + language + "]", id++);
  }
  for (char c = 'a'; c <= 'z'; ++c) layout.vocab.emplace_back(std::string(1, c), id++);
  for (const char* mark : {".", ",", "!", "?"}) layout.vocab.emplace_back(mark, id++);
  return layout;
}

// `entries` limits only the merge training. Specials, tags and single scalars are added whatever
// its value, so a small target is exceeded, and a very large one may not be reached once the words
// have no merges left to give.
TokenizerJsonLayout generatedGraphemeTokenizer(std::size_t entries) {
  TokenizerJsonLayout layout;
  std::set<std::string> keys;
  std::int64_t nextId = 0;
  const auto addEntry = [&](const std::string& token) {
    // Keys are stored composed while the merges keep decomposed halves: joining "e" and U+0301
    // adds the entry "é". Comparing the composed form also stops two spellings of one text from
    // taking two ids.
    const std::string key = unicode::normalizeNfc(token);
    if (!keys.insert(key).second) return false;
    // Ids go from 254 straight to 256. A refused duplicate returns earlier and uses up no id, so
    // 255 is the only number passed over.
    if (nextId == 255) ++nextId;  // "[START]"'s id
    layout.vocab.emplace_back(key, nextId++);
    return true;
  };
  for (const auto* special : {"[STOP]", "[UNK]", "[SPACE]", "[PAD]", "[SEP]", "[CLS]", "[MASK]"}) {
    addEntry(special);
    // Reading the id from the last entry works only if addEntry() has just added one. The specials
    // and tags are distinct, so this holds for both loops.
    layout.addedTokens.emplace_back(special, layout.vocab.back().second);
  }
  std::vector<std::string> tags;
  for (const auto& language : sampleLanguages()) tags.push_back(language);
  // These codes have no word list in languageWords(). One that gains a list has to leave this
  // line: its tag would then be a duplicate, and the last entry's id would belong to another
  // token.
  for (const auto* pending : {"zh", "ja", "he", "ko", "ru"}) tags.emplace_back(pending);
  for (const auto& tag : tags) {
    addEntry("[" + tag + "]");
    layout.addedTokens.emplace_back("[" + tag + "]", layout.vocab.back().second);
  }
  // Added directly because addEntry() would hand out the next free id, here 30, and can never give
  // 255. The key is recorded by hand so that no later entry repeats it.
  layout.vocab.emplace_back("[START]", 255);
  keys.insert("[START]");
  layout.addedTokens.emplace_back("[START]", 255);
  // Scalars: ASCII letters, digits and punctuation, the combining marks,
  // letters without decompositions, Greek, Arabic and Devanagari, CJK
  // sentence marks, then whatever the languages' words add.
  std::vector<char32_t> scalars;
  // Both ends are included.
  const auto range = [&](char32_t from, char32_t to) {
    for (char32_t c = from; c <= to; ++c) scalars.push_back(c);
  };
  range(U'!', U'~');
  range(0x0300, 0x036F);
  for (const char32_t c : {0x00DFu, 0x00E6u, 0x00F0u, 0x00F8u, 0x00FEu, 0x0111u, 0x0131u, 0x0142u, 0x0153u}) {
    scalars.push_back(c);
  }
  range(0x03B1, 0x03C9);
  range(0x0621, 0x063A);
  range(0x0641, 0x0655);
  range(0x0660, 0x0669);
  for (const char32_t c : {0x060Cu, 0x061Bu, 0x061Fu}) scalars.push_back(c);
  // The gap before the next range, U+0958 to U+095F, holds letters that decompose into a base
  // letter and a nukta.
  range(0x0900, 0x0957);
  range(0x0960, 0x097F);
  for (const char32_t c : {0x3001u, 0x3002u, 0xFF0Cu, 0xFF1Fu, 0xFF01u, 0x2018u, 0x2019u, 0x201Cu, 0x201Du}) {
    scalars.push_back(c);
  }
  // The filter removes part of the ranges above: U+0622 decomposes into U+0627 and U+0653, and the
  // full-width U+FF1F becomes a plain "?". U+0301 and U+3002 stay unchanged and are added.
  for (const char32_t c : scalars) {
    std::string scalar;
    unicode::appendUtf8(scalar, c);
    // Only scalars that survive decomposition can meet the encoder.
    if (unicode::normalizeNfkd(scalar) == scalar) addEntry(scalar);
  }
  // The words as the encoder sees them: lower-cased, decomposed, in pieces.
  const platform::regex::Regex pieces(R"([\w]+|[^\w\s]+)");
  std::vector<std::vector<std::string>> words;
  for (const auto& [language, list] : languageWords()) {
    for (const auto word : list) {
      const std::string seen = unicode::normalizeNfkd(unicode::toLower(word));
      for (const auto& match : pieces.allMatches(seen)) {
        const auto piece = seen.substr(match.range().start, match.range().size());
        auto symbols = scalarsOf(piece);
        // The single scalars get their entries before training starts, so both halves of a later
        // merge are already in the vocabulary.
        for (const auto& symbol : symbols) addEntry(symbol);
        words.push_back(std::move(symbols));
      }
    }
  }
  MergeTrainer trainer;
  trainer.onNewSymbol = [&](const std::string& symbol) { addEntry(symbol); };
  // Rounds over the words, each learning at most one more merge per word,
  // so every language gets its share before the budget runs out; then the
  // same over the words' inner pieces of two to five scalars.
  const auto train = [&](const std::vector<std::vector<std::string>>& material) {
    for (bool grew = true; grew && layout.vocab.size() < entries;) {
      grew = false;
      for (const auto& word : material) {
        // Tested before each word. A call to learn() here adds at most one entry, so training
        // never carries the vocabulary past the target.
        if (layout.vocab.size() >= entries) break;
        const std::size_t before = trainer.merges.size();
        trainer.learn(word, before + 1);
        grew = grew || trainer.merges.size() > before;
      }
    }
  };
  train(words);
  std::vector<std::vector<std::string>> inner;
  // Joining from the left only ever grows the start of a word, so these pieces begin at its second
  // scalar or later. "hello" gives el, ll, lo, then ell, llo, then ello. Shorter pieces come first
  // and the longer ones build on them.
  for (std::size_t length = 2; length <= 5; ++length) {
    for (const auto& word : words) {
      // Adding to `start` instead of subtracting from the size avoids unsigned wrap-around for
      // words shorter than `length`.
      for (std::size_t start = 1; start + length <= word.size(); ++start) {
        inner.emplace_back(word.begin() + static_cast<std::ptrdiff_t>(start),
                           word.begin() + static_cast<std::ptrdiff_t>(start + length));
      }
    }
  }
  train(inner);
  layout.merges = std::move(trainer.merges);
  return layout;
}

// The text ends after a whole word and its separator, so it is usually somewhat longer than
// `bytes`; zero gives an empty text. Each draw moves the generator on, so adding or reordering one
// changes the rest of the text for a given seed.
std::string englishProse(std::size_t bytes, std::uint64_t seed) {
  SplitMix64 draw(seed);
  const auto& words = englishWords();
  std::string text;
  std::size_t inSentence = 0;
  while (text.size() < bytes) {
    std::string word(words[draw.below(words.size())]);
    if (inSentence == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    // A number from 0 to 2099 replaces the word, about once in 25 words. This comes after the
    // capital letter, so a sentence may also open with a number.
    if (draw.below(25) == 0) word = std::to_string(draw.below(2100));
    if (draw.below(40) == 0) word += "'s";
    text += word;
    ++inSentence;
    const std::uint64_t mark = draw.below(12);
    // Sentences have at least five words. In a shorter one a mark of 0 or 1 falls through to the
    // plain space, while a comma can follow at any point.
    if (inSentence > 4 && mark == 0) {
      text += draw.below(4) == 0 ? ".\n" : ". ";
      inSentence = 0;
    } else if (inSentence > 4 && mark == 1) {
      text += draw.below(2) ? "? " : "! ";
      inSentence = 0;
    } else if (mark == 2) {
      text += ", ";
    } else {
      text += ' ';
    }
  }
  return text;
}

const std::vector<std::string>& sampleLanguages() {
  // The list is filled once by the lambda, at the first call, and shared from then on. It follows
  // the map's sorted order.
  static const std::vector<std::string> languages = [] {
    std::vector<std::string> codes;
    for (const auto& [code, words] : languageWords()) codes.push_back(code);
    return codes;
  }();
  return languages;
}

// Length is counted in grapheme clusters, so a letter and its combining marks count as one
// character however many bytes they take. A code without a word list throws, and that includes the
// five tags such as "ja" that generatedGraphemeTokenizer() adds by hand.
std::string sampleText(std::string_view language, std::size_t characters, std::uint64_t seed) {
  const auto found = languageWords().find(std::string(language));
  if (found == languageWords().end()) throw std::invalid_argument("no sample words for " + std::string(language));
  const auto& words = found->second;
  SplitMix64 draw(seed);
  std::vector<std::string> clusters;
  std::size_t inSentence = 0;
  while (clusters.size() < characters) {
    std::string word(words[draw.below(words.size())]);
    if (inSentence == 0) {
      const auto first = unicode::graphemeClusters(word);
      // Upper-casing takes the whole first cluster, accents included, and the rest is cut by that
      // cluster's original byte length, since the capital may have a different one. Scripts
      // without case are left as they are.
      if (!first.empty()) word = unicode::toUpper(first.front()) + word.substr(first.front().size());
    }
    ++inSentence;
    const std::uint64_t mark = draw.below(10);
    if (inSentence > 3 && mark == 0) {
      word += ". ";
      inSentence = 0;
    } else if (mark == 1) {
      word += ", ";
    } else {
      word += ' ';
    }
    // Separators are counted too, so a space or a comma uses up one character of the length.
    for (auto& c : unicode::graphemeClusters(word)) clusters.push_back(std::move(c));
  }
  // The loop stops at or beyond the target, so this only ever shortens the list. The cut may fall
  // inside a word but not inside a cluster, which keeps the text valid UTF-8.
  clusters.resize(characters);
  std::string text;
  for (const auto& c : clusters) text += c;
  return text;
}

}  // namespace dezerezizi::testing
