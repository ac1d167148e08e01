// The Japanese vocabulary of the written-to-spoken grammars, each table
// once: a row holds the romaji that the hand-written classes say and the
// kanji or kana that the FST grammars write. The number words themselves
// come from ja_number_to_words. C++17 (the grammar builder compiles as C++17).
#pragma once

#include <array>
#include <string_view>

namespace textnorm::tn::ja::tables {

// written is the form matched in the token, spoken the romaji handed back and native the same word
// in Japanese script. The views refer to string literals, so the table rows and pointers to them
// stay valid for the whole run.
struct word_row {
  std::string_view written, spoken, native;
};
// A word with no written key of its own; some classes search for its native form as a mark, as
// kanji_date does with 年.
struct reading_row {
  std::string_view spoken, native;
};
// sign is compared with the start of the token. Signs differ in byte length, so the amount is cut
// by sign.size().
struct currency_row {
  std::string_view sign;
  reading_row major, minor;  // empty minor: no minor amount is said
};

// Numerals: digits, places inside a group of four, group words.
inline constexpr std::array<std::string_view, 10> native_digits = {"〇", "一", "二", "三", "四",
                                                                   "五", "六", "七", "八", "九"};
inline constexpr std::array<std::string_view, 3> native_places = {"千", "百", "十"};
// exponent is the power of ten the word stands for, so 4 is 10,000.
struct group_row {
  int exponent;
  reading_row word;
};
// Largest first, four decimal places apart: 120,000,000 is 1 oku and 2,000 man. A signed 64-bit
// number ends near 9.2 x 10^18, or 922 kei, so it needs no larger group.
inline constexpr std::array<group_row, 4> groups = {
    {{16, {"kei", "京"}}, {12, {"chou", "兆"}}, {8, {"oku", "億"}}, {4, {"man", "万"}}}};

// Zero as spoken input also writes it (read, never written).
inline constexpr std::string_view zero_variant = "零";

// The decimal and measure classes spell "mainasu" themselves, so a new reading has to be changed
// there as well.
inline constexpr reading_row minus_word = {"mainasu", "マイナス"};
inline constexpr reading_row point_word = {"ten", "点"};
inline constexpr reading_row ordinal_prefix = {"dai", "第"};

// The yen must stay first, because tn_ja_money takes currencies[0] for an amount before 円. Its
// empty minor tells ja_money_words to leave hundredths unsaid.
inline constexpr std::array<currency_row, 4> currencies = {{
    {"\xC2\xA5", {"en", "円"}, {}},
    {"$", {"doru", "ドル"}, {"sento", "セント"}},
    {"\xE2\x82\xAC", {"yuuro", "ユーロ"}, {"sento", "セント"}},
    {"\xC2\xA3", {"pondo", "ポンド"}, {"pensu", "ペンス"}},
}};
inline constexpr std::string_view yen_mark = "円";

// The count must match the rows: a spare entry would have an empty written form, which fits a
// token ending in a digit, and a plain "5" would be read as a measure. The degree literals are
// split before C and F because those letters are hex digits and would run on into the escape.
inline constexpr std::array<word_row, 35> units = {{
    {"mm", "mirimeetoru", "ミリメートル"},
    {"cm", "senchimeetoru", "センチメートル"},
    {"m", "meetoru", "メートル"},
    {"km", "kiromeetoru", "キロメートル"},
    {"in", "inchi", "インチ"},
    {"ft", "fiito", "フィート"},
    {"mi", "mairu", "マイル"},
    {"mg", "miriguramu", "ミリグラム"},
    {"g", "guramu", "グラム"},
    {"kg", "kiroguramu", "キログラム"},
    {"lb", "pondo", "ポンド"},
    {"oz", "onsu", "オンス"},
    {"t", "ton", "トン"},
    {"ml", "miririttoru", "ミリリットル"},
    {"l", "rittoru", "リットル"},
    {"L", "rittoru", "リットル"},
    {"km/h", "kiromeetoru mai ji", "キロメートル毎時"},
    {"mph", "mairu mai ji", "マイル毎時"},
    {"m/s", "meetoru mai byou", "メートル毎秒"},
    {"s", "byou", "秒"},
    {"sec", "byou", "秒"},
    {"min", "fun", "分"},
    {"h", "jikan", "時間"},
    {"hr", "jikan", "時間"},
    {"\xC2\xB0"
     "C",
     "do", "度"},
    {"\xC2\xB0"
     "F",
     "do", "度"},
    {"KB", "kirobaito", "キロバイト"},
    {"MB", "megabaito", "メガバイト"},
    {"GB", "gigabaito", "ギガバイト"},
    {"TB", "terabaito", "テラバイト"},
    {"%", "paasento", "パーセント"},
    {"Hz", "herutsu", "ヘルツ"},
    {"kHz", "kiroherutsu", "キロヘルツ"},
    {"MHz", "megaherutsu", "メガヘルツ"},
    {"GHz", "gigaherutsu", "ギガヘルツ"},
}};

// Dr., Mr., Mrs., Ms. and vs. have a second row without the period; the other entries are listed
// with it.
inline constexpr std::array<word_row, 19> whitelist = {{
    {"Dr.", "dokutaa", "ドクター"},
    {"Dr", "dokutaa", "ドクター"},
    {"Mr.", "misutaa", "ミスター"},
    {"Mr", "misutaa", "ミスター"},
    {"Mrs.", "misizu", "ミセス"},
    {"Mrs", "misizu", "ミセス"},
    {"Ms.", "mizu", "ミズ"},
    {"Ms", "mizu", "ミズ"},
    {"Prof.", "kyouju", "教授"},
    {"St.", "seinto", "セイント"},
    {"Jr.", "junia", "ジュニア"},
    {"Sr.", "shinia", "シニア"},
    {"etc.", "nado", "など"},
    {"vs.", "tai", "対"},
    {"vs", "tai", "対"},
    {"No.", "bangou", "番号"},
    {"Inc.", "kabushiki gaisha", "株式会社"},
    {"Ltd.", "yuugen gaisha", "有限会社"},
    {"Co.", "gaisha", "会社"},
}};

// Dates and times.
inline constexpr std::array<std::string_view, 12> months = {"january",   "february", "march",    "april",
                                                            "may",       "june",     "july",     "august",
                                                            "september", "october",  "november", "december"};
// kanji_date looks for the native form, while full_date and decade write "nen" themselves.
inline constexpr reading_row year_word = {"nen", "年"};
inline constexpr reading_row month_word = {"gatsu", "月"};
inline constexpr reading_row day_word = {"nichi", "日"};
inline constexpr reading_row hour_word = {"ji", "時"};
// The native form is the mark kanji_time looks for; spoken minutes come from the two minute tables
// below, as the sound changes with the number.
inline constexpr reading_row minute_word = {"fun", "分"};
inline constexpr reading_row decade_words = {"nen dai", "年代"};
// One number whose reading is fixed; spoken holds the whole phrase, counter included.
struct fixed_reading {
  unsigned value;
  std::string_view spoken;
};
// Days missing here, such as 11, are said as the number plus "nichi". Lookup is by value, so the
// index carries no meaning.
inline constexpr std::array<fixed_reading, 13> days = {{{1, "tsuitachi"},
                                                        {2, "futsuka"},
                                                        {3, "mikka"},
                                                        {4, "yokka"},
                                                        {5, "itsuka"},
                                                        {6, "muika"},
                                                        {7, "nanoka"},
                                                        {8, "youka"},
                                                        {9, "kokonoka"},
                                                        {10, "tooka"},
                                                        {14, "juu yokka"},
                                                        {20, "hatsuka"},
                                                        {24, "ni juu yokka"}}};
inline constexpr std::array<fixed_reading, 7> hours = {{{0, "zero ji"},
                                                        {4, "yo ji"},
                                                        {7, "shichi ji"},
                                                        {9, "ku ji"},
                                                        {14, "juu yo ji"},
                                                        {17, "juu shichi ji"},
                                                        {19, "juu ku ji"}}};
// Minutes 1 to 10, then the whole tens 20 to 50.
inline constexpr std::array<std::string_view, 10> minutes = {"ippun",  "ni fun",   "sanpun", "yonpun",   "go fun",
                                                             "roppun", "nana fun", "happun", "kyuu fun", "juppun"};
// Indexed by tens less two: 20 is at 0 and 50 at 3. Ten is the last entry of minutes.
inline constexpr std::array<std::string_view, 4> minute_tens = {"ni juppun", "san juppun", "yon juppun", "go juppun"};

// Electronic addresses and telephone numbers.
struct symbol_row {
  char symbol;
  reading_row words;
};
// ja_address_piece_words drops a character that is neither letter, digit nor listed here. The dot
// has no row since ja_address_words splits at it first.
inline constexpr std::array<symbol_row, 5> address_symbols = {{{':', {"koron", "コロン"}},
                                                               {'_', {"anda baa", "アンダーバー"}},
                                                               {'~', {"chiruda", "チルダ"}},
                                                               {'-', {"haifen", "ハイフン"}},
                                                               {'/', {"surasshu", "スラッシュ"}}}};
inline constexpr reading_row address_dot = {"dotto", "ドット"};
inline constexpr reading_row address_at = {"atto", "アット"};
inline constexpr reading_row phone_plus = {"purasu", "プラス"};

}  // namespace textnorm::tn::ja::tables
