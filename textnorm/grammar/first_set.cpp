#include "textnorm/grammar/first_set.h"

#include "textnorm/grammar/en_set.h"

namespace textnorm::grammar {

fst_t name_classifier() {
  const fst_t word = plus(utf8_non_white_space());
  const fst_t token = tagged_token(tagged_text_entry("name", word));
  const fst_t gaps = remove(utf8_white_space());
  // Tokens between runs of white space, the runs themselves dropped.
  return optimize(concat({star(gaps), token, star(concat({plus(gaps), token})), star(gaps)}));
}

fst_t name_verbalizer() {
  return optimize(serialized_token(serialized_text_entry("name", star(utf8_any_char()))));
}

fst_t closing_punctuation_postprocessor() {
  const fst_t closing = utf8_chars({',', '.', '!', '?', ';', ':', ')', ']', '}'});
  return cdrewrite(cross(" ", ""), accept(""), closing, utf8_any_char());
}

std::vector<member_file> build_members() {
  const std::string classifier = fst_binary(name_classifier());
  const std::string verbalizer = fst_binary(name_verbalizer());
  const std::string postprocessor = fst_binary(closing_punctuation_postprocessor());
  const std::string en_classifier = fst_binary(en::classifier());
  const std::string en_verbalizer = fst_binary(en::verbalizer());
  const std::string en_postprocessor = fst_binary(en::postprocessor());
  struct row {
    const char* file;
    const std::string* data;
    bool named;
  };
  const std::vector<row> rows = {
      {"hi_classify.fst", &classifier, true},     {"it_classify.fst", &classifier, false},
      {"hi_verbalize.fst", &verbalizer, true},    {"it_verbalize.fst", &verbalizer, false},
      {"hi_postprocess.fst", &postprocessor, true}, {"zh_classify.fst", &classifier, true},
      {"zh_verbalize.fst", &verbalizer, true},    {"es_classify.fst", &classifier, true},
      {"es_verbalize.fst", &verbalizer, true},    {"de_classify.fst", &classifier, true},
      {"ja_classify.fst", &classifier, true},     {"de_verbalize.fst", &verbalizer, true},
      {"ja_verbalize.fst", &verbalizer, true},    {"en_classify.fst", &en_classifier, true},
      {"fr_classify.fst", &classifier, true},     {"en_verbalize.fst", &en_verbalizer, true},
      {"fr_verbalize.fst", &verbalizer, true},    {"en_postprocess.fst", &en_postprocessor, true},
  };
  std::vector<member_file> members;
  for (const auto& r : rows) {
    std::optional<std::string> name;
    if (r.named) name = r.file;
    members.push_back({std::string(r.file) + ".gz", name, gzip_member(*r.data, name)});
  }
  return members;
}

}  // namespace textnorm::grammar
