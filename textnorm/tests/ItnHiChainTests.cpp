// The Hindi chain with the real passes: pass order, the nukta letters as
// typed, the sentence entry of the C interface.

#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

using asian_support::take;

std::string sentence(const char* text) { return take(textnorm_inverse_normalize_sentence_lang(text, "hi")); }

struct chain_case {
  const char* spoken;
  const char* written;
};

TEST(ItnHiChain, PassesRunInOrder) {
  const std::vector<chain_case> cases = {
      // The address pass joins the cardinal pass's single digits.
      {"एक दो तीन", "१२३"},
      {"एक करोड़ बीस लाख", "१२००००००"},
      {"पौने एक", "० ३/४"},
      {"दो सौवां", "२००वां"},
      {"पांच रुपये और पचास पैसे", "₹५.५०"},
      {"सवा दो लीटर", "२.२५ L"},
      {"दस बाई बीस फुट", "१०x२० ft"},
      {"पांच मई दो हज़ार बीस", "५ मई, २०२०"},
      {"उन्नीस सौ नब्बे से दो हज़ार तक", "१९९०-२००० तक"},
      {"प्लस ९१ ९८७६५ ४३२१०", "+९१ ९८७६५४३२१०"},
      {"करोड", "करोड"},
      // The time pass reads a fraction word and an hour before the fraction pass.
      {"साढ़े तीन", "३:३०"},
      {"साढ़े तीन रुपये", "₹३.५"},
      {"तीन बटा चार", "३/४"},
      {"तीन दशमलव एक चार", "३.१४"},
      {"श्रीमान शर्मा पांच सौ ग्राम", "श्री. शर्मा ५०० g"},
      {"नौ आठ सात छह पांच चार", "९८७६५४"},
      {"तीन बजकर दस मिनट", "३:१०"},
      {"  दो सौ  ", "२००"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(itn_dispatch(c.spoken, "hi"), c.written) << c.spoken;
}

TEST(ItnHiChain, NuktaLettersComeBackAsTyped) {
  // ज़ typed precomposed (U+095B) and decomposed (U+091C U+093C).
  const std::string precomposed =
      "तीन ह\xE0\xA5\x9B"
      "ार दो सौ आ\xE0\xA5\x9B"
      "ाद";
  const std::string decomposed =
      "तीन ह\xE0\xA4\x9C\xE0\xA4\xBC"
      "ार दो सौ आज़ाद";
  EXPECT_EQ(itn_dispatch(precomposed, "hi"),
            "३२०० आ\xE0\xA5\x9B"
            "ाद");
  EXPECT_EQ(itn_dispatch(decomposed, "hi"), "३२०० आज़ाद");
  // करोड़ with ड़ precomposed (U+095C) is a scale word.
  EXPECT_EQ(itn_dispatch("दो कर\xE0\xA5\x8B\xE0\xA5\x9C", "hi"), "२०००००००");
  EXPECT_EQ(itn_dispatch("डेढ़ किलोमीटर", "hi"), "१.५ km");
  EXPECT_EQ(itn_dispatch("\xE0\xA4\xA1\xE0\xA5\x87\xE0\xA5\x9D किलोमीटर", "hi"), "१.५ km");
}

TEST(ItnHiChain, SentenceEntryRunsTheChainOnTheWholeText) {
  EXPECT_EQ(sentence("मेरे पास दो सौ पचास सेब हैं"), "मेरे पास २५० सेब हैं");
  EXPECT_EQ(sentence("एक दो तीन"), "१२३");
  // The max span does not cut the text for the pass chains.
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang_opts("एक लाख बीस हज़ार दो सौ", "hi", 0, 1, 0, 0)), "१२०२००");
}

}  // namespace
}  // namespace textnorm
