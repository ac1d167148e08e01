// Run with DEZEREZIZI_BIAS_LOG=Yes.
#include <gtest/gtest.h>

#include "Dezerezizi/tests/Nemotron/NemotronBiasLogSupport.h"

namespace dezerezizi {
namespace {

TEST(NemotronBiasLogOn, EachChangedChoiceIsOneLineWithTheRawLogits) {
  const auto run = testing::runBiasLog();
  EXPECT_EQ(run.choices, (std::vector<std::int64_t>{100, 100, 7}));
  StreamingNemotronMultilingualAsrManager manager;
  manager.loadModels(testing::nemotronModels() / "multilingual" / "sets" / "b1");
  // Token 7's text is read from the model's own vocabulary instead of being spelled out here.
  const std::string seven = manager.tokenizer()->tokenText(7).value_or("?");
  // The boosted token wins with the lower raw value, 3.5 against 5; the third row changes nothing
  // and logs nothing.
  EXPECT_EQ(run.written,
            "bias-flip: '<blank>'(5) -> '\u2581hello'(3.5)\nbias-flip: '" + seven + "'(12.5) -> '\u2581hello'(11)\n");
}

}  // namespace
}  // namespace dezerezizi
