// The driver over grammars built here: a classifier of two-digit numbers
// beside plain words, and its verbalizer.

#include "textnorm/grammar/builder.h"
#include "textnorm/grammar/first_set.h"
#include "textnorm/src/fst/driver/driver.h"

#include <gtest/gtest.h>

namespace textnorm {
namespace {

using namespace grammar;

// Goes through the packed binary form and the loader, so the tests run on a grammar read back from
// bytes and not on the builder's own object.
std::shared_ptr<const fst::FstGrammar> loaded(const fst_t& f) {
  return fst::load_grammar(gzip_member(fst_binary(f), std::string("test.fst")));
}

TEST(FstSentence, TwoDigitNumbersAreSpelledOut) {
  const fst_t numbers = string_map({{"23", "twenty three"}, {"42", "forty two"}});
  const fst_t word = plus(utf8_non_white_space());
  const fst_t cardinal = tagged_token(concat({insert("cardinal { "), tagged_text_entry("integer", numbers),
                                              insert(" }")}));
  // The number reading is preferred over the plain word.
  const fst_t token = unite({weighted(cardinal, -1.0f), tagged_token(tagged_text_entry("name", word))});
  const fst_t gaps = remove(utf8_white_space());
  // At least one token is needed, white space at either end is removed, and two tokens must have
  // white space between them. The full stop is not white space, so "apples." is a single word.
  const auto classifier =
      loaded(optimize(concat({star(gaps), token, star(concat({plus(gaps), token})), star(gaps)})));
  const fst_t any = star(utf8_any_char());
  // Both literals must match the serialised token byte for byte, double spaces included, or the
  // cardinal finds no path. What stands between the quotes is copied.
  const fst_t spoken_cardinal = concat({remove(" tokens {  cardinal { integer: \""), any, remove("\"  }  } ")});
  const auto verbalizer = loaded(optimize(unite({name_verbalizer(), spoken_cardinal})));
  const auto post = loaded(closing_punctuation_postprocessor());
  EXPECT_EQ(fst::driver::normalize(*classifier, *verbalizer, post.get(), "I have 23 apples.", " "),
            "I have twenty three apples.");
  const auto spans = fst::driver::normalize_spans(*classifier, *verbalizer, post.get(), "I have 23 apples.", " ");
  ASSERT_TRUE(spans);
  // The spans are "I", "have", "23" and "apples.", so index 2 is the number.
  ASSERT_EQ(spans->spans.size(), 4u);
  EXPECT_EQ(spans->spans[2].written, "23");
  EXPECT_EQ(spans->spans[2].spoken, "twenty three");
  EXPECT_EQ(std::get<named_class>(spans->spans[2].token_class), named_class::cardinal);
  EXPECT_EQ(spans->spans[2].start, 7u);
  EXPECT_EQ(spans->spans[2].end, 9u);
  EXPECT_EQ(spans->text, "I have twenty three apples.");
}

TEST(FstSentence, FreeClassesKeepTheirName) {
  const fst_t word = plus(utf8_non_white_space());
  const fst_t token = tagged_token(concat({insert("shout { "), tagged_text_entry("text", word), insert(" }")}));
  const auto classifier = loaded(optimize(token));
  const auto verbalizer = loaded(optimize(concat({remove(" tokens {  shout { text: \""),
                                                  star(utf8_any_char()), remove("\"  }  } ")})));
  const auto spans = fst::driver::normalize_spans(*classifier, *verbalizer, nullptr, "hey", " ");
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->spans.size(), 1u);
  // A class outside named_class is held as a string in the variant; std::get throws if the other
  // alternative is held.
  EXPECT_EQ(std::get<std::string>(spans->spans[0].token_class), "shout");
  EXPECT_EQ(spans->spans[0].spoken, "hey");
}

TEST(FstSentence, AVerbalizerThatRejectsDropsTheToken) {
  const auto classifier = loaded(name_classifier());
  // The name "keep" is the one text with a path through this verbalizer.
  const auto verbalizer = loaded(optimize(serialized_token(serialized_text_entry("name", accept("keep")))));
  // The dropped token takes its separator with it, so one space is left and not two.
  EXPECT_EQ(fst::driver::normalize(*classifier, *verbalizer, nullptr, "keep drop keep", " "), "keep keep");
  const auto spans = fst::driver::normalize_spans(*classifier, *verbalizer, nullptr, "keep drop", " ");
  ASSERT_TRUE(spans);
  // The span list still holds the rejected token, with its written text and an empty spoken form.
  ASSERT_EQ(spans->spans.size(), 2u);
  EXPECT_EQ(spans->spans[1].written, "drop");
  EXPECT_EQ(spans->spans[1].spoken, "");
}

}  // namespace
}  // namespace textnorm
