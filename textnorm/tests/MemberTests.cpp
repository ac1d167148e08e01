// The embedded members: every one the build wrote passes the check and is
// the one linked. The build itself shows that a set comes out the same
// every time; these tests read what it wrote and build no grammar.

#include "textnorm/grammar/builder.h"
#include "textnorm/grammar/first_set.h"
#include "textnorm/src/fst/mod/grammars.h"
#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/fst/engine/engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <sstream>

namespace textnorm {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Members, EighteenCheckedMembersAsLinked) {
  const auto& entries = grammar::member_entries();
  ASSERT_EQ(entries.size(), fst::mod::member_count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& m = entries[i];
    const auto id = static_cast<fst::mod::member>(i);
    EXPECT_EQ(m.file, std::string(fst::mod::member_name(id)) + ".gz");
    EXPECT_EQ(m.name.has_value(), m.file.rfind("it_", 0) != 0) << m.file;
    const std::string written = read_file(std::string(TEXTNORM_MEMBERS_DIR) + "/" + m.file);
    ASSERT_FALSE(written.empty()) << m.file;
    EXPECT_EQ(grammar::check_member(written, m.name), std::nullopt) << m.file;
    EXPECT_EQ(fst::mod::member_bytes(id), written) << m.file;
  }
}

TEST(Members, EverySetHoldsItsOwnMembers) {
  std::size_t total = 0;
  for (const auto& set : grammar::member_sets()) {
    for (const auto& m : grammar::member_entries()) {
      if (m.set == set) ++total;
      // A language's own set holds exactly that language's members.
      if (set != "first") {
        EXPECT_EQ(m.set == set, m.file.rfind(set + "_", 0) == 0) << m.file;
      }
    }
  }
  EXPECT_EQ(total, fst::mod::member_count);
  EXPECT_THROW(grammar::build_members("xx"), std::invalid_argument);
}

TEST(Members, FirstSetBehaviour) {
  // The first set's own grammars, the word fallback of every set; every
  // language now links a set of its own, so they are built here (small).
  const auto built = [](const grammar::fst_t& g) {
    return fst::load_grammar(grammar::gzip_member(grammar::fst_binary(g), std::nullopt));
  };
  const auto classify = built(grammar::name_classifier());
  EXPECT_EQ(fst::engine::transduce(*classify, " I\xC2\xA0have\t\"23\" "),
            "tokens { name: \"I\" } tokens { name: \"have\" } tokens { name: \"\"23\"\" } ");
  EXPECT_FALSE(fst::engine::transduce(*classify, "   "));
  const auto& verbalize = fst::mod::grammar(fst::mod::member::en_verbalize);
  EXPECT_EQ(fst::engine::transduce(verbalize, " tokens { name: \"a \"b\"\"  } "), "a \"b\"");
  const auto post = built(grammar::closing_punctuation_postprocessor());
  EXPECT_EQ(fst::engine::transduce(*post, "a , b . c ! d ? e ; f : g ) h ] i } j ( k"),
            "a, b. c! d? e; f: g) h] i} j ( k");
  // Hindi's own post-processor closes up before "।" too.
  const auto& hindi = fst::mod::grammar(fst::mod::member::hi_postprocess);
  EXPECT_EQ(fst::engine::transduce(hindi, "a , b \xE0\xA5\xA4 c ( d"), "a, b\xE0\xA5\xA4 c ( d");
}

// Blocks of more than five entries must keep their order: their
// permutations would pass the candidate limit.
bool blocks_are_small(const std::vector<fst::driver::TaggedEntry>& entries) {
  // `entries` is one block's list (or one top-level token).
  bool fixed = false;
  for (const auto& e : entries) fixed = fixed || e.key == "preserve_order";
  if (entries.size() > 5 && !fixed) return false;
  for (const auto& e : entries) {
    if (const auto* block = std::get_if<fst::driver::TaggedBlock>(&e.value.value)) {
      if (!blocks_are_small(*block)) return false;
    }
  }
  return true;
}

TEST(Members, ClassifierBlocksOverASampleCorpus) {
  const std::vector<std::string> corpus = {
      "I have 23 apples.", "On 5 May 2024 at 10:30, Dr. Smith paid $4.50 (cash).", "a-b c/d e@f.com +1 555 0100",
      "\xE7\xA7\x81\xE3\x81\xAF 23 \xE5\x80\x8B", "\xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\xB0\xE0\xA5\x87 12", "XIV 3/4 1,000.5 50%",
      // The shapes of the other languages' grammars: long dates, amounts,
      // times, measures and telephone numbers.
      "Am 3. M\xC3\xA4rz 2024 um 14:30 Uhr zahlte Dr. M\xC3\xBCller 1.234,56 \xE2\x82\xAC f\xC3\xBCr 2,5 kg, (030) 123-4567.",
      "El 5 de mayo de 2024 a las 12:00 pag\xC3\xB3 $1.234.567 por 21 km y el 1.\xC2\xBA, +34 912 345 678.",
      "Le 1er janvier 2024 \xC3\xA0 12h45, \xC2\xA3" "1,01 pour 1 234,5 km, le 80e, 06.12.34.56.78.",
      "Il 25 Dicembre 1999 alle 23:59, 1.234,56 \xE2\x82\xAC e 21 kg, il 26\xC2\xAA, +39 06 1234 5678."};
  EXPECT_FALSE(blocks_are_small(fst::driver::parse_tokens("tokens { x { a: \"\" b: \"\" c: \"\" d: \"\" e: \"\" f: \"\" } }")));
  EXPECT_TRUE(blocks_are_small(
      fst::driver::parse_tokens("tokens { x { a: \"\" b: \"\" c: \"\" d: \"\" e: \"\" f: \"\" preserve_order: true } }")));
  for (std::size_t i = 0; i < fst::mod::member_count; ++i) {
    const auto id = static_cast<fst::mod::member>(i);
    if (fst::mod::member_name(id).find("classify") == std::string_view::npos) continue;
    for (const auto& text : corpus) {
      const auto tagged = fst::engine::transduce(fst::mod::grammar(id), text);
      ASSERT_TRUE(tagged) << fst::mod::member_name(id) << ": " << text;
      const auto entries = fst::driver::parse_tokens(*tagged);
      EXPECT_FALSE(entries.empty());
      // The top level is a list of tokens, never permuted: check each token.
      for (const auto& token : entries) {
        EXPECT_TRUE(blocks_are_small({token})) << fst::mod::member_name(id) << ": " << *tagged;
      }
    }
  }
}

}  // namespace
}  // namespace textnorm
