// The scripted Japanese asset set: a small dictionary in the usual category
// numbering (3 symbols, 6 hiragana, 7 katakana), kanji words with their
// pronunciation and kana fields, and a word list that joins some of them.
#include <fstream>
#include <stdexcept>

#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"

namespace dezerezizi::testing {

namespace {

// Context ids: 0 the sentence ends, 1 nouns, 2 particles, 3 verbs and
// auxiliaries, 4 prefixes and suffixes.
constexpr std::uint16_t noun = 1;
constexpr std::uint16_t particle = 2;
constexpr std::uint16_t verb = 3;
constexpr std::uint16_t affix = 4;
// Ids run from 0 to 4, so this is also the side length of the square cost table below. A new
// context has to raise it, or its costs would land on another pair's entry or past the end.
constexpr std::uint16_t contexts = 5;

// One context serves as both the left and the right id, so a word looks alike to both neighbours.
// The text fields are joined by commas: 東京 becomes "名詞,トーキョー,トウキョウ". No field may hold a comma of
// its own, or the fields after it would shift.
MorphWord word(std::string surface, std::uint16_t context, std::int16_t cost, std::string pos, std::string pron,
               std::string kana) {
  return MorphWord{std::move(surface), context, context, cost, pos + "," + pron + "," + kana};
}

}  // namespace

MorphDictionary scriptedJapaneseDictionary() {
  MorphDictionary d;
  d.system.leftSize = d.system.rightSize = contexts;
  // Pronunciation and kana differ where speech and spelling do: 先生 has センセー beside センセイ, and the
  // particle は has ワ beside ハ. 雨 has "*" as its pronunciation, so its kana is the one reading its
  // entry holds.
  d.system.words = {
      word("今日", noun, 100, "名詞", "キョー", "キョウ"),
      word("日本", noun, 100, "名詞", "ニッポン", "ニッポン"),
      word("東京", noun, 100, "名詞", "トーキョー", "トウキョウ"),
      word("駅", noun, 200, "名詞", "エキ", "エキ"),
      word("新聞", noun, 100, "名詞", "シンブン", "シンブン"),
      word("本", noun, 200, "名詞", "ホン", "ホン"),
      word("物", noun, 200, "名詞", "モノ", "モノ"),
      word("屋", affix, 200, "接尾辞", "ヤ", "ヤ"),
      word("第", affix, 100, "接頭辞", "ダイ", "ダイ"),
      word("回", affix, 100, "接尾辞", "カイ", "カイ"),
      word("円", affix, 100, "接尾辞", "エン", "エン"),
      word("猫", noun, 100, "名詞", "ネコ", "ネコ"),
      word("犬", noun, 100, "名詞", "イヌ", "イヌ"),
      word("私", noun, 100, "名詞", "ワタシ", "ワタシ"),
      word("学生", noun, 100, "名詞", "ガクセー", "ガクセイ"),
      word("切手", noun, 100, "名詞", "キッテ", "キッテ"),
      word("天気", noun, 100, "名詞", "テンキ", "テンキ"),
      word("先生", noun, 100, "名詞", "センセー", "センセイ"),
      word("雨", noun, 100, "名詞", "*", "アメ"),
      word("コーヒー", noun, 100, "名詞", "コーヒー", "コーヒー"),
      word("行き", verb, 200, "動詞", "イキ", "イキ"),
      word("ます", verb, 100, "助動詞", "マス", "マス"),
      word("です", verb, 100, "助動詞", "デス", "デス"),
      word("でした", verb, 100, "助動詞", "デシタ", "デシタ"),
      word("は", particle, 50, "助詞", "ワ", "ハ"),
      word("が", particle, 50, "助詞", "ガ", "ガ"),
      word("を", particle, 50, "助詞", "オ", "ヲ"),
      word("に", particle, 50, "助詞", "ニ", "ニ"),
      word("の", particle, 50, "助詞", "ノ", "ノ"),
      word("へ", particle, 50, "助詞", "エ", "ヘ"),
      word("か", particle, 50, "助詞", "カ", "カ"),
      word("ね", particle, 50, "助詞", "ネ", "ネ"),
      word("と", particle, 50, "助詞", "ト", "ト"),
      // Everyday punctuation is listed, read through its own mark; other
      // symbols are unknown words of category 3.
      word("。", affix, 0, "記号", "。", "。"),
      word("、", affix, 0, "記号", "、", "、"),
      word("「", affix, 0, "記号", "「", "「"),
      word("」", affix, 0, "記号", "」", "」"),
      word("『", affix, 0, "記号", "『", "『"),
      word("』", affix, 0, "記号", "』", "』"),
      word("ちょっと", noun, 100, "副詞", "チョット", "チョット"),
      word("こんにちは", noun, 100, "感動詞", "コンニチワ", "コンニチハ"),
      word("ありがとう", noun, 100, "感動詞", "アリガトー", "アリガトウ"),
  };

  // One entry per category, named as the categories below.
  d.unknown.leftSize = d.unknown.rightSize = contexts;
  // The costs keep these entries behind the listed words: 東京 and 駅 cost 300 together, against 8000
  // for a single KANJI entry.
  d.unknown.words = {
      {"DEFAULT", noun, noun, 6000, "名詞,*,*"},  {"SPACE", noun, noun, 0, "空白,*,*"},
      {"KANJI", noun, noun, 8000, "名詞,*,*"},    {"SYMBOL", noun, noun, 500, "記号,*,*"},
      {"NUMERIC", noun, noun, 1000, "名詞,*,*"},  {"ALPHA", noun, noun, 2000, "名詞,*,*"},
      {"HIRAGANA", noun, noun, 7000, "名詞,*,*"}, {"KATAKANA", noun, noun, 4000, "名詞,*,*"},
  };

  // The position in this list is the number the ranges below refer to: KANJI is 2, SYMBOL 3,
  // KATAKANA 7. Inserting or moving an entry means renumbering the ranges. These do not overlap:
  // the middle dot U+30FB is a symbol between two katakana ranges.
  d.chars.categories = {
      {"DEFAULT", false, true, 0}, {"SPACE", false, true, 0}, {"KANJI", false, false, 2},   {"SYMBOL", true, true, 0},
      {"NUMERIC", true, true, 0},  {"ALPHA", true, true, 0},  {"HIRAGANA", false, true, 2}, {"KATAKANA", true, true, 2},
  };
  // Spaces, symbols, digits, Latin letters, kanji, hiragana and katakana.
  d.chars.ranges = {
      {0x0009, 0x000D, {1}}, {0x0020, 0x0020, {1}}, {0x3000, 0x3000, {1}}, {0x0021, 0x002F, {3}}, {0x003A, 0x0040, {3}},
      {0x005B, 0x0060, {3}}, {0x007B, 0x007E, {3}}, {0x00AB, 0x00AB, {3}}, {0x00BB, 0x00BB, {3}}, {0x2010, 0x2027, {3}},
      {0x3001, 0x3004, {3}}, {0x3008, 0x3011, {3}}, {0x3014, 0x301F, {3}}, {0x30FB, 0x30FB, {3}}, {0xFF01, 0xFF0F, {3}},
      {0xFF1A, 0xFF20, {3}}, {0xFF5E, 0xFF5E, {3}}, {0x0030, 0x0039, {4}}, {0x0041, 0x005A, {5}}, {0x0061, 0x007A, {5}},
      {0x3005, 0x3005, {2}}, {0x4E00, 0x9FFF, {2}}, {0x3041, 0x309F, {6}}, {0x30A1, 0x30FA, {7}}, {0x30FC, 0x30FF, {7}},
      {0x31F0, 0x31FF, {7}},
  };

  d.matrix.leftSize = d.matrix.rightSize = contexts;
  d.matrix.costs.assign(contexts * contexts, 0);
  // Two particles in a row and a particle opening the sentence cost extra.
  d.matrix.costs[particle + contexts * particle] = 500;
  // The preceding context is the plain index and the following one is multiplied by `contexts`.
  // This is entry 10, the sentence edge before a particle; the line above sets entry 12, a
  // particle before a particle.
  d.matrix.costs[0 + contexts * particle] = 300;
  return d;
}

// The entries end in different ways: a line feed, a carriage return with line feed, a tab before
// the line feed, and U+2028 with no line feed after the last. There is also an indented entry and
// an empty line. The words join dictionary entries: 本物 is 本 and 物, and 新聞屋 is 新聞 and 屋.
std::string scriptedJapaneseWords() { return "本物\n東京駅\r\n  ABC本\t\n\n新聞屋\u2028"; }

const std::vector<std::string>& japaneseSampleSentences() {
  // Built once at the first call, so the returned reference stays valid afterwards. Listed and
  // unlisted words are mixed: the first sentence has entries for 今日 and 天気 but none for いい.
  static const std::vector<std::string> sentences = {
      "今日はいい天気ですね。",
      "私は東京に住んでいます。",
      "この本はとても面白かったです。",
      "駅まで歩いて十分かかります。",
      "明日の会議は午後三時からです。",
      "日本語を勉強しています。",
      "彼女は毎朝コーヒーを飲みます。",
      "新しいパソコンを買いました。",
      "週末に友達と映画を見に行きました。",
      "この料理はとても美味しい。",
      "電車が遅れて、会社に遅刻しました。",
      "春になると桜が咲きます。",
      "すみません、トイレはどこですか？",
      "子供たちが公園で遊んでいる。",
      "雨が降りそうなので傘を持っていきます。",
      "図書館で静かに本を読みました。",
      "「ありがとう」と彼は言った。",
      "富士山は日本で一番高い山です。",
      "夏休みに北海道へ旅行する予定です。",
      "ちょっと待ってください。",
      "私の趣味は写真を撮ることです。",
      "新幹線で大阪まで二時間半かかる。",
      "猫が窓の外をじっと見ている。",
      "この問題は難しすぎて分かりません。",
      "毎日三十分ほど散歩をしています。",
      "ラーメンとギョーザを注文した。",
      "先生の説明はとても分かりやすかった。",
      "冬は寒いので、温かいお茶が飲みたい。",
      "宇宙の始まりについて考えたことがありますか。",
      "東京駅から電話番号を調べました。",
  };
  return sentences;
}

void writeScriptedJapaneseAssets(const std::filesystem::path& folder) {
  writeMorphDictionary(folder, scriptedJapaneseDictionary());
  // Binary mode keeps the mixed line endings byte for byte on platforms that translate "\n" in
  // text mode.
  std::ofstream out(folder / "ja_words.txt", std::ios::binary | std::ios::trunc);
  const std::string words = scriptedJapaneseWords();
  out.write(words.data(), static_cast<std::streamsize>(words.size()));
  // A file that could not be opened is reported here as well, because the stream is then already
  // in its failed state.
  if (!out) throw std::runtime_error("cannot write " + (folder / "ja_words.txt").string());
}

}  // namespace dezerezizi::testing
