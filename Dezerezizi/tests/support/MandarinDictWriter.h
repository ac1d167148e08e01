// The two Mandarin dictionary files ("pinyin_single.bin",
// "pinyin_phrases.bin") written for tests, generators and fuzz seeds:
// records with any counts and lengths (a count that disagrees with the
// readings given, texts of any bytes), and one file per truncation that the
// readers name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/tests/support/WriteBytes.h"

namespace dezerezizi::testing {

struct SinglesRecord {
  std::uint32_t codePoint = 0;
  std::vector<std::string> readings;  // any bytes, each at most 255
  std::optional<std::uint8_t> count;  // none: the number of readings
};

struct PhraseRecord {
  std::string phrase;  // any bytes, at most 65535
  std::vector<std::string> readings;
  std::optional<std::uint8_t> count;
  std::optional<std::uint16_t> length;  // none: the phrase's byte length
};

std::string singlesBytes(const std::vector<SinglesRecord>& records);
std::string phrasesBytes(const std::vector<PhraseRecord>& records);

// Every failure of each reader with a file that fails just there: the
// failing part's name and the bytes (a valid record first, then the fault).
struct TruncatedFile {
  std::string name;
  std::string bytes;
};
std::vector<TruncatedFile> truncatedSingles();
std::vector<TruncatedFile> truncatedPhrases();

}  // namespace dezerezizi::testing
