#include "Dezerezizi/Paradee/ParadeeG2PData.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

using platform::json::Decoder;

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) platform::unicode::decodeNext(text, i);
  return count;
}

// An object of strings, keys in NFC. Members are walked directly: the
// coding layer's key lookup scans, and lexicons hold many thousand keys.
ParadeeG2PData::StringMap stringMap(const Decoder& decoder) {
  decoder.expectObject();
  const auto& object = decoder.value();
  ParadeeG2PData::StringMap map;
  map.reserve(object.size());
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) decoder.member(key).typeMismatch("string");
    map.insert_or_assign(nfcKey(key), value.get_ref<const std::string&>());
  }
  return map;
}

std::vector<std::string> stringArray(const Decoder& decoder) {
  const std::size_t count = decoder.arraySize();
  std::vector<std::string> strings;
  strings.reserve(count);
  const auto& array = decoder.value();
  // A packed array holds numbers only.
  if (!array.is_array()) {
    if (count > 0) decoder.element(0).typeMismatch("string");
    return strings;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!array[i].is_string()) decoder.element(i).typeMismatch("string");
    strings.push_back(array[i].get_ref<const std::string&>());
  }
  return strings;
}

// The lower-cased word map: pairs in code-point order of the words (UTF-8
// byte order of NFC text); the first pair to reach a lower-cased key takes
// it, with the phonemes of the all-lower-case word when there is one.
ParadeeG2PData::StringMap lowercased(const ParadeeG2PData::StringMap& words) {
  std::vector<const std::pair<const std::string, std::string>*> pairs;
  pairs.reserve(words.size());
  for (const auto& pair : words) pairs.push_back(&pair);
  std::sort(pairs.begin(), pairs.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  ParadeeG2PData::StringMap map;
  map.reserve(words.size());
  for (const auto* pair : pairs) {
    std::string key = platform::unicode::toLower(pair->first);
    if (map.contains(key)) continue;
    const auto exact = words.find(key);
    const std::string& phonemes = exact != words.end() ? exact->second : pair->second;
    map.emplace(std::move(key), phonemes);
  }
  return map;
}

ParadeeG2PData decodeData(const Decoder& root) {
  ParadeeG2PData data;
  const Decoder vocab = root.child("vocab");
  const std::vector<std::string> in = stringArray(vocab.child("in"));
  data.outputs = stringArray(vocab.child("out"));

  const Decoder numbers = root.child("numbers");
  numbers.expectObject();
  for (const auto& [code, table] : numbers.value().items()) {
    data.numbers.insert_or_assign(code, stringMap(numbers.member(code)));
  }

  const Decoder lexicon = root.child("lexicon");
  lexicon.expectObject();
  for (const auto& [code, entry] : lexicon.value().items()) {
    const Decoder language = lexicon.member(code);
    language.expectObject();
    ParadeeG2PData::Lexicon converted;
    converted.words = stringMap(language.child("w"));
    converted.inContext = stringMap(language.child("c"));
    data.lexicon.insert_or_assign(code, std::move(converted));
  }

  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string& entry = in[i];
    const auto id = static_cast<std::int32_t>(i);
    if (scalarCount(entry) == 1) {
      std::size_t position = 0;
      data.inputs.insert_or_assign(platform::unicode::decodeNext(entry, position), id);
    } else {
      data.specials.insert_or_assign(entry, id);
    }
  }
  return data;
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
  return parse(bytes, name);
}

ParadeeG2PData ParadeeG2PData::parse(std::string_view bytes, const std::string& name) {
  ParadeeG2PData data;
  try {
    const platform::json::Value document = platform::json::parse(bytes);
    data = decodeData(Decoder(document));
  } catch (const ParadeeError&) {
    throw;
  } catch (...) {
    throw ParadeeError::corruptedModel(name, platform::exceptionText(std::current_exception()));
  }
  for (const std::string_view symbol : requiredSymbols) {
    if (!data.specials.contains(std::string(symbol))) {
      throw ParadeeError::corruptedModel(name, "symbol " + std::string(symbol) + " missing");
    }
  }
  for (const char* code : {"en-us", "en-gb"}) {
    const auto found = data.lexicon.find(code);
    if (found != data.lexicon.end()) data.englishLowercased.emplace(code, lowercased(found->second.words));
  }
  return data;
}

}  // namespace dezerezizi
