// The scripted Mandarin asset set: about 200 common characters with their
// tone-marked readings (the polyphones with several), about 60 phrases, and
// HMM tables estimated from these words so that each phrase decodes as one
// word. Deterministic: the same bytes on every run.
//
//   make_mandarin_scripted_assets <folder>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmmTables.h"
#include "Dezerezizi/tests/support/MandarinDictWriter.h"
#include "platform/foundation/Text/Unicode.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::MandarinSegHmmTables;

// "character readings...|" entries; the first reading is the usual one.
constexpr std::string_view singlesTable = R"(
的 de dí dì|一 yī|是 shì|不 bù|了 le liǎo|人 rén|我 wǒ|在 zài|有 yǒu|他 tā|这 zhè|中 zhōng zhòng|大 dà|
来 lái|上 shàng|国 guó|个 gè|到 dào|说 shuō|们 men|为 wèi wéi|子 zǐ zi|和 hé huò|你 nǐ|地 de dì|出 chū|
道 dào|也 yě|时 shí|年 nián|得 de dé děi|就 jiù|那 nà|要 yào|下 xià|以 yǐ|生 shēng|会 huì|自 zì|
着 zhe zháo zhuó|去 qù|之 zhī|过 guò|家 jiā|学 xué|对 duì|可 kě|她 tā|里 lǐ|后 hòu|小 xiǎo|么 me|心 xīn|
多 duō|天 tiān|而 ér|能 néng|好 hǎo hào|都 dōu dū|然 rán|没 méi|日 rì|于 yú|起 qǐ|还 hái huán|发 fā|
成 chéng|事 shì|只 zhǐ zhī|作 zuò|当 dāng|想 xiǎng|看 kàn|文 wén|无 wú|开 kāi|手 shǒu|十 shí|用 yòng|
主 zhǔ|行 xíng háng|方 fāng|又 yòu|如 rú|前 qián|所 suǒ|本 běn|见 jiàn|经 jīng|头 tóu|面 miàn|公 gōng|
同 tóng|三 sān|已 yǐ|老 lǎo|从 cóng|动 dòng|两 liǎng|长 cháng zhǎng|知 zhī|民 mín|样 yàng|现 xiàn|
分 fēn fèn|将 jiāng|外 wài|但 dàn|身 shēn|些 xiē|与 yǔ|高 gāo|意 yì|进 jìn|把 bǎ|法 fǎ|此 cǐ|实 shí|
回 huí|二 èr|理 lǐ|美 měi|点 diǎn|月 yuè|明 míng|其 qí|种 zhǒng zhòng|声 shēng|全 quán|工 gōng|己 jǐ|
话 huà|儿 ér|者 zhě|向 xiàng|情 qíng|部 bù|正 zhèng|名 míng|定 dìng|女 nǚ|问 wèn|力 lì|机 jī|给 gěi|
等 děng|几 jǐ jī|很 hěn|业 yè|最 zuì|间 jiān jiàn|新 xīn|什 shén|打 dǎ|便 biàn pián|位 wèi|因 yīn|
重 zhòng chóng|被 bèi|走 zǒu|电 diàn|四 sì|第 dì|门 mén|相 xiāng xiàng|次 cì|东 dōng|政 zhèng|海 hǎi|
口 kǒu|使 shǐ|教 jiào jiāo|西 xī|再 zài|平 píng|真 zhēn|听 tīng|世 shì|气 qì|信 xìn|北 běi|少 shǎo shào|
关 guān|并 bìng|内 nèi|加 jiā|化 huà|由 yóu|却 què|代 dài|军 jūn|产 chǎn|入 rù|先 xiān|山 shān|五 wǔ|
太 tài|水 shuǐ|万 wàn mò|市 shì|眼 yǎn|体 tǐ|别 bié|处 chù chǔ|总 zǒng|才 cái|场 chǎng|师 shī|书 shū|
比 bǐ|住 zhù|员 yuán|九 jiǔ|笑 xiào|界 jiè|银 yín|哪 nǎ|孩 hái|今 jīn|取 qǔ|钱 qián|乐 lè yuè|
)";

// "phrase: syllables" lines.
constexpr std::string_view phrasesTable = R"(
你好: nǐ hǎo
世界: shì jiè
银行: yín háng
银行家: yín háng jiā
行长: háng zhǎng
哪儿: nǎ ér
女儿: nǚ ér
小孩儿: xiǎo hái ér
一点儿: yī diǎn ér
这儿: zhè ér
那儿: nà ér
我们: wǒ men
你们: nǐ men
他们: tā men
今天: jīn tiān
取钱: qǔ qián
中国: zhōng guó
大家: dà jiā
国家: guó jiā
家人: jiā rén
学生: xué shēng
老师: lǎo shī
同学: tóng xué
时间: shí jiān
中间: zhōng jiān
现在: xiàn zài
知道: zhī dào
可以: kě yǐ
没有: méi yǒu
什么: shén me
自己: zì jǐ
事情: shì qíng
长大: zhǎng dà
成长: chéng zhǎng
重新: chóng xīn
重要: zhòng yào
还是: hái shì
行人: xíng rén
得到: dé dào
为了: wèi le
为人: wéi rén
因为: yīn wèi
所以: suǒ yǐ
但是: dàn shì
东西: dōng xi
地方: dì fang
已经: yǐ jīng
工作: gōng zuò
出来: chū lái
起来: qǐ lái
回来: huí lái
上面: shàng miàn
后面: hòu miàn
前面: qián miàn
东方: dōng fāng
电话: diàn huà
先生: xiān sheng
女人: nǚ rén
孩子: hái zi
儿子: ér zi
老人: lǎo rén
不要: bù yào
不会: bù huì
多少: duō shǎo
山水: shān shuǐ
都市: dū shì
)";

// Empty pieces are dropped, so the newline that opens a table and doubled separators yield
// nothing.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream stream{std::string(text)};
  while (std::getline(stream, piece, separator)) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

// Reads the first scalar only; the singles records are keyed by one code point.
std::uint32_t firstScalar(std::string_view character) {
  std::size_t at = 0;
  return platform::unicode::decodeNext(character, at);
}

// Counts of each state per character and between states, from weighted
// words: begin, middle..., end for a word of several characters, single for
// one. A word's last state goes to the next word's first in proportion to
// how often words start so.
MandarinSegHmmTables estimated(const std::vector<std::pair<std::string, double>>& words) {
  // operator[] creates a character's four counts as zeros, so weights can be added to a new entry
  // at once.
  std::map<std::string, std::array<double, 4>> emissions;
  std::array<double, 4> starts{};
  std::array<std::array<double, 4>, 4> transitions{};
  std::array<double, 4> lasts{};
  for (const auto& [word, weight] : words) {
    const auto characters = dezerezizi::languagetext::characters(word);
    std::vector<int> states;
    for (std::size_t i = 0; i < characters.size(); ++i) {
      // One character gives 3; two give 0, 2; three, as in 银行家, give 0, 1, 2.
      const int state = characters.size() == 1 ? 3 : i == 0 ? 0 : i + 1 == characters.size() ? 2 : 1;
      states.push_back(state);
      emissions[std::string(characters[i])][state] += weight;
    }
    // Only steps inside a word are counted here; the steps from one word to the next are added
    // after the loop.
    for (std::size_t i = 1; i < states.size(); ++i) transitions[states[i - 1]][states[i]] += weight;
    // front() and back() need a word of at least one character.
    starts[states.front()] += weight;
    lasts[states.back()] += weight;
  }
  // A word can start only as begin or single, so these two add up to the weight of all words.
  const double total = starts[0] + starts[3];
  for (const int last : {2, 3}) {
    // With one single of weight 1 and one two-character phrase of weight 20, starts is {20, 0, 0,
    // 1} and total is 21. The end state, with 20 in lasts, then passes 20 * 20 / 21, about 19.05,
    // to begin and 20 * 1 / 21, about 0.95, to single, which together make up its 20 again.
    for (const int first : {0, 3}) transitions[last][first] += lasts[last] * starts[first] / total;
  }

  MandarinSegHmmTables tables;
  // Adds one to each count before taking shares, so a step that never occurs gets a low but finite
  // value instead of log(0). Counts {20, 0, 0, 1} sum to 25 with the additions, giving log(21/25)
  // for the first state and log(1/25) for the second.
  const auto logShares = [](const std::array<double, 4>& counts) {
    double sum = 0;
    for (const double c : counts) sum += c + 1;
    std::array<double, 4> out{};
    for (std::size_t s = 0; s < 4; ++s) out[s] = std::log((counts[s] + 1) / sum);
    return out;
  };
  tables.start = logShares(starts);
  for (std::size_t s = 0; s < 4; ++s) tables.trans[s] = logShares(transitions[s]);
  // Emissions are shared out per state over all characters, unlike the start and transition rows,
  // which are shared over the four states. Hence the totals must be complete before the first
  // value is computed.
  std::array<double, 4> stateTotals{};
  for (const auto& [character, counts] : emissions) {
    for (std::size_t s = 0; s < 4; ++s) stateTotals[s] += counts[s];
  }
  // Each distinct character adds one to every state's count, so the divisor grows by their number
  // and the shares of a state still sum to one.
  const double vocabulary = static_cast<double>(emissions.size());
  for (const auto& [character, counts] : emissions) {
    MandarinSegHmmTables::Emissions values{};
    for (std::size_t s = 0; s < 4; ++s) values[s] = std::log((counts[s] + 1) / (stateTotals[s] + vocabulary));
    tables.emit.emplace(character, values);
  }
  return tables;
}

}  // namespace

// Returns 2 for wrong usage, 1 for an exception and 0 on success. The files are written one after
// another, so a failure part of the way leaves the earlier ones in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    std::vector<dezerezizi::testing::SinglesRecord> singles;
    // Phrases weigh more than the characters alone, so that each decodes
    // as one word.
    constexpr double phraseWeight = 20;
    // Singles and phrases go into one list, as the tables are estimated from both together.
    std::vector<std::pair<std::string, double>> words;
    for (const std::string& entry : splitAt(singlesTable, '|')) {
      const auto fields = splitAt(entry, ' ');
      // The newline after the last '|' arrives as an entry with a single field. It has to be
      // skipped before the next step, where find_first_not_of would find nothing in it and substr
      // would throw.
      if (fields.size() < 2) continue;
      // An entry that starts a new line of the table carries that newline in front of its
      // character; it is stripped here so that the key is the character alone.
      const std::string character =
          dezerezizi::languagetext::composed(fields[0].substr(fields[0].find_first_not_of('\n')));
      // The first field is the character and the others are its readings, kept in table order
      // because the first is the usual one.
      singles.push_back({firstScalar(character), {fields.begin() + 1, fields.end()}, {}});
      words.emplace_back(character, 1.0);
    }
    std::vector<dezerezizi::testing::PhraseRecord> phrases;
    for (const std::string& line : splitAt(phrasesTable, '\n')) {
      // The phrase ends at the colon and the syllables begin two bytes later: for "你好: nǐ hǎo" the
      // colon is at byte 6 and the syllables start at byte 8.
      const std::size_t colon = line.find(": ");
      const std::string phrase = line.substr(0, colon);
      phrases.push_back({phrase, splitAt(line.substr(colon + 2), ' '), {}, {}});
      words.emplace_back(phrase, phraseWeight);
    }
    dezerezizi::testing::writeBytes(folder / "pinyin_single.bin", dezerezizi::testing::singlesBytes(singles));
    dezerezizi::testing::writeBytes(folder / "pinyin_phrases.bin", dezerezizi::testing::phrasesBytes(phrases));
    const auto files = estimated(words).encoded();
    dezerezizi::testing::writeBytes(folder / MandarinSegHmmTables::startFileName, files.start);
    dezerezizi::testing::writeBytes(folder / MandarinSegHmmTables::transFileName, files.trans);
    dezerezizi::testing::writeBytes(folder / MandarinSegHmmTables::emitFileName, files.emit);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_mandarin_scripted_assets: %s\n", error.what());
    return 1;
  }
  return 0;
}
