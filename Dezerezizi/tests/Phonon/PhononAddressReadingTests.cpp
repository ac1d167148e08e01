/*
 * Checks how e-mail and web addresses are turned into speakable words, and which lookalikes are
 * left alone. The tables pass whole texts through expectNormalized, as input and expected reading,
 * and so also cover what happens to a token that the address rules decline. The other tests call
 * PhononTextRewriter directly on one token, label or path segment.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "Dezerezizi/tests/Phonon/PhononTestSupport.h"
#include "Dezerezizi/Phonon/PhononTextRewriter.h"

namespace dezerezizi {
namespace {

using testing::expectNormalized;

TEST(PhononEmail, AddressesAreReadSeparatorBySeparator) {
  // Punctuation after the address stays attached to the last word, as in "org,". The two-letter
  // ending "io" is spelled, but "me" before the "@" and "my" inside the domain are read as words.
  expectNormalized({
      {"john.doe@example.org,", "john dot doe at example dot org,"},
      {"me@site.io", "me at site dot I-O"},
      {"a_b+c@example.com", "a underscore b plus c at example dot com"},
      {"x-y@my-mail.example.com.", "x dash y at my dash mail dot example dot com."},
      // Declined: one domain label, a "!" in the local part; "@" is read in
      // the fallback.
      {"john@localhost", "john at localhost"},
      {"a!b@example.com", "a!b at example dot com"},
  });
}

TEST(PhononEmail, DeclinesWithoutLocalPartOrWithTextAfterTheDomain) {
  // In turn: no local part, no domain, a domain of one label, text after the domain, and an empty
  // first label.
  for (const std::u32string token : {U"@example.com", U"a@", U"a@b", U"a@b.com?x", U"a@.com"}) {
    // Narrowing the characters this way is enough for the failure message, as these tokens are
    // plain ASCII.
    EXPECT_FALSE(PhononTextRewriter::rewriteEmail(token)) << std::string(token.begin(), token.end());
  }
}

TEST(PhononWebAddress, AddressesAreReadWithSchemeLabelsAndPath) {
  // The scheme, "www" and two-letter runs are spelled; longer words are read as they stand and
  // keep their case. Digits are split off from letters, so "site2" becomes "site 2".
  expectNormalized({
      {"https://www.example.com/sale-2",
       "H-T-T-P-S colon slash slash W-W-W dot example dot com slash sale dash 2"},
      {"http://example.com", "H-T-T-P colon slash slash example dot com"},
      {"example.co.uk", "example dot C-O dot U-K"},
      {"Visit web-site2.org!", "Visit web dash site 2 dot org!"},
      // Every two-letter run is spelled, inside a label too.
      {"my-site.com", "M-Y dash site dot com"},
      {"EXAMPLE.COM", "EXAMPLE dot COM"},
      {"www.Example.Com", "W-W-W dot Example dot Com"},
      {"https://Example.Com", "H-T-T-P-S colon slash slash Example dot Com"},
  });
}

TEST(PhononWebAddress, FileNamesCapitalisedWordsQueriesAndPathDotsAreDeclined) {
  expectNormalized({
      {"notes.txt", "notes.txt"},
      {"report.pdf", "report.pdf"},
      {"end.Com", "end.Com"},
      {"end.com", "end dot com"},
      {"example.com/search?q", "example.com/search?q"},
      {"example.com/files/a.zip", "example.com/files/a.zip"},
  });
}

TEST(PhononWebAddress, TopLevelDomainsComeFromThePublicSuffixList) {
  for (const std::u32string label : {U"COM", U"org", U"Io", U"UK", U"co"}) {
    EXPECT_TRUE(PhononTextRewriter::isTopLevelDomain(label)) << std::string(label.begin(), label.end());
  }
  // An empty label and a non-ASCII one are answered with false, not with an error.
  for (const std::u32string label : {U"TXT", U"PDF", U"", U"c\u00F6m"}) {
    EXPECT_FALSE(PhononTextRewriter::isTopLevelDomain(label)) << std::string(label.begin(), label.end());
  }
  bool internationalised = false;
  // The entries are kept in upper case and ASCII, internationalised ones in their "XN--" form.
  // Lookups with lower-case labels succeed as well, so the comparison has to ignore case.
  for (std::string_view domain : PhononTextRewriter::topLevelDomains()) {
    internationalised = internationalised || domain.starts_with("XN--");
    EXPECT_EQ(domain.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"), std::string_view::npos) << domain;
  }
  // Also fails on an empty list, which the loop alone would let through.
  EXPECT_TRUE(internationalised);
  // The Russian one, in its ASCII form.
  EXPECT_TRUE(PhononTextRewriter::isTopLevelDomain(U"xn--p1ai"));
}

TEST(PhononWebAddress, LabelsAndSegmentsAreSpelledWhereShort) {
  // "www" is spelled when its letters share one case, but "Www" counts as a word.
  EXPECT_EQ(PhononTextRewriter::readLabel(U"www"), U"W-W-W");
  EXPECT_EQ(PhononTextRewriter::readLabel(U"WWW"), U"W-W-W");
  EXPECT_EQ(PhononTextRewriter::readLabel(U"Www"), U"Www");
  EXPECT_EQ(PhononTextRewriter::readLabel(U"uk"), U"U-K");
  // A digit does not stop a two-character label from being spelled, whereas a letter beyond ASCII
  // does, as in the next check.
  EXPECT_EQ(PhononTextRewriter::readLabel(U"a1"), U"A-1");
  EXPECT_EQ(PhononTextRewriter::readLabel(U"\u00E9t"), U"\u00E9t");
  // The result is a list of words in which separators are words of their own, so a doubled slash
  // is read twice and no empty word appears between.
  EXPECT_EQ(PhononTextRewriter::readSegment(U"big-site"), (std::vector<std::u32string>{U"big", U"dash", U"site"}));
  EXPECT_EQ(PhononTextRewriter::readSegment(U"web2"), (std::vector<std::u32string>{U"web", U"2"}));
  EXPECT_EQ(PhononTextRewriter::readSegment(U"/a//b"),
            (std::vector<std::u32string>{U"slash", U"a", U"slash", U"slash", U"b"}));
}

}  // namespace
}  // namespace dezerezizi
