// The Chinese vocabulary of the written-to-spoken grammars, each table once:
// a row holds the pinyin that the hand-written classes say and the
// characters that the FST grammars write, so the two never drift apart.
// C++17 (the grammar builder compiles as C++17).
#pragma once

#include <array>
#include <string_view>

namespace textnorm::tn::zh::tables {

struct word_row {
  std::string_view written, spoken, native;
};
struct syllable_row {
  std::string_view spoken, native;
};
struct currency_row {
  std::string_view sign;
  syllable_row major, minor, sub_minor;  // empty minor: none
};

// Digits 0 to 9 as characters (pinyin in digit_tables.h).
inline constexpr std::array<std::string_view, 10> native_digits = {"零", "一", "二", "三", "四",
                                                                   "五", "六", "七", "八", "九"};
// Places inside a group of four, highest first.
inline constexpr std::array<syllable_row, 3> places = {{{"qian", "千"}, {"bai", "百"}, {"shi", "十"}}};
// Group words, highest first, with their powers of ten.
struct group_row {
  int exponent;
  syllable_row word;
};
inline constexpr std::array<group_row, 4> groups = {
    {{16, {"jing", "京"}}, {12, {"zhao", "兆"}}, {8, {"yi", "亿"}}, {4, {"wan", "万"}}}};

// The traditional and financial numeral characters that spoken input
// writes beside the rows above (read, never written): digits with their
// value, places and group words with their power of ten.
struct numeral_variant {
  int value;
  std::string_view native;
};
inline constexpr std::array<numeral_variant, 15> digit_variants = {{
    {0, "〇"}, {1, "壹"}, {2, "两"}, {2, "兩"}, {2, "贰"}, {2, "貳"}, {3, "叁"}, {3, "參"},
    {4, "肆"}, {5, "伍"}, {6, "陆"}, {6, "陸"}, {7, "柒"}, {8, "捌"}, {9, "玖"},
}};
inline constexpr std::array<numeral_variant, 5> place_variants = {{
    {1, "拾"}, {2, "佰"}, {3, "仟"}, {4, "萬"}, {8, "億"},
}};

inline constexpr syllable_row minus_word = {"fu", "负"};
inline constexpr syllable_row point_word = {"dian", "点"};
inline constexpr syllable_row ordinal_prefix = {"di", "第"};

// The sign that begins a token ("元" may end it instead).
inline constexpr std::array<currency_row, 4> currencies = {{
    {"\xC2\xA5", {"yuan", "元"}, {"jiao", "角"}, {"fen", "分"}},
    {"$", {"meiyuan", "美元"}, {}, {}},
    {"\xE2\x82\xAC", {"ouyuan", "欧元"}, {}, {}},
    {"\xC2\xA3", {"yingbang", "英镑"}, {}, {}},
}};
inline constexpr std::string_view yuan_mark = "元";

inline constexpr std::array<word_row, 34> units = {{
    {"mm", "haomi", "毫米"},
    {"cm", "limi", "厘米"},
    {"m", "mi", "米"},
    {"km", "gongli", "公里"},
    {"in", "yingcun", "英寸"},
    {"ft", "yingchi", "英尺"},
    {"mi", "yingli", "英里"},
    {"mg", "haoke", "毫克"},
    {"g", "ke", "克"},
    {"kg", "gongjin", "公斤"},
    {"lb", "bang", "磅"},
    {"oz", "angsi", "盎司"},
    {"t", "dun", "吨"},
    {"ml", "haosheng", "毫升"},
    {"l", "sheng", "升"},
    {"L", "sheng", "升"},
    {"km/h", "gongli mei xiaoshi", "公里每小时"},
    {"mph", "yingli mei xiaoshi", "英里每小时"},
    {"m/s", "mi mei miao", "米每秒"},
    {"s", "miao", "秒"},
    {"sec", "miao", "秒"},
    {"min", "fenzhong", "分钟"},
    {"h", "xiaoshi", "小时"},
    {"hr", "xiaoshi", "小时"},
    {"\xC2\xB0"
     "C",
     "sheshidu", "摄氏度"},
    {"\xC2\xB0"
     "F",
     "huashidu", "华氏度"},
    {"KB", "qianzi jie", "千字节"},
    {"MB", "zhaozi jie", "兆字节"},
    {"GB", "jizi jie", "吉字节"},
    {"TB", "taizi jie", "太字节"},
    {"Hz", "hezi", "赫兹"},
    {"kHz", "qianhezi", "千赫兹"},
    {"MHz", "zhaohezi", "兆赫兹"},
    {"GHz", "jihezi", "吉赫兹"},
}};

// "bai fen zhi" before the number.
inline constexpr syllable_row percent_words = {"bai fen zhi", "百分之"};

inline constexpr std::array<word_row, 19> whitelist = {{
    {"Dr.", "boshi", "博士"},      {"Dr", "boshi", "博士"},    {"Mr.", "xiansheng", "先生"},
    {"Mr", "xiansheng", "先生"},   {"Mrs.", "taitai", "太太"}, {"Mrs", "taitai", "太太"},
    {"Ms.", "nvshi", "女士"},      {"Ms", "nvshi", "女士"},    {"Prof.", "jiaoshou", "教授"},
    {"St.", "sheng", "圣"},        {"Jr.", "xiao", "小"},      {"Sr.", "lao", "老"},
    {"etc.", "deng deng", "等等"}, {"vs.", "dui", "对"},       {"vs", "dui", "对"},
    {"No.", "hao", "号"},          {"Inc.", "gongsi", "公司"}, {"Ltd.", "youxian gongsi", "有限公司"},
    {"Co.", "gongsi", "公司"},
}};

// Dates and times.
inline constexpr syllable_row year_word = {"nian", "年"};
inline constexpr syllable_row month_word = {"yue", "月"};
inline constexpr syllable_row day_word = {"ri", "日"};
inline constexpr syllable_row decade_words = {"nian dai", "年代"};
inline constexpr syllable_row hour_word = {"dian", "点"};
inline constexpr syllable_row minute_word = {"fen", "分"};
inline constexpr syllable_row on_the_hour = {"zheng", "整"};
inline constexpr std::array<std::string_view, 12> months = {"january",   "february", "march",    "april",
                                                            "may",       "june",     "july",     "august",
                                                            "september", "october",  "november", "december"};

// Electronic addresses.
struct symbol_row {
  char symbol;
  syllable_row words;
};
inline constexpr std::array<symbol_row, 5> address_symbols = {{{':', {"mao hao", "冒号"}},
                                                               {'_', {"xia hua xian", "下划线"}},
                                                               {'~', {"bo lang hao", "波浪号"}},
                                                               {'-', {"gang", "杠"}},
                                                               {'/', {"xie gang", "斜杠"}}}};
inline constexpr syllable_row address_dot = {"dian", "点"};
inline constexpr syllable_row address_at = {"at", "at"};
inline constexpr syllable_row phone_plus = {"jia", "加"};

}  // namespace textnorm::tn::zh::tables
