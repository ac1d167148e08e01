// The option-scoring form model: the texts' checks and byte encoding, the
// output checks and the softmax choice, the scripted scorer through the
// runtime, every broken model's typed error, local loading of compiled
// folders and of packages with links (copied into a private folder that
// does not outlive the load), and fetching through the local model hub.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "Dezerezizi/CuaS1Forms/CuaS1FormsManager.h"
#include "Dezerezizi/CuaS1Forms/CuaS1FormsPackage.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/VoiceModels.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;

namespace {

const std::string formsFile = "cua_s1_forms_fp16_options32.mlmodelc";
const std::string formsPackage = "cua_s1_forms_fp16_options32.mlpackage";

fs::path formsModels() { return voiceModels() / "forms"; }
fs::path scriptedForms() { return formsModels() / "scripted" / formsFile; }

// The loaded model goes straight to the constructor, so tests that use this scorer do not pass
// through CuaS1FormsManager::load and its URL and package handling.
CuaS1FormsManager scriptedScorer() { return CuaS1FormsManager(platform::ml::Model::load(scriptedForms())); }

// Returns a copy of the typed error, or nullopt when the run finishes normally. Only
// CuaS1FormsError is caught, so an error of another type escapes and fails the calling test
// instead of passing for a typed one.
std::optional<CuaS1FormsError> formsError(const std::function<void()>& run) {
  try {
    run();
  } catch (const CuaS1FormsError& error) {
    return error;
  }
  return std::nullopt;
}

std::vector<std::string> numberedOptions(int count) {
  std::vector<std::string> options;
  for (int i = 0; i < count; ++i) options.push_back("option " + std::to_string(i));
  return options;
}

// Context comes before count: an empty context with one option reports the context. Option indices
// in the errors count from zero, so the third option of "Ann", "Bob", "" is reported as 2.
TEST(CuaS1FormsTexts, EachErrorWithItsCountOrIndex) {
  struct Case {
    std::string context;
    std::vector<std::string> options;
    CuaS1FormsError expected;
    std::string description;
  };
  const std::vector<Case> cases{
      {"Name", {"", "Bob"}, CuaS1FormsError::emptyOption(0), "CUA-S1-FORMS option 0 is empty."},
      {"Name", {"Ann", "Bob", ""}, CuaS1FormsError::emptyOption(2), "CUA-S1-FORMS option 2 is empty."},
      {"Name", {"Ann"}, CuaS1FormsError::invalidOptionCount(1), "CUA-S1-FORMS requires 2\u201332 options; received 1."},
      {"Name", {}, CuaS1FormsError::invalidOptionCount(0), "CUA-S1-FORMS requires 2\u201332 options; received 0."},
      {"Name", numberedOptions(33), CuaS1FormsError::invalidOptionCount(33),
       "CUA-S1-FORMS requires 2\u201332 options; received 33."},
      {"", {"Ann", "Bob"}, CuaS1FormsError::emptyContext(), "CUA-S1-FORMS requires a nonempty context."},
      // The context is checked first.
      {"", {"Ann"}, CuaS1FormsError::emptyContext(), "CUA-S1-FORMS requires a nonempty context."},
      {"", {"", ""}, CuaS1FormsError::emptyContext(), "CUA-S1-FORMS requires a nonempty context."},
  };
  // One scorer serves every refused case and then the accepted call below, so a refusal must leave
  // it usable.
  CuaS1FormsManager scorer = scriptedScorer();
  for (const auto& c : cases) {
    const auto error = formsError([&] { (void)scorer.score(c.context, c.options); });
    ASSERT_TRUE(error) << c.description;
    EXPECT_EQ(*error, c.expected);
    EXPECT_EQ(error->description(), c.description);
  }
  // 32 options is the largest accepted count, the neighbour of the refused 33.
  EXPECT_EQ(scorer.score("Name", numberedOptions(32)).probabilities.size(), 32u);
}

// The limits are 224 bytes for the context and 96 for each option, counted in bytes and not in
// characters. Text exactly at a limit is not reported as truncated; one byte more is.
TEST(CuaS1FormsTexts, BytesAreCutAtTheirLimits) {
  const std::string context(300, 'c');
  const std::string two = "\xc3\xa9";  // é
  std::string multiByte;
  for (int i = 0; i < 49; ++i) multiByte += two;  // 98 bytes, cut inside the 49th
  // The lengths are 96, 97, 1 and 98 bytes. Only the second and the fourth pass the limit, hence
  // the truncated indices 1 and 3.
  const std::vector<std::string> options{std::string(96, 'a'), std::string(97, 'b'), "z", multiByte};
  const auto encoding = CuaS1FormsManager::encode(context, options);
  EXPECT_TRUE(encoding.contextWasTruncated);
  EXPECT_EQ(encoding.truncatedOptionIndices, (std::vector<int>{1, 3}));
  // An id is the byte's value plus one, which keeps 0 free for padding: 'c' is 99 and becomes 100.
  // The 300 bytes given leave 224 ids.
  EXPECT_EQ(encoding.contextIds, std::vector<std::int32_t>(224, 'c' + 1));
  // optionIds is one flat array of 32 rows with 96 ids each, in option order. Row 3, for example,
  // covers the elements 288 to 383.
  const auto row = [&](int i) {
    return std::vector<std::int32_t>(encoding.optionIds.begin() + i * 96, encoding.optionIds.begin() + (i + 1) * 96);
  };
  EXPECT_EQ(row(0), std::vector<std::int32_t>(96, 'a' + 1));
  EXPECT_EQ(row(1), std::vector<std::int32_t>(96, 'b' + 1));
  // A short option is filled up with zeros behind its bytes: 'z' is 122, so the row is 123 and
  // then 95 zeros.
  std::vector<std::int32_t> single(96, 0);
  single[0] = 'z' + 1;
  EXPECT_EQ(row(2), single);
  // The 96 bytes kept hold 48 whole two-byte characters, the last of them at positions 94 and 95.
  // The ids are 196 and 170, which needs the bytes read as unsigned: as a signed char 0xc3 is -61
  // and would give -60.
  EXPECT_EQ(row(3)[94], 0xc3 + 1);
  EXPECT_EQ(row(3)[95], 0xa9 + 1);
  // Slots without an option keep all-zero rows, and the mask marks just the four given slots with
  // 1. Both arrays have their full size however few options there are.
  for (int i = 4; i < 32; ++i) EXPECT_EQ(row(i), std::vector<std::int32_t>(96, 0));
  EXPECT_EQ(encoding.optionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A byte of 255 is 256, and only the encoded bytes are non-zero.
  const auto high = CuaS1FormsManager::encode("\xff", {"x", "y"});
  EXPECT_FALSE(high.contextWasTruncated);
  // The highest byte shows the unsigned reading best: taken as a signed char, 0xff is -1 and would
  // become 0, the same as padding.
  EXPECT_EQ(high.contextIds[0], 256);
  EXPECT_EQ(high.contextIds[1], 0);

  const auto exact = CuaS1FormsManager::encode(std::string(224, 'c'), {"a", "b"});
  EXPECT_FALSE(exact.contextWasTruncated);
  EXPECT_TRUE(exact.truncatedOptionIndices.empty());

  // The same input through score must carry the truncation flags of the encoding into the result,
  // next to the choice.
  const auto result = scriptedScorer().score(context, options);
  EXPECT_TRUE(result.contextWasTruncated);
  EXPECT_EQ(result.truncatedOptionIndices, (std::vector<int>{1, 3}));
}

// Brings a short list to the model's 32 slots. The fill value reaches only the slots behind the
// given values, which lets a case put something wrong into padded slots alone.
std::vector<float> padded(std::vector<float> values, float fill = 0) {
  values.resize(32, fill);
  return values;
}

// Sizes are checked first, then finiteness, then the range from zero to one, and last the mass in
// padded slots. Several rows break two rules to pin this order: {1.5, NaN} reports the nonfinite
// value, and -0.001 in a padded slot reports the range. The first three checks look at padded
// slots too, so an infinite logit behind the given options is refused.
TEST(CuaS1FormsOutputs, TheChecksInTheirOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::vector<float> logits, probabilities;
    std::size_t n;
    std::string text;
  };
  const std::vector<Case> cases{
      {"one option", padded({1, 2}), padded({0.5f, 0.5f}), 1, "Unexpected output size"},
      {"33 options", padded({1, 2}), padded({0.5f, 0.5f}), 33, "Unexpected output size"},
      {"31 logits", std::vector<float>(31, 0), padded({0.5f, 0.5f}), 2, "Unexpected output size"},
      {"a NaN logit", padded({1, nan}), padded({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
      {"an infinite logit in a padded slot", padded({1, 2}, -inf), padded({0.5f, 0.5f}), 2,
       "Model outputs contain a nonfinite value"},
      {"a NaN probability before one above one", padded({1, 2}), padded({1.5f, nan}), 2,
       "Model outputs contain a nonfinite value"},
      {"above one", padded({1, 2}), padded({1.5f, 0}), 2, "Probabilities must be between zero and one"},
      {"below zero", padded({1, 2}), padded({-0.01f, 1}), 2, "Probabilities must be between zero and one"},
      {"negative in a padded slot", padded({1, 2}), padded({0.5f, 0.5f, -0.001f}), 2,
       "Probabilities must be between zero and one"},
      {"mass in slot 5 of 3", padded({1, 2, 3}), padded({0.2f, 0.3f, 0.5f, 0, 0, 0.001f}), 3,
       "Padded options received probability mass"},
  };
  for (const auto& c : cases) {
    // checkAndSelect is static and works on plain vectors, so outputs that no scripted model
    // produces can be checked without loading one.
    const auto error = formsError([&] { (void)CuaS1FormsManager::checkAndSelect(c.logits, c.probabilities, c.n); });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(*error, CuaS1FormsError::invalidOutput(c.text)) << c.name;
    EXPECT_EQ(error->description(), "Invalid CUA-S1-FORMS output: " + c.text);
  }
}

TEST(CuaS1FormsOutputs, SoftmaxOverTheGivenOptionsAndTheFirstOfEqualBest) {
  // The model's own probabilities favour index 1 here, yet the result is an even split and index
  // 0. Both the returned probabilities and the choice come from the logits; the model's values are
  // only passed on as rawProbabilities. The vectors returned are cut from 32 slots to the two
  // given options.
  const auto equal = CuaS1FormsManager::checkAndSelect(padded({2, 2}), padded({0.3f, 0.7f}), 2);
  EXPECT_EQ(equal.probabilities, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(equal.selectedIndex, 0);
  EXPECT_EQ(equal.rawProbabilities, (std::vector<float>{0.3f, 0.7f}));
  EXPECT_EQ(equal.logits, (std::vector<float>{2, 2}));

  // Large logits stay finite: the maximum is taken off first.
  const auto large = CuaS1FormsManager::checkAndSelect(padded({1000, 999, 1000}), padded({0.4f, 0.2f, 0.4f}), 3);
  // With the maximum of 1000 taken off, the exponents are 0, -1 and 0. The weights 1, 0.368 and 1
  // add up to 2.368, giving about 0.422, 0.155 and 0.422. Without that step exp(1000) overflows to
  // infinity and the division yields NaN. Slots 0 and 2 tie, and the earlier one is chosen.
  EXPECT_EQ(large.selectedIndex, 0);
  const double e = std::exp(-1.0);
  EXPECT_FLOAT_EQ(large.probabilities[0], static_cast<float>(1 / (2 + e)));
  EXPECT_FLOAT_EQ(large.probabilities[1], static_cast<float>(e / (2 + e)));
  EXPECT_EQ(CuaS1FormsManager::checkAndSelect(padded({1, 5, 3}), padded({0, 1, 0}), 3).selectedIndex, 1);
}

TEST(CuaS1FormsScripted, PicksTheBestMatchingOption) {
  CuaS1FormsManager scorer = scriptedScorer();
  const std::vector<std::string> options{"colour: blue", "colour: red", "size: red"};
  const auto result = scorer.score("colour: red", options);
  // Each of these logits equals the number of leading bytes the option shares with the context:
  // "colour: " is 8, the whole "colour: red" is 11, and "size: red" shares none.
  EXPECT_EQ(result.logits, (std::vector<float>{8, 11, 0}));
  EXPECT_EQ(result.selectedIndex, 1);
  EXPECT_EQ(result.selectedOption, "colour: red");
  // The final 1 is exp(0) for the third option. The sum is about 62856, so "colour: red" gets
  // 59874 / 62856, or about 0.953.
  const double sum = std::exp(8.0) + std::exp(11.0) + 1;
  const std::vector<double> expected{std::exp(8.0) / sum, std::exp(11.0) / sum, 1 / sum};
  ASSERT_EQ(result.probabilities.size(), 3u);
  ASSERT_EQ(result.rawProbabilities.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(result.probabilities[i], static_cast<float>(expected[i]));
    // The probabilities computed by the manager must match within a few float steps, while those
    // from the model itself get an absolute tolerance of 1e-6.
    EXPECT_NEAR(result.rawProbabilities[i], expected[i], 1e-6);
  }
  EXPECT_FALSE(result.contextWasTruncated);
  EXPECT_TRUE(result.truncatedOptionIndices.empty());

  // Neither option shares a leading byte with "yes", so the logits are equal and the first option
  // is chosen.
  const auto tie = scorer.score("yes", {"no", "ok"});
  EXPECT_EQ(tie.probabilities, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(tie.selectedIndex, 0);

  std::stop_source stop;
  // The stop is requested before the call, so the outcome does not depend on timing. Cancellation
  // arrives as platform::Cancelled, not as a CuaS1FormsError.
  stop.request_stop();
  EXPECT_THROW((void)scorer.score("colour: red", options, stop.get_token()), platform::Cancelled);
}

// Four threads share one manager for 50 rounds each, and every final result must equal the one
// computed beforehand on a single thread. The call with an empty context throws in each round,
// which mixes failures in among the other threads' successes.
TEST(CuaS1FormsScripted, CallsFromSeveralThreadsTakeTurns) {
  CuaS1FormsManager scorer = scriptedScorer();
  const std::vector<std::pair<std::string, std::vector<std::string>>> calls{
      {"colour: red", {"colour: blue", "colour: red", "size: red"}},
      {"size: large", {"size: small", "size: large"}},
      {"yes", {"no", "ok", "yes"}},
      {"", {"a", "b"}},
  };
  // together gets its full size before the threads start, so each thread writes only its own
  // element and the vector never reallocates under them. The refused call is represented by
  // nullopt in alone.
  std::vector<std::optional<CuaS1FormsResult>> alone, together(calls.size());
  for (const auto& [context, options] : calls) {
    alone.push_back(context.empty() ? std::nullopt : std::optional(scorer.score(context, options)));
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest can be captured by reference, as the threads are joined within this scope.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        try {
          together[i] = scorer.score(calls[i].first, calls[i].second);
        } catch (const CuaS1FormsError&) {
          // Clearing the entry makes a refused call compare equal to the nullopt in alone. A typed
          // error in the last round of a valid call would leave nullopt as well and show up as a
          // difference.
          together[i].reset();
        }
      }
    });
  }
  // The results may be read only after the joins. Destroying a thread that is still joinable would
  // also end the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(together, alone);
}

// The failure's name is a folder above the usual model name, so the parent of this path can be
// published to the hub as a pack.
fs::path brokenForms(const std::string& failure) { return formsModels() / "broken" / failure / formsFile; }

// Failures fall into two groups. A wrong interface, meaning input names, shapes or types, is
// refused by load before any scoring. Wrong output values come from models that load normally and
// are noticed only when score runs.
TEST(CuaS1FormsBroken, EveryModelFailureIsTyped) {
  struct Case {
    std::string failure;
    std::string text;
  };
  const std::vector<Case> refused{
      {"extra-input", "Unexpected input names"},
      {"context-shape", "Unexpected shape or type for context_ids"},
      {"context-type", "Unexpected shape or type for context_ids"},
      {"option-shape", "Unexpected shape or type for option_ids"},
      {"option-type", "Unexpected shape or type for option_ids"},
      {"mask-shape", "Unexpected shape or type for option_mask"},
      {"mask-type", "Unexpected shape or type for option_mask"},
      {"logits-31", "Unexpected shape or type for logits"},
      {"float16-logits", "Unexpected shape or type for logits"},
      {"float16-probabilities", "Unexpected shape or type for probabilities"},
  };
  for (const auto& c : refused) {
    const auto error = formsError([&] { (void)CuaS1FormsManager::load(brokenForms(c.failure)); });
    ASSERT_TRUE(error) << c.failure;
    EXPECT_EQ(*error, CuaS1FormsError::invalidModel(c.text)) << c.failure;
    EXPECT_EQ(error->description(), "Invalid CUA-S1-FORMS model: " + c.text);
  }
  const std::vector<Case> badOutputs{
      {"nan-logit", "Model outputs contain a nonfinite value"},
      {"probability-1.5", "Probabilities must be between zero and one"},
      {"slot-5-mass", "Padded options received probability mass"},
  };
  for (const auto& c : badOutputs) {
    CuaS1FormsManager scorer = CuaS1FormsManager::load(brokenForms(c.failure));
    // Three options leave the slots 3 to 31 as padding, so the mass in slot 5 counts as an error.
    const auto error = formsError([&] { (void)scorer.score("colour: red", {"colour: blue", "colour: red", "x"}); });
    ASSERT_TRUE(error) << c.failure;
    EXPECT_EQ(*error, CuaS1FormsError::invalidOutput(c.text)) << c.failure;
  }
  // A failed scoring leaves the manager usable: with six options slot 5 is
  // a given one.
  CuaS1FormsManager mass = CuaS1FormsManager::load(brokenForms("slot-5-mass"));
  EXPECT_THROW((void)mass.score("a", {"a", "b", "c"}), CuaS1FormsError);
  EXPECT_EQ(mass.score("a", {"a", "b", "c", "d", "e", "f"}).selectedIndex, 0);
}

class CuaS1FormsLocal : public ::testing::Test {
 protected:
  // Leftovers of the package copy or the compiler in the temporary folder.
  std::vector<std::string> temporaryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) names.push_back(entry.path().filename().string());
    return names;
  }
  // The order of these two members matters. tmpdir_ reads the path of temp_, so temp_ must be
  // constructed first, and it is destroyed last. With TMPDIR pointing into this folder, whatever a
  // load leaves in the temporary folder can be seen by temporaryEntries.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("forms-tmp-");
  platform::test::ScopedEnv tmpdir_{"TMPDIR", temp_.path().c_str()};
};

TEST_F(CuaS1FormsLocal, UrlsAndExtensions) {
  struct Case {
    std::string url;
    std::string text;
  };
  // A plain path is no URL, a relative file URL is refused, and so is a host such as "server". The
  // extension is compared with its case, so .MLMODELC is not accepted.
  const std::vector<Case> cases{
      {"https://example.com/" + formsFile, "A local file URL is required"},
      {scriptedForms().string(), "A local file URL is required"},
      {"file:relative/" + formsFile, "A local file URL is required"},
      {"file://server/share/" + formsFile, "A local file URL is required"},
      {"file:///models/forms.onnx", "Expected a .mlpackage or .mlmodelc URL"},
      {"file:///models/forms.MLMODELC", "Expected a .mlpackage or .mlmodelc URL"},
      {"file:///models/forms", "Expected a .mlpackage or .mlmodelc URL"},
  };
  for (const auto& c : cases) {
    // The cast selects the overload that reads a URL; the fs::path overload takes file paths, as
    // the package tests below use it.
    const auto error = formsError([&] { (void)CuaS1FormsManager::load(std::string_view(c.url)); });
    ASSERT_TRUE(error) << c.url;
    EXPECT_EQ(*error, CuaS1FormsError::invalidModel(c.text)) << c.url;
  }
  // An empty host and "localhost" both mean this machine. The scheme may be in upper case, and a
  // trailing slash does not hide the extension.
  for (const std::string& url : {"file://" + scriptedForms().string(), "file://localhost" + scriptedForms().string(),
                                 "FILE://" + scriptedForms().string() + "/"}) {
    CuaS1FormsManager scorer = CuaS1FormsManager::load(std::string_view(url), platform::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(scorer.model().configuration().computeUnits, platform::ml::ComputeUnits::cpuOnly) << url;
    EXPECT_EQ(scorer.score("colour: red", {"colour: blue", "colour: red"}).selectedIndex, 1) << url;
  }
  // Escapes are decoded.
  const fs::path spaced = temp_.path() / "with space" / formsFile;
  // The recursive copy creates the model folder itself but not missing parents, so "with space"
  // has to exist first.
  fs::create_directories(spaced.parent_path());
  fs::copy(scriptedForms(), spaced, fs::copy_options::recursive);
  std::string escaped = "file://" + temp_.path().string() + "/with%20space/" + formsFile;
  EXPECT_EQ(CuaS1FormsManager::load(std::string_view(escaped)).score("b", {"a", "b"}).selectedIndex, 1);
}

TEST_F(CuaS1FormsLocal, PackagesWithAndWithoutLinks) {
  const fs::path plain = formsModels() / "packages" / "plain" / formsPackage;
  const fs::path linked = formsModels() / "packages" / "linked" / formsPackage;

  CuaS1FormsPackage direct(plain);
  // A package without links is used where it lies, with no private copy to remove later.
  EXPECT_EQ(direct.url, fs::canonical(plain));
  EXPECT_FALSE(direct.temporaryDirectory);

  CuaS1FormsPackage copied(linked);
  ASSERT_TRUE(copied.temporaryDirectory);
  EXPECT_EQ(copied.url, *copied.temporaryDirectory / formsPackage);
  // The mask also covers the set-id and sticky bits, so the folder must have exactly the owner's
  // read, write and search rights.
  EXPECT_EQ(fs::status(*copied.temporaryDirectory).permissions() & fs::perms::all, fs::perms::owner_all);
  // symlink_status does not follow links, so this holds only if the copy contains the file itself
  // in place of the link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copied.url / "Data" / "main.onnx")));
  copied.cleanup();
  EXPECT_TRUE(temporaryEntries().empty());

  for (const auto& package : {plain, linked}) {
    CuaS1FormsManager scorer = CuaS1FormsManager::load(package);
    EXPECT_EQ(scorer.score("colour: red", {"colour: blue", "colour: red"}).selectedIndex, 1) << package;
    // The scorer is still alive here and has just scored, so the private copy is gone once load
    // returns and nothing needs it afterwards.
    EXPECT_TRUE(temporaryEntries().empty()) << package;
  }
}

TEST_F(CuaS1FormsLocal, ALinkCycleIsRefusedAndLeavesNothingBehind) {
  const fs::path cycle = formsModels() / "packages" / "cycle" / formsPackage;
  // The cycle is met once in the package's constructor and once through load. A constructor that
  // throws gets no destructor call, so the half-made copy must be removed on the way out.
  for (const auto& run : std::vector<std::function<void()>>{[&] { CuaS1FormsPackage package(cycle); },
                                                            [&] { (void)CuaS1FormsManager::load(cycle); }}) {
    const auto error = formsError(run);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Invalid CUA-S1-FORMS model: Package contains a symbolic-link cycle");
    EXPECT_TRUE(temporaryEntries().empty());
  }
  // A package that does not compile leaves nothing either.
  const fs::path broken = temp_.path() / "kept" / "linked" / formsPackage;
  fs::create_directories(broken / "Data");
  std::ofstream(broken / "Manifest.json") << "{}";
  std::ofstream(broken.parent_path() / "graph.onnx") << "not a graph";
  // A relative link is resolved from the folder that holds it, so this one leads from Data out of
  // the package to the graph.onnx beside it. That makes the package one that has to be copied
  // before compiling.
  fs::create_symlink("../../graph.onnx", broken / "Data" / "main.onnx");
  // The type of the compile failure is left open; what counts is that only the test's own "kept"
  // folder remains.
  EXPECT_ANY_THROW((void)CuaS1FormsManager::load(broken));
  EXPECT_EQ(temporaryEntries(), std::vector<std::string>{"kept"});
}

class CuaS1FormsHub : public HubFixture {};

TEST_F(CuaS1FormsHub, DownloadAndLoadFromTheHub) {
  publishPack(Repo::cuaS1Forms, formsModels() / "scripted");
  CuaS1FormsManager scorer =
      CuaS1FormsManager::downloadAndLoad(root_, platform::ml::ComputeUnits::cpuAndGPU, recorder());
  EXPECT_TRUE(fs::exists(root_ / "cua-s1-forms" / formsFile / "weights" / "main.onnx"));
  EXPECT_EQ(scorer.model().configuration().computeUnits, platform::ml::ComputeUnits::cpuAndGPU);
  EXPECT_EQ(scorer.score("colour: red", {"colour: blue", "colour: red"}).selectedOption, "colour: red");
  EXPECT_FALSE(progress().empty());

  // A published model of another interface is refused after loading.
  HubFixture::copyFolder(brokenForms("extra-input").parent_path(), temp_.path() / "other");
  publishPack(Repo::cuaS1Forms, temp_.path() / "other", "other");
  // A fresh root keeps the model downloaded above from being found in place of the other one.
  const fs::path otherRoot = temp_.path() / "OtherModels";
  ModelRegistry::setRevisionOverrides({{"Zoviva/cua-s1-forms-coreml", "other"}});
  const auto error = formsError([&] { (void)CuaS1FormsManager::downloadAndLoad(otherRoot); });
  // The overrides are set through a static call and outlive this test, so they are cleared before
  // ASSERT_TRUE, which returns from the test when it fails.
  ModelRegistry::setRevisionOverrides({});
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, CuaS1FormsError::invalidModel("Unexpected input names"));
}

}  // namespace
