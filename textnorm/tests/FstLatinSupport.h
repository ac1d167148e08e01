// What the German, Spanish, French and Italian FST tests share: the FST
// normaliser by code, span class names, the committed lists of inputs
// (input, tab, reason or expected output), and the cross-check of a
// corpus against the hand-written one-expression chain after folding.
#pragma once

#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/ascii_fold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace textnorm::fst_tests {

inline std::string fst(const std::string& text, const char* code) {
  return fst_normalize(text, code).value_or("(none)");
}

inline std::vector<std::string> span_classes(const FstSpanResult& r) {
  std::vector<std::string> classes;
  for (const auto& s : r.spans) {
    classes.emplace_back(std::holds_alternative<named_class>(s.token_class)
                             ? std::string(class_name(std::get<named_class>(s.token_class)))
                             : std::get<std::string>(s.token_class));
  }
  return classes;
}

// Lines "<input><TAB><text>" of a committed file; '#' lines are comments.
inline std::vector<std::pair<std::string, std::string>> read_rows(const std::string& file) {
  std::ifstream in(std::string(TEXTNORM_TEST_DATA) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::pair<std::string, std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos || tab + 1 >= line.size()) {
      ADD_FAILURE() << file << ": a line without its second column: " << line;
      continue;
    }
    rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return rows;
}

// Every corpus input on which the hand-written chain and the folded FST
// output differ is listed with its reason; a listed input that no longer
// differs, or that left the corpus, fails too.
inline void every_difference_is_listed(const std::vector<std::string>& corpus,
                                       const std::function<std::string(const std::string&)>& hand,
                                       const char* code, const std::string& list_file) {
  std::map<std::string, std::string> listed;
  for (auto& [input, reason] : read_rows(list_file)) {
    EXPECT_TRUE(listed.emplace(input, reason).second) << "listed twice: " << input;
  }
  std::set<std::string> seen;
  std::ostringstream unlisted;
  for (const auto& input : corpus) {
    if (!seen.insert(input).second) continue;
    const std::string h = hand(input);
    const std::string f = tn::fold_to_ascii(fst(input, code));
    const bool listed_here = listed.count(input) != 0;
    if (h != f && !listed_here) unlisted << input << "\t" << h << "\t" << f << "\n";
    if (h == f && listed_here) unlisted << input << "\tlisted, but both say\t" << h << "\n";
  }
  EXPECT_EQ(unlisted.str(), "") << "input, hand-written, FST folded";
  for (const auto& [input, reason] : listed) EXPECT_TRUE(seen.count(input)) << "not in the corpus: " << input;
}

}  // namespace textnorm::fst_tests
