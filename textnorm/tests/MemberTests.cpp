// The embedded members: every one passes the check, the build writes the
// same bytes every time, and the linked bytes are the written ones.

#include "textnorm/grammar/first_set.h"
#include "textnorm/src/fst/engine/engine.h"

#include <gtest/gtest.h>

#include <fstream>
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
  const auto members = grammar::build_members();
  ASSERT_EQ(members.size(), fst::mod::member_count);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    const auto id = static_cast<fst::mod::member>(i);
    EXPECT_EQ(m.file, std::string(fst::mod::member_name(id)) + ".gz");
    EXPECT_EQ(grammar::check_member(m.bytes, m.name), std::nullopt) << m.file;
    EXPECT_EQ(m.name.has_value(), m.file.rfind("it_", 0) != 0) << m.file;
    EXPECT_EQ(read_file(std::string(TEXTNORM_MEMBERS_DIR) + "/" + m.file), m.bytes) << m.file;
    EXPECT_EQ(fst::mod::member_bytes(id), m.bytes) << m.file;
  }
}

TEST(Members, TwoBuildsAreByteIdentical) {
  const auto first = grammar::build_members();
  const auto second = grammar::build_members();
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].bytes, second[i].bytes) << first[i].file;
}

TEST(Members, FirstSetBehaviour) {
  const auto& classify = fst::mod::grammar(fst::mod::member::en_classify);
  EXPECT_EQ(fst::engine::transduce(classify, " I\xC2\xA0have\t\"23\" "),
            "tokens { name: \"I\" } tokens { name: \"have\" } tokens { name: \"\"23\"\" } ");
  EXPECT_FALSE(fst::engine::transduce(classify, "   "));
  const auto& verbalize = fst::mod::grammar(fst::mod::member::en_verbalize);
  EXPECT_EQ(fst::engine::transduce(verbalize, " tokens { name: \"a \"b\"\"  } "), "a \"b\"");
  const auto& post = fst::mod::grammar(fst::mod::member::hi_postprocess);
  EXPECT_EQ(fst::engine::transduce(post, "a , b . c ! d ? e ; f : g ) h ] i } j ( k"),
            "a, b. c! d? e; f: g) h] i} j ( k");
}

}  // namespace
}  // namespace textnorm
