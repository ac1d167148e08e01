/*
 * Turns the bytes of the G2P file into ParadeeG2PData in two stages. parse first streams the JSON
 * through Reader, which follows the nesting with a stack of frames and writes number words,
 * lexicons and outputs straight into the result, while it sets the input vocabulary aside. Once
 * the stream has ended, parse numbers that vocabulary by position, checks the required symbols and
 * builds the lower-cased English maps from the finished lexicons, so these steps must follow the
 * read. load puts the disk read in front. Failures to read, decode or find a symbol leave as
 * ParadeeError::corruptedModel under the file's name.
 */
#include "Dezerezizi/Paradee/ParadeeG2PData.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// decodeNext moves i past one scalar, so this counts scalars and not bytes: a composed "é" is two
// bytes but counts 1. Empty text counts 0.
std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) platform::unicode::decodeNext(text, i);
  return count;
}

using platform::json::DecodingError;

// Reads the file's events straight into the maps: building the document
// tree first would double the work of a file of many thousand words. The
// errors are the coding layer's, with their coding paths.
class Reader {
 public:
  using Json = nlohmann::json;

  // Keeps a reference, so the data must outlive the reader; parse declares it first, outside the
  // try block.
  explicit Reader(ParadeeG2PData& data) : data_(data) {}

  // The format's leaf values are strings, so the handlers for other leaves share scalar(), which
  // lets them pass under unknown keys and throws elsewhere.
  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("boolean"); }
  bool number_integer(Json::number_integer_t) { return scalar("number"); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar("number"); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar("number"); }
  bool binary(Json::binary_t&) { return scalar("array"); }

  bool string(std::string& value) {
    if (skipping()) return true;
    // A string outside a container of strings is judged like other leaves: it passes under an
    // unknown key and is a mismatch as the value of "vocab".
    if (!isElement()) return scalar("string");
    Frame& frame = stack_.back();
    if (frame.where == Where::in) in_.push_back(std::move(value));
    if (frame.where == Where::out) data_.outputs.push_back(std::move(value));
    if (frame.where == Where::strings) {
      // Two spellings that become the same NFC key share one entry, and the later one in the file
      // wins. The move may empty key_; the next member's key event fills it again.
      frame.map->insert_or_assign(isQuickNfc(key_) ? std::move(key_) : nfcKey(key_), std::move(value));
    }
    next();
    return true;
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  bool key(std::string& key) {
    key_ = std::move(key);
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Throws instead of returning false, so the parse ends here with the path it had reached.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, path(), exception.what());
  }

  const std::vector<std::string>& inputs() const noexcept { return in_; }

 private:
  // The kind of an open container, and also target()'s answer for the value to come. The kind
  // strings serves the number table of a language as well as "w" and "c"; document is a
  // placeholder below the root.
  enum class Where { root, vocab, in, out, numbers, strings, lexicon, entry, skip, document };

  // One open container. map is set for strings frames and lexicon for entry frames. Both point
  // into data_, which works because elements of an unordered_map keep their address when the map
  // grows.
  struct Frame {
    Where where;
    std::string name;  // the key or index text of this container in its parent
    bool isIndex = false;
    std::size_t index = 0;  // the next element of an array
    ParadeeG2PData::StringMap* map = nullptr;
    ParadeeG2PData::Lexicon* lexicon = nullptr;
    unsigned seen = 0;      // required members present, one bit each
    std::size_t depth = 0;  // nesting inside a skipped value
  };

  // Inside a value of a key the file format does not name.
  bool skipping() const { return !stack_.empty() && stack_.back().where == Where::skip; }

  // The coding path of the value the next event is about.
  std::string path() const {
    // The loop starts at 1 to pass over the document frame, and the root's empty name adds
    // nothing. Inside "in" with index 3 the result is "vocab.in[3]"; inside a number table the
    // pending key ends the path, as in "numbers.fr.7".
    std::string text;
    for (std::size_t i = 1; i < stack_.size(); ++i) appendSegment(text, stack_[i]);
    if (!stack_.empty()) {
      const Frame& top = stack_.back();
      if (top.where == Where::in || top.where == Where::out) {
        text += "[" + std::to_string(top.index) + "]";
      } else if (top.where != Where::document) {
        if (!text.empty()) text += '.';
        text += key_;
      }
    }
    return text;
  }

  static void appendSegment(std::string& text, const Frame& frame) {
    if (frame.isIndex) {
      text += "[" + frame.name + "]";
      return;
    }
    if (!text.empty()) text += '.';
    text += frame.name;
  }

  // A null has its own kind, valueNotFound. For a required member, as in "vocab": null, the text
  // is "the value is null"; a null among the strings of "in" gives "expected string, found null".
  [[noreturn]] void mismatch(const char* wanted, const char* found) const {
    const bool null = std::string_view(found) == "null";
    const DecodingError::Kind kind = null ? DecodingError::Kind::valueNotFound : DecodingError::Kind::typeMismatch;
    if (null && required()) throw DecodingError(kind, path(), "the value is null");
    throw DecodingError(kind, path(), std::string("expected ") + wanted + ", found " + found);
  }

  // Where the next value goes, by its container and key.
  Where target() const {
    if (stack_.empty()) return Where::root;
    const Frame& frame = stack_.back();
    switch (frame.where) {
      case Where::document:
        return Where::root;
      case Where::root:
        if (key_ == "vocab") return Where::vocab;
        if (key_ == "numbers") return Where::numbers;
        if (key_ == "lexicon") return Where::lexicon;
        return Where::skip;
      case Where::vocab:
        if (key_ == "in") return Where::in;
        if (key_ == "out") return Where::out;
        return Where::skip;
      case Where::numbers:
        return Where::strings;
      case Where::lexicon:
        return Where::entry;
      case Where::entry:
        return key_ == "w" || key_ == "c" ? Where::strings : Where::skip;
      default:
        return Where::skip;
    }
  }

  // Holds for the named members of the root, of "vocab" and of a lexicon entry. Language tables
  // and single strings are left out, since no particular one of them has to be there.
  bool required() const {
    const Where where = target();
    return !stack_.empty() && stack_.back().where != Where::numbers && stack_.back().where != Where::lexicon &&
           where != Where::skip && where != Where::root && !isElement();
  }

  bool isElement() const {
    const Where where = stack_.empty() ? Where::document : stack_.back().where;
    return where == Where::in || where == Where::out || where == Where::strings;
  }

  const char* expected() const {
    if (isElement()) return "string";
    const Where where = target();
    return where == Where::in || where == Where::out ? "array" : "object";
  }

  // Returns true or throws. A leaf passes inside a skipped value or as the value of an unknown
  // key; anywhere else mismatch ends the parse.
  bool scalar(const char* found) {
    if (skipping()) return true;
    if (!isElement() && target() == Where::skip) {
      next();
      return true;
    }
    mismatch(expected(), found);
  }

  void next() {
    if (!stack_.empty() && (stack_.back().where == Where::in || stack_.back().where == Where::out)) {
      ++stack_.back().index;
    }
  }

  bool open(bool object) {
    // A skipped value takes one frame however deep it nests, and depth counts its open brackets.
    // For "x": {"a": [1]} depth goes 1, 2, 1, 0, and close() pops the frame at 0.
    if (!stack_.empty() && stack_.back().where == Where::skip) {
      ++stack_.back().depth;
      return true;
    }
    if (isElement()) mismatch("string", object ? "object" : "array");
    const Where where = target();
    const bool wantsArray = where == Where::in || where == Where::out;
    // The shape is wrong when the two flags are equal: an object where an array belongs, or an
    // array where an object belongs.
    if (where != Where::skip && object == wantsArray) mismatch(expected(), object ? "object" : "array");
    Frame frame{where, key_};
    if (where == Where::root && stack_.empty()) {
      // This frame has no closing event of its own, so close() removes it together with the root.
      stack_.push_back({Where::document, ""});
      frame.name.clear();
    }
    if (where == Where::skip) frame.depth = 1;
    // Taken after the document frame is pushed and used before the new frame is, because push_back
    // may move the frames and leave this pointer dangling.
    Frame* parent = stack_.empty() ? nullptr : &stack_.back();
    if (parent) markSeen(*parent);
    if (where == Where::strings) {
      if (parent->where == Where::numbers) {
        // operator[] creates the table when a language first appears and finds it again if the key
        // is repeated, so repeated tables merge.
        frame.map = &data_.numbers[key_];
      } else {
        frame.map = key_ == "w" ? &parent->lexicon->words : &parent->lexicon->inContext;
      }
    }
    if (where == Where::entry) frame.lexicon = &data_.lexicon[key_];
    stack_.push_back(std::move(frame));
    return true;
  }

  // Sets bit i for the i-th required key. close() tests the same bits, so the key lists in both
  // methods must keep the same order. An entry with "w" alone has seen == 1; bit 1 is clear, and
  // close() reports "c".
  void markSeen(Frame& parent) {
    static constexpr std::string_view rootKeys[] = {"vocab", "numbers", "lexicon"};
    static constexpr std::string_view vocabKeys[] = {"in", "out"};
    static constexpr std::string_view entryKeys[] = {"w", "c"};
    const auto mark = [&](std::span<const std::string_view> keys) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (key_ == keys[i]) parent.seen |= 1u << i;
      }
    };
    if (parent.where == Where::root) mark(rootKeys);
    if (parent.where == Where::vocab) mark(vocabKeys);
    if (parent.where == Where::entry) mark(entryKeys);
  }

  bool close() {
    Frame& frame = stack_.back();
    if (frame.where == Where::skip) {
      if (--frame.depth == 0) {
        stack_.pop_back();
        next();
      }
      return true;
    }
    static constexpr std::string_view rootKeys[] = {"vocab", "numbers", "lexicon"};
    static constexpr std::string_view vocabKeys[] = {"in", "out"};
    static constexpr std::string_view entryKeys[] = {"w", "c"};
    std::span<const std::string_view> keys;
    if (frame.where == Where::root) keys = rootKeys;
    if (frame.where == Where::vocab) keys = vocabKeys;
    if (frame.where == Where::entry) keys = entryKeys;
    // For containers without required members keys is empty and the loop does nothing. The path
    // names the container and the message the key: a French entry without "c" fails at
    // "lexicon.fr".
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!(frame.seen & (1u << i))) {
        std::string at;
        for (std::size_t k = 1; k < stack_.size(); ++k) appendSegment(at, stack_[k]);
        throw DecodingError(DecodingError::Kind::keyNotFound, at,
                            "no value for the key \"" + std::string(keys[i]) + "\"");
      }
    }
    stack_.pop_back();
    if (!stack_.empty() && stack_.back().where == Where::document) stack_.pop_back();
    next();
    return true;
  }

  ParadeeG2PData& data_;
  std::vector<std::string> in_;
  std::vector<Frame> stack_;
  std::string key_;
};

// Full lower-casing of text below U+0100 maps A-Z and U+00C0-U+00DE (but
// U+00D7) one to one and leaves the rest; most lexicon words are such text,
// and this keeps them off ICU. False, with `lower` unspecified, otherwise.
bool lowerLatin1(std::string_view text, std::string& lower) {
  lower.assign(text);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto byte = static_cast<unsigned char>(lower[i]);
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') lower[i] = static_cast<char>(byte - 'A' + 'a');
      continue;
    }
    // C2 leads U+0080-U+00BF and C3 leads U+00C0-U+00FF. Another byte here, or a lead byte with
    // nothing after it, makes the caller use the general toLower.
    if ((byte != 0xC2 && byte != 0xC3) || i + 1 == lower.size()) return false;
    const auto next = static_cast<unsigned char>(lower[++i]);
    // Both cases take two bytes, so the change is made in place: "É" is C3 89, and 89 + 20 gives
    // A9, the second byte of "é". 97 is the multiplication sign, which has no case.
    if (byte == 0xC3 && next <= 0x9E && next != 0x97) lower[i] = static_cast<char>(next + 0x20);
  }
  return true;
}

// The lower-cased word map: under each lower-cased key, the phonemes of
// the all-lower-case word when there is one, else those of the word that
// comes first in code-point order (UTF-8 byte order of NFC text). One pass
// that keeps the least word per key gives what sorting all pairs would.
ParadeeG2PData::StringMap lowercased(const ParadeeG2PData::StringMap& words) {
  ParadeeG2PData::StringMap map;
  map.reserve(words.size());
  // The word each key's phonemes came from, for keys no lower-case word owns.
  std::unordered_map<std::string, const std::string*> variants;
  std::string key;
  for (const auto& [word, phonemes] : words) {
    if (!lowerLatin1(word, key)) key = platform::unicode::toLower(word);
    if (key == word) {
      // Words are unique and variants never hold a key of one, so the
      // lower-case word's key is new here.
      map.emplace(std::move(key), phonemes);
      continue;
    }
    if (words.contains(key)) continue;  // its lower-case word owns the key
    // The pointers refer to keys of words, which does not change here, so they stay valid. Given
    // "Polish" and "POLISH" but no "polish", "POLISH" wins in whichever order the loop meets them,
    // because "O" sorts before "o".
    const auto [at, added] = variants.try_emplace(key, &word);
    if (added || word < *at->second) {
      at->second = &word;
      map.insert_or_assign(std::move(key), phonemes);
    }
  }
  return map;
}

}  // namespace

ParadeeG2PData ParadeeG2PData::load(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  std::string bytes;
  try {
    bytes = platform::files::readWholeFile(file);
  } catch (...) {
    throw ParadeeError::corruptedModel(name, platform::exceptionText(std::current_exception()));
  }
  // Outside the try block, since parse wraps its own errors and they would otherwise be wrapped
  // twice.
  return parse(bytes, name);
}

ParadeeG2PData ParadeeG2PData::parse(std::string_view bytes, const std::string& name) {
  ParadeeG2PData data;
  std::vector<std::string> in;
  try {
    Reader reader(data);
    // The return value can go unread: Reader's handlers return true or throw, so a failure arrives
    // as an exception.
    nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
    in = reader.inputs();
  } catch (...) {
    throw ParadeeError::corruptedModel(name, platform::exceptionText(std::current_exception()));
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string& entry = in[i];
    const auto id = static_cast<std::int32_t>(i);
    // The id is the entry's position, so the order in the file matters. "a" goes to inputs under
    // its scalar; "<pad>" has five scalars and goes to specials, as an empty entry would. An entry
    // listed twice keeps its later position.
    if (scalarCount(entry) == 1) {
      std::size_t position = 0;
      data.inputs.insert_or_assign(platform::unicode::decodeNext(entry, position), id);
    } else {
      data.specials.insert_or_assign(entry, id);
    }
  }
  for (const std::string_view symbol : requiredSymbols) {
    if (!data.specials.contains(std::string(symbol))) {
      throw ParadeeError::corruptedModel(name, "symbol " + std::string(symbol) + " missing");
    }
  }
  for (const char* code : {"en-us", "en-gb"}) {
    // A file without one of these languages gets no lower-cased map for it, and that is no error.
    // Entries of inContext are not carried over.
    const auto found = data.lexicon.find(code);
    if (found != data.lexicon.end()) data.englishLowercased.emplace(code, lowercased(found->second.words));
  }
  return data;
}

}  // namespace dezerezizi
