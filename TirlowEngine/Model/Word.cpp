#include "TirlowEngine/Model/Word.h"

#include "platform/foundation/Ordering/Hashing.h"

namespace tirlow {

platform::json::Value Word::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("text", text)
      .field("start", start)
      .field("end", end)
      .field("confidence", confidence)
      .field("isFillerWord", isFillerWord)
      .field("speaker", speaker)
      .done();
}

Word Word::fromJson(const platform::json::Decoder& decoder) {
  Word word;
  word.text = decoder.required<std::string>("text");
  word.start = decoder.required<double>("start");
  word.end = decoder.required<double>("end");
  word.confidence = decoder.required<float>("confidence");
  word.isFillerWord = decoder.required<bool>("isFillerWord");
  word.speaker = decoder.required<std::int64_t>("speaker");
  return word;
}

}  // namespace tirlow

std::size_t std::hash<tirlow::Word>::operator()(const tirlow::Word& word) const noexcept {
  std::size_t seed = 0;
  platform::hashCombine(seed, std::hash<std::string>{}(word.text));
  platform::hashCombine(seed, platform::hashDouble(word.start));
  platform::hashCombine(seed, platform::hashDouble(word.end));
  platform::hashCombine(seed, platform::hashFloat(word.confidence));
  platform::hashCombine(seed, std::hash<bool>{}(word.isFillerWord));
  platform::hashCombine(seed, std::hash<std::int64_t>{}(word.speaker));
  return seed;
}
