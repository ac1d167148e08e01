// The process-wide custom rule list.

#include "textnorm/src/custom_rules/custom_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace textnorm::custom_rules {
namespace {

// Runs the rule list through add_rule, lookup, remove_rule and rule_count, with phrases as keys
// and replacement text as values. The list is shared by the whole process, so the fixture empties
// it before and after each test; the exact counts below rely on that. The last test shares the
// list between threads.
class CustomRules : public testing::Test {
 protected:
  void SetUp() override { clear_rules(); }
  void TearDown() override { clear_rules(); }
};

TEST_F(CustomRules, LookupIgnoresCaseAndOuterSpaceButNotInnerSpace) {
  add_rule("Tirlow Studio", "TirlowStudio");
  EXPECT_EQ(lookup("  tirlow studio \t"), "TirlowStudio");
  EXPECT_EQ(lookup("TIRLOW STUDIO"), "TirlowStudio");
  EXPECT_FALSE(lookup("tirlow  studio"));
  EXPECT_FALSE(lookup("tirlow\tstudio"));
}

// A key that differs only in case is the same rule: adding "ONE" overwrites "one" and the count
// stays 2. Values keep their outer spaces, and an empty value is a hit, distinct from no rule.
TEST_F(CustomRules, AddReplacesInPlaceAndKeepsWrittenBytes) {
  add_rule("one", "1");
  add_rule("two", "2");
  add_rule("ONE", " Uno ");
  EXPECT_EQ(rule_count(), 2u);
  EXPECT_EQ(lookup("one"), " Uno ");
  add_rule("empty", "");
  EXPECT_EQ(lookup("empty"), "");
}

TEST_F(CustomRules, RemoveMatchesTheLowerCasedFormUntrimmed) {
  add_rule("HELLO", "hi");
  EXPECT_TRUE(remove_rule("hello"));
  EXPECT_EQ(rule_count(), 0u);
  // The key is stored with its trailing space, while lookup trims its argument first. The rule
  // therefore counts but cannot be found, and only a removal that spells out the space reaches it.
  add_rule("trail ", "x");
  EXPECT_EQ(rule_count(), 1u);
  EXPECT_FALSE(lookup("trail "));
  EXPECT_FALSE(lookup("trail"));
  EXPECT_FALSE(remove_rule("trail"));
  EXPECT_TRUE(remove_rule("TRAIL "));
  EXPECT_FALSE(remove_rule("anything"));
}

TEST_F(CustomRules, RemoveKeepsTheOrderAndIndexOfTheOthers) {
  add_rule("a", "1");
  add_rule("b", "2");
  add_rule("c", "3");
  EXPECT_TRUE(remove_rule("a"));
  // Removing "a" moves "b" from position 1 to 0. A stale position would overwrite "c" or append a
  // third rule.
  add_rule("b", "22");  // still found at its position after the removal
  EXPECT_EQ(rule_count(), 2u);
  EXPECT_EQ(lookup("b"), "22");
  EXPECT_EQ(lookup("c"), "3");
}

TEST_F(CustomRules, GreekCapitalsLowerCaseWithFinalSigma) {
  add_rule("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "odos");  // ΟΔΟΣ
  EXPECT_EQ(lookup("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"), "odos");  // οδος with final ς
  EXPECT_FALSE(lookup("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"));        // with medial σ
  EXPECT_EQ(lookup("  \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 "), "odos");
}

TEST_F(CustomRules, ClearEmptiesTheList) {
  add_rule("x", "y");
  clear_rules();
  EXPECT_EQ(rule_count(), 0u);
  EXPECT_FALSE(remove_rule("x"));
}

TEST_F(CustomRules, EightThreadsChangeAndReadAtOnce) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failed] {
      const std::string own = "phrase " + std::to_string(t);
      for (int i = 0; i < 300; ++i) {
        add_rule(own, std::to_string(i));
        const auto seen = lookup(own);
        // Only this thread writes its own phrase.
        if (!seen || *seen != std::to_string(i)) failed = true;
        if (t % 2 == 0 && !remove_rule(own)) failed = true;
        (void)rule_count();
        (void)lookup("phrase 1");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
  // Threads 0, 2, 4 and 6 remove their phrase in each round; 1, 3, 5 and 7 leave theirs, so four
  // rules remain.
  EXPECT_EQ(rule_count(), 4u);
}

}  // namespace
}  // namespace textnorm::custom_rules
