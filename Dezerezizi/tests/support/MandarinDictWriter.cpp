#include "Dezerezizi/tests/support/MandarinDictWriter.h"

#include <fstream>
#include <stdexcept>

namespace dezerezizi::testing {

namespace {

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendReadings(std::string& out, const std::vector<std::string>& readings, std::optional<std::uint8_t> count) {
  if (readings.size() > 255 && !count) throw std::invalid_argument("more than 255 readings");
  out += static_cast<char>(count.value_or(static_cast<std::uint8_t>(readings.size())));
  for (const std::string& reading : readings) {
    if (reading.size() > 255) throw std::invalid_argument("a reading of more than 255 bytes");
    out += static_cast<char>(reading.size());
    out += reading;
  }
}

}  // namespace

std::string singlesBytes(const std::vector<SinglesRecord>& records) {
  std::string out;
  for (const SinglesRecord& record : records) {
    appendLittleEndian(out, record.codePoint, 4);
    appendReadings(out, record.readings, record.count);
  }
  return out;
}

std::string phrasesBytes(const std::vector<PhraseRecord>& records) {
  std::string out;
  for (const PhraseRecord& record : records) {
    if (record.phrase.size() > 0xFFFF && !record.length)
      throw std::invalid_argument("a phrase of more than 65535 bytes");
    appendLittleEndian(out, record.length.value_or(static_cast<std::uint16_t>(record.phrase.size())), 2);
    out += record.phrase;
    appendReadings(out, record.readings, record.count);
  }
  return out;
}

std::vector<TruncatedFile> truncatedSingles() {
  const std::string good = singlesBytes({{U'中', {"zhōng", "zhòng"}, {}}});
  return {
      {"singles", good + std::string("\x4E\x2D\x00\x00", 4)},
      {"singles pinyin", good + singlesBytes({{U'了', {"le"}, 2}})},
      {"singles pinyin payload", good + singlesBytes({{U'了', {}, 1}}) + "\x05le"},
      {"singles pinyin utf8", good + singlesBytes({{U'了', {"\xFF"}, {}}})},
  };
}

std::vector<TruncatedFile> truncatedPhrases() {
  const std::string good = phrasesBytes({{"你好", {"nǐ", "hǎo"}, {}, {}}});
  return {
      {"phrases", good + std::string("\x06\x00", 2)},
      {"phrases payload", good + phrasesBytes({{"世界", {}, {}, 9}})},
      {"phrases payload", good + std::string("\x06\x00", 2) + "世界"},
      {"phrases utf8", good + phrasesBytes({{"\xE4\xB8", {"x"}, {}, {}}})},
      {"phrases pinyin", good + phrasesBytes({{"世界", {"shì"}, 2, {}}})},
      {"phrases pinyin payload", good + phrasesBytes({{"世界", {}, 1, {}}}) + "\x09shi"},
      {"phrases pinyin utf8", good + phrasesBytes({{"世界", {"\xFF"}, {}, {}}})},
  };
}

}  // namespace dezerezizi::testing
