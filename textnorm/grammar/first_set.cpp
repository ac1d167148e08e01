/*
 * Builds the grammar files of the library, set by set, as gzip members. member_entries() settles
 * which set each file belongs to, and build_members() compiles the grammars of one set and packs
 * them into that set's files by file name. The small grammars at the top, which make each word a
 * token of its own, serve the set "first"; the other sets bring their builders from the language
 * headers.
 */
#include "textnorm/grammar/first_set.h"

#include "textnorm/grammar/de_set.h"
#include "textnorm/grammar/en_set.h"
#include "textnorm/grammar/es_set.h"
#include "textnorm/grammar/fr_set.h"
#include "textnorm/grammar/hi_set.h"
#include "textnorm/grammar/it_set.h"
#include "textnorm/grammar/ja_set.h"
#include "textnorm/grammar/zh_set.h"

#include <stdexcept>

namespace textnorm::grammar {

// At least one word is needed, so empty or blank text is not accepted. Between two tokens white
// space is required; otherwise one word could also be split into several tokens.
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

// Deletes a space that stands directly before a closing mark: "hola , sí" becomes "hola, sí".
fst_t closing_punctuation_postprocessor() {
  const fst_t closing = utf8_chars({',', '.', '!', '?', ';', ':', ')', ']', '}'});
  return cdrewrite(cross(" ", ""), accept(""), closing, utf8_any_char());
}

namespace {

// `set` holds only for files whose language has no entry in language_sets: es_classify.fst is
// listed under "first" but goes to "es". `named` tells whether the file name is passed on to
// gzip_member().
struct member_row {
  const char* file;
  const char* set;
  bool named;
};

// The library's order.
constexpr member_row member_rows[] = {
    {"hi_classify.fst", "first", true},     {"it_classify.fst", "first", false},
    {"hi_verbalize.fst", "first", true},    {"it_verbalize.fst", "first", false},
    {"hi_postprocess.fst", "first", true},  {"zh_classify.fst", "first", true},
    {"zh_verbalize.fst", "first", true},    {"es_classify.fst", "first", true},
    {"es_verbalize.fst", "first", true},    {"de_classify.fst", "first", true},
    {"ja_classify.fst", "first", true},     {"de_verbalize.fst", "first", true},
    {"ja_verbalize.fst", "first", true},    {"en_classify.fst", "en", true},
    {"fr_classify.fst", "first", true},     {"en_verbalize.fst", "en", true},
    {"fr_verbalize.fst", "first", true},    {"en_postprocess.fst", "en", true},
};

// Languages whose members form a set of their own, built from their
// classifier and verbalizer (and Hindi's post-processor).
struct language_set {
  // Has to be two letters, since own_set() compares exactly three characters, the name and "_".
  const char* set;
  fst_t (*classifier)();
  fst_t (*verbalizer)();
  fst_t (*postprocessor)() = nullptr;  // Hindi closes up its own marks
};
const language_set language_sets[] = {
    {"de", de::classifier, de::verbalizer},
    {"es", es::classifier, es::verbalizer},
    {"fr", fr::classifier, fr::verbalizer},
    {"it", it::classifier, it::verbalizer},
    {"zh", zh::classifier, zh::verbalizer},
    {"ja", ja::classifier, ja::verbalizer},
    {"hi", hi::classifier, hi::verbalizer, hi::postprocessor},
};

// Also finds a set by its bare name when the caller adds the "_", as build_members() does. Returns
// null if no language matches.
const language_set* own_set(const std::string& file) {
  for (const auto& l : language_sets) {
    if (file.compare(0, 3, std::string(l.set) + "_") == 0) return &l;
  }
  return nullptr;
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The size test comes first because the unsigned subtraction would wrap around for a text
  // shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const std::vector<std::string>& member_sets() {
  static const std::vector<std::string> sets = [] {
    std::vector<std::string> out = {"first", "en"};
    for (const auto& l : language_sets) out.emplace_back(l.set);
    return out;
  }();
  return sets;
}

const std::vector<member_entry>& member_entries() {
  static const std::vector<member_entry> entries = [] {
    std::vector<member_entry> out;
    for (const auto& r : member_rows) {
      std::optional<std::string> name;
      if (r.named) name = r.file;
      const language_set* own = own_set(r.file);
      // The file name gains ".gz" here, while the name inside the member stays without it. The
      // language's own set wins over the row's.
      out.push_back({std::string(r.file) + ".gz", name, own != nullptr ? own->set : r.set});
    }
    return out;
  }();
  return entries;
}

// Each grammar is compiled once, before the files are packed. An unknown set name throws
// std::invalid_argument.
std::vector<member_file> build_members(const std::string& set) {
  std::string classifier, verbalizer, postprocessor;
  if (set == "first") {
    classifier = fst_binary(name_classifier());
    verbalizer = fst_binary(name_verbalizer());
    postprocessor = fst_binary(closing_punctuation_postprocessor());
  } else if (set == "en") {
    classifier = fst_binary(en::classifier());
    verbalizer = fst_binary(en::verbalizer());
    postprocessor = fst_binary(en::postprocessor());
  } else if (const language_set* own = own_set(set + "_")) {
    classifier = fst_binary(own->classifier());
    verbalizer = fst_binary(own->verbalizer());
    if (own->postprocessor != nullptr) postprocessor = fst_binary(own->postprocessor());
  } else {
    throw std::invalid_argument("no grammar set named " + set);
  }
  std::vector<member_file> members;
  for (const auto& entry : member_entries()) {
    if (entry.set != set) continue;
    // A file that is neither classifier nor verbalizer gets the post-processor, so a set that
    // lists such a file must have built one; otherwise the string is still empty.
    const std::string& data = ends_with(entry.file, "_classify.fst.gz")  ? classifier
                              : ends_with(entry.file, "_verbalize.fst.gz") ? verbalizer
                                                                           : postprocessor;
    members.push_back({entry.file, entry.name, gzip_member(data, entry.name)});
  }
  return members;
}

}  // namespace textnorm::grammar
