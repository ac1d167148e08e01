/*
 * Decides from two word lists whether a final 儿 belongs to the syllable before it, and carries out
 * the folding on syllables that a caller has marked. The two steps are joined only by the
 * isErhuaSuffix mark, which takesErhua's caller sets and mergeSuffixes reads.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinErhua.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace dezerezizi {

namespace {

constexpr std::string_view er = "\u513F";
constexpr std::string_view traditionalEr = "\u5152";

// Writes 兒 as 儿, so the word lists need only the one spelling.
std::string joined(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
  std::string text;
  for (auto it = begin; it != end; ++it) text += *it == traditionalEr ? std::string(er) : mandarin::canonicalKey(*it);
  return text;
}

}  // namespace

const mandarin::TextSet& MandarinErhua::mustErhua() {
  static const mandarin::TextSet words{"小院儿", "胡同儿", "范儿", "老汉儿", "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
  return words;
}

const mandarin::TextSet& MandarinErhua::notErhua() {
  static const mandarin::TextSet words{
      "虐儿",   "为儿",   "护儿",   "瞒儿", "救儿", "替儿", "有儿", "一儿",   "我儿",   "俺儿",   "妻儿",
      "拐儿",   "聋儿",   "乞儿",   "患儿", "幼儿", "孤儿", "婴儿", "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
      "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "可儿", "侄儿",   "孙儿",   "侄孙儿", "女儿",
      "男儿",   "红孩儿", "花儿",   "虫儿", "马儿", "鸟儿", "猪儿", "猫儿",   "狗儿",   "少儿"};
  return words;
}

bool MandarinErhua::takesErhua(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
  if (word.empty() || (word.back() != er && word.back() != traditionalEr)) return false;
  std::vector<std::string> judged;
  // A lone 儿 is judged with up to two characters before it: after 小 and 院 it becomes "小院儿", which
  // must fold.
  if (word.size() == 1) {
    if (preceding.empty()) return false;
    const std::size_t take = std::min<std::size_t>(2, preceding.size());
    judged.assign(preceding.end() - static_cast<std::ptrdiff_t>(take), preceding.end());
    judged.push_back(word.back());
  } else {
    judged = word;
  }
  const std::string text = joined(judged.begin(), judged.end());
  if (mustErhua().contains(text)) return true;
  if (notErhua().contains(text)) return false;
  // A listed ending also protects longer words: "小花儿" is in neither list, but its last two
  // characters "花儿" keep the syllable.
  for (std::size_t tail : {std::size_t{2}, std::size_t{3}}) {
    if (judged.size() >= tail &&
        notErhua().contains(joined(judged.end() - static_cast<std::ptrdiff_t>(tail), judged.end())))
      return false;
  }
  return true;
}

std::vector<std::size_t> MandarinErhua::mergeSuffixes(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
  std::vector<std::size_t> removed;
  if (syllables.size() < 2) return removed;
  // Runs from the end, so an erasure leaves the positions still to be visited unchanged. With
  // marked er at 1 and 3 of four syllables, the result is {3, 1}.
  for (std::size_t i = syllables.size() - 1; i >= 1;) {
    const auto& suffix = syllables[i];
    auto& host = syllables[i - 1];
    if (suffix.base == "er" && suffix.isErhuaSuffix && !host.base.empty() && host.base != "er") {
      host.erhua = true;
      syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
      removed.push_back(i);
      // The index is unsigned and would wrap below zero. Otherwise the step of 2 passes over the
      // host, which is known not to be an er.
      if (i < 3) break;
      i -= 2;
    } else {
      if (i < 2) break;
      i -= 1;
    }
  }
  return removed;
}

std::vector<std::size_t> MandarinErhua::mergeSuffixes(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                                      std::vector<bool>& flags) {
  if (flags.size() != syllables.size())
    throw std::invalid_argument("MandarinErhua: " + std::to_string(flags.size()) + " flags for " +
                                std::to_string(syllables.size()) + " syllables");
  const auto removed = mergeSuffixes(syllables);
  for (std::size_t p : removed) {
    // The descending order keeps each p valid in the shrinking flags. A flag on the last syllable
    // has no successor and is dropped.
    if (flags[p] && p + 1 < flags.size()) flags[p + 1] = true;
    flags.erase(flags.begin() + static_cast<std::ptrdiff_t>(p));
  }
  return removed;
}

}  // namespace dezerezizi
