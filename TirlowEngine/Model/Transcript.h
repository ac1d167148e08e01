// Language, words and speaker turns of one prepared recording.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/Word.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct Transcript {
  std::string language;
  std::vector<Word> words;
  std::vector<SpeakerTurn> turns;

  Transcript() = default;
  Transcript(std::string language, std::vector<Word> words, std::vector<SpeakerTurn> turns)
      : language(std::move(language)), words(std::move(words)), turns(std::move(turns)) {}

  bool operator==(const Transcript&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static Transcript fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow
