// Makes the Japanese front end's assets from Debian's NAIST dictionary for
// Open JTalk (package open-jtalk-mecab-naist-jdic), read as data only:
//
//   ConvertJapaneseDictionary <naist-jdic folder> <folder>
//
// <folder>/sys.dic is the package's with every feature string rewritten as
// "part of speech,pronunciation,reading" (its fields 0, 8 and 7), each
// token's feature offset and the header's feature size patched, and checked
// with our reader; "unk.dic", "char.bin" and "matrix.bin" are copied, and
// "ja_words.txt" lists compounds read as one word.
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseMorphDictionary.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/WholeFile.h"

namespace fs = std::filesystem;
using dezerezizi::JapaneseMorphDictionary;

namespace {

constexpr std::string_view compounds =
    "東京駅\n大阪駅\n新幹線\n日本語\n日本人\n電話番号\n天気予報\n図書館\n"
    "大学生\n小学校\n中学校\n高校生\n郵便局\n美術館\n映画館\n水曜日\n"
    "誕生日\n新聞社\n自動車\n飛行機\n";

std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0;;) {
    const std::size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

std::string field(const std::vector<std::string_view>& all, std::size_t index) {
  return index < all.size() ? std::string(all[index]) : std::string("*");
}

void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

std::string convertedSystem(const fs::path& source) {
  const JapaneseMorphDictionary::Lexicon lexicon(source);
  const std::string_view data = lexicon.data();
  std::string out(data.substr(0, lexicon.featuresOffset()));
  std::string features;
  std::unordered_map<std::int64_t, std::uint32_t> moved;
  for (std::size_t k = 0; k < lexicon.tokenCount(); ++k) {
    const std::int64_t offset = lexicon.token(k).featureOffset;
    auto [slot, added] = moved.emplace(offset, 0);
    if (added) {
      slot->second = static_cast<std::uint32_t>(features.size());
      const std::string text = lexicon.featureText(offset);
      const auto all = fields(text);
      features += field(all, 0) + "," + field(all, 8) + "," + field(all, 7);
      features.push_back('\0');
    }
    putU32(out, lexicon.tokensOffset() + 16 * k + 8, slot->second);
  }
  putU32(out, 32, static_cast<std::uint32_t>(features.size()));
  out += features;
  JapaneseMorphDictionary::validateLexicon(out, "sys.dic");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ConvertJapaneseDictionary <naist-jdic folder> <folder>\n";
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path target = argv[2];
  try {
    fs::create_directories(target);
    for (const char* name : {"unk.dic", "char.bin", "matrix.bin"}) {
      platform::files::writeFileAtomically(target / name, platform::files::readWholeFile(source / name));
    }
    platform::files::writeFileAtomically(target / "ja_words.txt", compounds);
    platform::files::writeFileAtomically(target / "sys.dic", convertedSystem(source / "sys.dic"));
    // The whole set must open as the front end opens it.
    const JapaneseMorphDictionary check(target);
    std::cout << "ConvertJapaneseDictionary: " << check.system().tokenCount() << " tokens\n";
  } catch (const std::exception& error) {
    std::cerr << "ConvertJapaneseDictionary: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
