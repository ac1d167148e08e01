// Reading and checking "vocab.json", the contract of an alignment pack.
#include <algorithm>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

namespace {

namespace json = platform::json;

// The sentence a decoding failure of each kind reads as.
std::string decodingSentence(json::DecodingError::Kind kind) {
  // Both kinds of missing data share one sentence. The other two break out to the sentence after
  // the switch, which also gives a value outside the enumerators a defined result.
  switch (kind) {
    case json::DecodingError::Kind::keyNotFound:
    case json::DecodingError::Kind::valueNotFound:
      return "The data couldn\u2019t be read because it is missing.";
    case json::DecodingError::Kind::typeMismatch:
    case json::DecodingError::Kind::dataCorrupted:
      break;
  }
  return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

// The file as written, before any rule is checked.
struct RawContract {
  std::map<std::string, std::int64_t> vocab;
  std::int64_t blank = 0;
  // Empty when the file gives no value, so that an absent word delimiter stays distinct from id 0.
  std::optional<std::int64_t> wordDelimiter;
  std::string letterCase;
  std::optional<std::string> unicodeNormalization;
  std::optional<std::map<std::string, std::string>> replacements;
  std::int64_t sampleRate = 0;
  double frameSeconds = 0;
  std::int64_t minSamples = 0;
  std::int64_t maxSamples = 0;
  std::string input;
  std::string output;
  std::optional<std::string> computeUnits;

  // Settles only presence and type: a required key that is absent throws, an optional one leaves
  // its field empty. The rules on the values wait for Contract::read, which also translates the
  // json::DecodingError.
  static RawContract decode(std::string_view bytes) {
    const json::Value document = json::parse(bytes);
    const json::Decoder decoder(document);
    decoder.expectObject();
    RawContract raw;
    raw.vocab = decoder.required<std::map<std::string, std::int64_t>>("vocab");
    raw.blank = decoder.required<std::int64_t>("blank");
    raw.wordDelimiter = decoder.optional<std::int64_t>("wordDelimiter");
    raw.letterCase = decoder.required<std::string>("letterCase");
    raw.unicodeNormalization = decoder.optional<std::string>("unicodeNormalization");
    raw.replacements = decoder.optional<std::map<std::string, std::string>>("replacements");
    raw.sampleRate = decoder.required<std::int64_t>("sampleRate");
    raw.frameSeconds = decoder.required<double>("frameSeconds");
    raw.minSamples = decoder.required<std::int64_t>("minSamples");
    raw.maxSamples = decoder.required<std::int64_t>("maxSamples");
    raw.input = decoder.required<std::string>("input");
    raw.output = decoder.required<std::string>("output");
    raw.computeUnits = decoder.optional<std::string>("computeUnits");
    return raw;
  }
};

// These spellings are matched against the pack's text and listed in the error, so a unit added to
// allComputeUnits needs its own case here. Without one it would compare as the empty string.
const char* rawValue(CTCAligner::Contract::ComputeUnits units) {
  switch (units) {
    case CTCAligner::Contract::ComputeUnits::cpuOnly: return "cpuOnly";
  }
  return "";
}

}  // namespace

// Decodes first, then checks rule after rule and throws at the first one broken, so a caller gets
// either a contract that passed them all or an exception. Each broken rule becomes an invalidPack
// error that names the given file.
CTCAligner::Contract CTCAligner::Contract::read(std::string_view bytes, const std::filesystem::path& file) {
  const auto fail = [&](std::string reason) { return CTCAlignerError::invalidPack(file, std::move(reason)); };

  RawContract raw;
  try {
    raw = RawContract::decode(bytes);
  } catch (const json::DecodingError& error) {
    // The reason ends without a full stop because CTCAlignerError puts one after it. Only
    // json::DecodingError is translated; another exception type would pass through unchanged.
    throw fail("it is not a valid vocabulary file (" + decodingSentence(error.kind()) + ")");
  }

  if (raw.sampleRate != 16000) throw fail("it is for " + std::to_string(raw.sampleRate) + " Hz audio, not 16 kHz");
  // An absent normalization is accepted just like "NFC". The value is not copied into the
  // contract, since past this check it can mean nothing else.
  if (raw.unicodeNormalization && *raw.unicodeNormalization != "NFC") {
    throw fail("it asks for " + *raw.unicodeNormalization + " text, not NFC");
  }
  Contract contract;
  // The match is exact, so "Upper" is refused along with any other spelling.
  if (raw.letterCase == "upper") {
    contract.letterCase = LetterCase::upper;
  } else if (raw.letterCase == "lower") {
    contract.letterCase = LetterCase::lower;
  } else {
    throw fail("unknown letter case \"" + raw.letterCase + "\"");
  }
  // A pack that names no compute units is treated as asking for "cpuOnly", and then goes through
  // the same lookup as one that names them.
  const std::string units = raw.computeUnits.value_or("cpuOnly");
  const auto known = std::find_if(std::begin(allComputeUnits), std::end(allComputeUnits),
                                  [&](ComputeUnits u) { return units == rawValue(u); });
  if (known == std::end(allComputeUnits)) {
    std::string cases;
    for (ComputeUnits u : allComputeUnits) {
      if (!cases.empty()) cases += " or ";
      cases += "\"" + std::string(rawValue(u)) + "\"";
    }
    throw fail("it asks for compute units \"" + units + "\", which this version does not run; it takes " + cases);
  }
  contract.computeUnits = *known;

  const auto count = static_cast<std::int64_t>(raw.vocab.size());
  // With n tokens, n ids that all lie in 0 to n - 1 and do not repeat must use each number once,
  // so no second pass for gaps is needed. For three tokens, ids 0, 1, 3 fail because 3 is not
  // below 3, and 0, 1, 1 fail on the second 1.
  std::vector<bool> seen(raw.vocab.size(), false);
  bool idsOk = true;
  for (const auto& [text, id] : raw.vocab) {
    // The range tests come first because they guard the index into seen.
    if (id < 0 || id >= count || seen[static_cast<std::size_t>(id)]) {
      idsOk = false;
      break;
    }
    seen[static_cast<std::size_t>(id)] = true;
  }
  if (!idsOk) throw fail("the vocabulary's ids are not 0 to " + std::to_string(count - 1) + ", each once");
  // This also refuses an empty vocabulary: it passes the loop above untouched, but with a count of
  // 0 no blank can be in range.
  if (raw.blank < 0 || raw.blank >= count) throw fail("the blank is not one of the tokens");
  if (raw.wordDelimiter && (*raw.wordDelimiter < 0 || *raw.wordDelimiter >= count)) {
    throw fail("the word delimiter is not one of the tokens");
  }
  // Written as the negation of what must hold, so that a NaN frame length, for which every
  // comparison is false, is refused too. Equal window limits are allowed.
  if (!(raw.frameSeconds > 0 && raw.minSamples >= 1 && raw.maxSamples >= raw.minSamples)) {
    throw fail("the frame length or the window limits make no sense");
  }

  contract.vocabulary.insert(raw.vocab.begin(), raw.vocab.end());
  contract.blank = raw.blank;
  contract.wordDelimiter = raw.wordDelimiter;
  // A std::map already holds its keys in byte order, which for UTF-8 is
  // code-point order.
  for (auto& [from, to] : raw.replacements.value_or(std::map<std::string, std::string>{})) {
    // Without replacements in the file, the empty map leaves this list empty.
    contract.replacements.push_back({from, to});
  }
  contract.sampleRate = raw.sampleRate;
  contract.frameSeconds = raw.frameSeconds;
  contract.minSamples = raw.minSamples;
  contract.maxSamples = raw.maxSamples;
  // The strings are moved out, so raw must not be read for them after this point.
  contract.inputName = std::move(raw.input);
  contract.outputName = std::move(raw.output);
  return contract;
}

}  // namespace tirlow
