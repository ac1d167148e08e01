// The backbone over scripted stages: the second stage passes x on with its
// last value replaced by the number of slots its state has kept, and the
// probe second stage shows what each call was given.
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLBackbone.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTestSupport.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::Model;
using platform::onnxrt::floatToHalf;
using platform::onnxrt::halfToFloat;

namespace {

fs::path backboneCoreML() { return lfm3ModelsDir() / "scripted" / "backbone" / "coreml"; }

// backboneStages loads both stages once under each of these names, so the five names make ten
// entries in its map.
const std::vector<std::string> backboneFunctionNames{"decode_512", "decode", "prefill_13", "prefill_16", "prefill_64"};
constexpr std::int64_t backboneHidden = 2048;
// Ids 0 to 299 have a row. The largest id fed below is 169, the last of seventy ids counted from
// 100.
constexpr std::int64_t backboneVocab = 300;

// Probe layout of one row.
constexpr int probeX = 0, probeCosG = 8, probeSinG = 72, probeCosS = 136, probeFirstCosG = 264, probeFirstSinG = 328,
              probeVisibleG = 392, probeVisibleS = 393, probeWhere = 394, probeKept = 395;

LFM3AudioPackConfig backboneConfig() {
  return LFM3AudioPackConfig::load(lfm3ModelsDir() / "scripted" / "backbone" / "assets" / "config.json");
}

// Row id: id + 1 first (never zero, so the state counts it), 0.25 at 5.
LFM3AudioEmbeddingTable backboneTable() {
  // The vector is shared because the table takes it as its owner as well: the rows stay alive
  // after this function returns, even where data merely refers to them.
  auto data = std::make_shared<std::vector<std::uint16_t>>(backboneVocab * backboneHidden, 0);
  // Id 45 gives a row starting with 46.0, so a test can read from the first value which token
  // reached the output. The largest, 300, is still an exact integer in half precision.
  for (std::int64_t id = 0; id < backboneVocab; ++id) {
    (*data)[id * backboneHidden] = floatToHalf(static_cast<float>(id + 1));
    (*data)[id * backboneHidden + 5] = floatToHalf(0.25f);
  }
  LFM3AudioEmbeddingTable table;
  table.vocab = backboneVocab;
  table.hidden = backboneHidden;
  table.data = *data;
  table.owner = data;
  return table;
}

// Builds the map the constructor looks functions up in, keyed by stage index and function name,
// such as "1:prefill_16". The parameters let a test swap one stage's file, or its folder, while
// the other stays as it is. Tests that need a gap or a different loader change the returned map
// before they pass it on.
std::map<std::string, LFM3AudioStageModel> backboneStages(const std::string& first = "LFM3-A-C4160-int8b32",
                                                          const std::string& second = "LFM3-B-C4160-int8b32",
                                                          const fs::path& secondFolder = backboneCoreML(),
                                                          const fs::path& firstFolder = backboneCoreML()) {
  std::map<std::string, LFM3AudioStageModel> stages;
  for (const auto& name : backboneFunctionNames) {
    // These models are loaded right here. The deferred test replaces one entry with a loader that
    // runs later.
    stages.emplace("0:" + name, LFM3AudioStageModel::loaded(
                                    Model::load(firstFolder / (first + ".mlmodelc"), {.functionName = name})));
    stages.emplace("1:" + name, LFM3AudioStageModel::loaded(
                                    Model::load(secondFolder / (second + ".mlmodelc"), {.functionName = name})));
  }
  return stages;
}

Model backboneHead(const fs::path& folder = backboneCoreML() / "LFM3-Head-int8b32.mlmodelc") {
  return Model::load(folder);
}

// Every call makes its own table and head, so a test varies the stages and, if it needs to, the
// config. Errors from the constructor pass straight through, which the refusal test relies on.
std::unique_ptr<LFM3AudioCoreMLBackbone> makeBackbone(std::map<std::string, LFM3AudioStageModel> stages,
                                                      LFM3AudioPackConfig config = backboneConfig()) {
  return std::make_unique<LFM3AudioCoreMLBackbone>(std::move(config), backboneTable(), stages, backboneHead());
}

std::vector<std::int32_t> backboneIds(std::int32_t from, std::int32_t count) {
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < count; ++i) ids.push_back(from + i);
  return ids;
}

float backboneAt(const std::vector<std::uint16_t>& row, int index) { return halfToFloat(row[index]); }

// The halves a rope row holds for one position.
std::vector<std::uint16_t> backboneRopeRow(const LFM3AudioPackConfig& config, const std::string& which,
                                           std::int64_t position, bool sine) {
  // An unknown table name throws from at(). The expected row comes from LFM3AudioRope itself, so a
  // comparison with it shows that the right table and position were used; the angles themselves
  // are checked in the rope tests.
  const auto& entry = config.rope.at(which);
  LFM3AudioRope rope(entry.pairs, config.headDim, entry.theta);
  std::vector<std::uint16_t> c(config.headDim), s(config.headDim);
  // One position fills one row of headDim halves. The tests compare it with slices of 64 values,
  // so the two can be equal only when headDim is 64.
  rope.fill(position, 1, c, s);
  return sine ? s : c;
}

std::vector<std::uint16_t> backboneSlice(const std::vector<std::uint16_t>& row, int from, int count) {
  return {row.begin() + from, row.begin() + from + count};
}

// One embedding row: `values` at their indices, 1 first unless given.
std::vector<std::uint16_t> backboneRow(const std::map<int, float>& values) {
  std::vector<std::uint16_t> row(backboneHidden, 0);
  // The leading 1 makes the state count the slot. It is also a score for the head: candidate 0 of
  // group 0 stands at 1.0 unless the test overrides it.
  row[0] = floatToHalf(1.0f);
  for (const auto& [index, value] : values) row[index] = floatToHalf(value);
  return row;
}

}  // namespace

TEST(LFM3AudioBackbone, AnEmptyFeedFailsBeforeAnythingChanges) {
  auto backbone = makeBackbone(backboneStages());
  const auto emptyTokens = LFM3AudioFeed::tokens({});
  // One value less than a full row holds no whole row, so this feed fails in the same way as an
  // empty token list.
  const auto shortRows = LFM3AudioFeed::embeddings(std::vector<std::uint16_t>(backboneHidden - 1, 0));
  for (const auto* feed : {&emptyTokens, &shortRows}) {
    EXPECT_EQ(lfm3FailureOf([&] { backbone->forward(*feed, nullptr); }),
              LFM3AudioError::processingFailed("empty feed"));
    // Slot and padding are checked after the failure, so an empty feed must be turned away before
    // either is advanced.
    EXPECT_EQ(backbone->slot(), 0);
    EXPECT_EQ(backbone->nPad(), 0);
  }
}

TEST(LFM3AudioBackbone, APaddedFirstCallGivesNegativePositionsToThePadding) {
  const auto config = backboneConfig();
  // The probe replaces the second stage alone; its output comes back as the hidden row, because
  // forward is given no excluded set.
  auto backbone = makeBackbone(backboneStages("LFM3-A-C4160-int8b32", "LFM3-B-probe"));
  // Six tokens: one call of 16 at slot 0 with ten padding rows.
  const auto six = backbone->forward(LFM3AudioFeed::tokens(backboneIds(40, 6)), nullptr);
  ASSERT_EQ(six.hidden.size(), static_cast<std::size_t>(backboneHidden));
  // The slot counts padding as well as tokens: ten padding rows and six tokens take slots 0 to 15.
  EXPECT_EQ(backbone->slot(), 16);
  EXPECT_EQ(backbone->nPad(), 10);
  // A row's position is its slot minus the padding. The first row has 0 - 10 = -10 and the last
  // has 15 - 10 = 5, so the first real token, at slot 10, gets position 0.
  EXPECT_EQ(backboneSlice(six.hidden, probeFirstCosG, 64), backboneRopeRow(config, "full", -10, false));
  EXPECT_EQ(backboneSlice(six.hidden, probeFirstSinG, 64), backboneRopeRow(config, "full", -10, true));
  EXPECT_EQ(backboneSlice(six.hidden, probeCosG, 64), backboneRopeRow(config, "full", 5, false));
  EXPECT_EQ(backboneSlice(six.hidden, probeCosS, 64), backboneRopeRow(config, "sliding", 5, false));
  EXPECT_EQ(backboneAt(six.hidden, probeX), 46.0f);  // the last id, 45
  // The last row sees slots 10 to 15. The ten padding slots are hidden from it, and the kept count
  // leaves them out too.
  EXPECT_EQ(backboneAt(six.hidden, probeVisibleG), 6.0f);
  EXPECT_EQ(backboneAt(six.hidden, probeKept), 6.0f);

  // The reset has to clear the slot, the padding and the stages' state together; the kept count of
  // the next call would otherwise still include these six.
  backbone->reset();
  EXPECT_EQ(backbone->slot(), 0);
  EXPECT_EQ(backbone->nPad(), 0);
  // Seventy: (0, 16, 10) then (16, 64, 0); positions -10 ... 69.
  const auto seventy = backbone->forward(LFM3AudioFeed::tokens(backboneIds(100, 70)), nullptr);
  // Seventy is 64 + 6. The remainder of 6 is padded to 16 and runs first, then the 64, which ends
  // at slot 80.
  EXPECT_EQ(backbone->slot(), 80);
  EXPECT_EQ(backbone->nPad(), 10);
  // The hidden row belongs to the last call, which starts at slot 16, so its first position is 16
  // - 10 = 6 and its last is 79 - 10 = 69.
  EXPECT_EQ(backboneSlice(seventy.hidden, probeFirstCosG, 64), backboneRopeRow(config, "full", 6, false));
  EXPECT_EQ(backboneSlice(seventy.hidden, probeCosG, 64), backboneRopeRow(config, "full", 69, false));
  EXPECT_EQ(backboneSlice(seventy.hidden, probeSinG, 64), backboneRopeRow(config, "full", 69, true));
  EXPECT_EQ(backboneAt(seventy.hidden, probeWhere), 16.0f);
  EXPECT_EQ(backboneAt(seventy.hidden, probeVisibleG), 70.0f);  // slots 10 ... 79
  EXPECT_EQ(backboneAt(seventy.hidden, probeVisibleS), 70.0f);
  EXPECT_EQ(backboneAt(seventy.hidden, probeKept), 70.0f);  // the reset dropped the six

  // The next call pads nothing and continues at slot 80, position 70, in
  // the decode function of span 512 that shares the prefill's state.
  EXPECT_EQ(backbone->function(1).span(), 512);
  const auto next = backbone->forward(LFM3AudioFeed::tokens({7}), nullptr);
  EXPECT_EQ(backbone->slot(), 81);
  // The padding count stays at 10 after the first call because later positions still depend on it:
  // 80 - 10 = 70. Clearing it here would make the positions jump.
  EXPECT_EQ(backbone->nPad(), 10);
  EXPECT_EQ(backboneSlice(next.hidden, probeCosG, 64), backboneRopeRow(config, "full", 70, false));
  EXPECT_EQ(backboneSlice(next.hidden, probeFirstCosG, 64), backboneRopeRow(config, "full", 70, false));
  EXPECT_EQ(backboneAt(next.hidden, probeWhere), 80.0f);
  EXPECT_EQ(backboneAt(next.hidden, probeVisibleG), 71.0f);
  EXPECT_EQ(backboneAt(next.hidden, probeVisibleS), 71.0f);
  EXPECT_EQ(backboneAt(next.hidden, probeKept), 71.0f);
  // Id 7 has 8.0 as its first value, so the row shown is the new token's and not one left from the
  // prefill.
  EXPECT_EQ(backboneAt(next.hidden, probeX), 8.0f);
}

TEST(LFM3AudioBackbone, WithoutAnExcludedSetTheLastHiddenRowComesBack) {
  auto backbone = makeBackbone(backboneStages());
  // A null excluded set asks for the hidden row in place of a token. The token is then -1, which
  // is no valid id.
  const auto result = backbone->forward(LFM3AudioFeed::tokens({3, 4, 5}), nullptr);
  EXPECT_EQ(result.token, -1);
  ASSERT_EQ(result.hidden.size(), static_cast<std::size_t>(backboneHidden));
  EXPECT_EQ(backboneAt(result.hidden, 0), 6.0f);
  EXPECT_EQ(backboneAt(result.hidden, 5), 0.25f);
  // Padding rows are zero and the state does not count them, so the three tokens give 3 however
  // large the call was.
  EXPECT_EQ(backboneAt(result.hidden, backboneHidden - 1), 3.0f);  // three kept slots
  // An embeddings feed continues the same state.
  const auto more = backbone->forward(LFM3AudioFeed::embeddings(backboneRow({{1, 0.5f}})), nullptr);
  EXPECT_EQ(backboneAt(more.hidden, 1), 0.5f);
  EXPECT_EQ(backboneAt(more.hidden, backboneHidden - 1), 4.0f);
}

TEST(LFM3AudioBackbone, TheSmallestSufficientSpanServesAndBeyondTheLargestTheContextIsFull) {
  auto backbone = makeBackbone(backboneStages());
  // A function fits when slot plus call size is at most its span. At slot 511 one more token needs
  // 512 and still fits; at slot 512 it needs 513, so the 4160 function takes over.
  EXPECT_EQ(backbone->function(1).span(), 512);
  backbone->setSlot(511);
  EXPECT_EQ(backbone->function(1).span(), 512);
  backbone->setSlot(512);
  EXPECT_EQ(backbone->function(1).span(), 4160);
  // setSlot moves the position without running anything, which lets the test reach the end of the
  // context directly.
  backbone->setSlot(4160);
  // The error carries the slots needed and the largest span: 4160 + 1 = 4161 against 4160.
  EXPECT_EQ(lfm3FailureOf([&] { backbone->forward(LFM3AudioFeed::tokens({1}), nullptr); }),
            LFM3AudioError::contextFull(4161, 4160));
  backbone->setSlot(4100);
  // Sixty-four tokens from slot 4100 would end at 4164. The call is refused and the slot stays at
  // 4100.
  EXPECT_EQ(lfm3FailureOf([&] { backbone->forward(LFM3AudioFeed::tokens(backboneIds(0, 64)), nullptr); }),
            LFM3AudioError::contextFull(4164, 4160));
  EXPECT_EQ(backbone->slot(), 4100);
  // A size without functions.
  EXPECT_EQ(lfm3FailureOf([&] { backbone->function(7); }), LFM3AudioError::contextFull(4107, 0));
}

TEST(LFM3AudioBackbone, TheHeadPicksGreedilyWithTiesToTheLowerGroupThenIndex) {
  auto backbone = makeBackbone(backboneStages());
  struct Case {
    std::map<int, float> row;
    std::unordered_set<std::int32_t> excluded;
    std::int32_t token;
  };
  // h[64c + i] is candidate i of group c, id 4096c + i.
  const std::vector<Case> cases{
      {{{64 * 2 + 3, 5.0f}, {9, 5.0f}}, {}, 9},
      {{{64 * 2 + 3, 5.0f}, {9, 5.0f}}, {9}, 4096 * 2 + 3},
      {{{64 + 10, 7.0f}, {64 + 4, 7.0f}, {3, 6.0f}}, {}, 4096 + 4},
      {{{64 * 15 + 63, 2.0f}, {0, -1.0f}}, {4096 * 15 + 63}, 1},
  };
  for (const auto& c : cases) {
    // Every case starts from an empty context, so no slots kept by an earlier case carry over.
    backbone->reset();
    // An empty set is not the same as null: its address still asks for a token, and the hidden row
    // then comes back empty.
    const auto result = backbone->forward(LFM3AudioFeed::embeddings(backboneRow(c.row)), &c.excluded);
    EXPECT_EQ(result.token, c.token);
    EXPECT_TRUE(result.hidden.empty());
    const auto row = backboneRow(c.row);
    // Picking from the row directly must agree with the full pass. The scripted stage changes the
    // row's last value, index 2047, which lies beyond the 16 * 64 = 1024 candidates.
    EXPECT_EQ(backbone->pickToken(row.data(), c.excluded), c.token);
  }
  // This covers every candidate of the sixteen groups, ids 0 to 63, 4096 to 4159 and so on up to
  // 61503, so the head has nothing left to pick.
  std::unordered_set<std::int32_t> everything;
  for (std::int32_t group = 0; group < 16; ++group) {
    for (std::int32_t i = 0; i < 64; ++i) everything.insert(group * 4096 + i);
  }
  EXPECT_EQ(lfm3FailureOf([&] { backbone->forward(LFM3AudioFeed::tokens({2}), &everything); }),
            LFM3AudioError::processingFailed("head returned no candidate"));
}

TEST(LFM3AudioBackbone, PacksThatLackWhatTheBackboneNeedsAreRefused) {
  const fs::path broken = lfm3ModelsDir() / "broken" / "backbone";
  // A head without h is refused by the constructor, before a token is fed.
  EXPECT_EQ(lfm3FailureOf([&] {
              LFM3AudioCoreMLBackbone(backboneConfig(), backboneTable(), backboneStages(),
                                      backboneHead(broken / "LFM3-Head-no-h.mlmodelc"));
            }),
            LFM3AudioError::invalidModel("missing tensor h"));
  // Both tables are required: either one removed on its own gives the same error.
  for (const std::string name : {"full", "sliding"}) {
    auto config = backboneConfig();
    config.rope.erase(name);
    EXPECT_EQ(lfm3FailureOf([&] { makeBackbone(backboneStages(), config); }),
              LFM3AudioError::invalidModel("pack config has no RoPE tables"));
  }
  // One function missing from one stage is enough for a refusal, and the message names the stage
  // and the function.
  auto stages = backboneStages();
  stages.erase("1:prefill_64");
  EXPECT_EQ(lfm3FailureOf([&] { makeBackbone(stages); }),
            LFM3AudioError::modelNotFound("backbone stage 1 function prefill_64"));
  // The decode functions are removed from the config while the stage map still has them, so the
  // refusal comes from what the config lists.
  auto noDecode = backboneConfig();
  for (auto& stage : noDecode.stages) {
    std::erase_if(stage.functions, [](const auto& f) { return f.q == 1; });
  }
  EXPECT_EQ(lfm3FailureOf([&] { makeBackbone(backboneStages(), noDecode); }),
            LFM3AudioError::invalidModel("pack has no decode function"));

  // A head without its top-k outputs can still be constructed; the missing tensor shows when a
  // token is picked. The set passed is empty but not null, so that the head runs.
  for (const std::string output : {"topk_v", "topk_i"}) {
    LFM3AudioCoreMLBackbone backbone(backboneConfig(), backboneTable(), backboneStages(),
                                     backboneHead(broken / ("LFM3-Head-no-" + output + ".mlmodelc")));
    const std::unordered_set<std::int32_t> none;
    EXPECT_EQ(lfm3FailureOf([&] { backbone.forward(LFM3AudioFeed::tokens({1}), &none); }),
              LFM3AudioError::invalidModel("missing tensor " + output));
  }
  auto noH = makeBackbone(backboneStages("LFM3-A-C4160-int8b32", "LFM3-B-no-h", broken));
  EXPECT_EQ(lfm3FailureOf([&] { noH->forward(LFM3AudioFeed::tokens({1}), nullptr); }),
            LFM3AudioError::invalidModel("missing tensor h"));
  // Both stages use the file without x. The failed call leaves the slot at 0, so it does not count
  // as run.
  auto noX = makeBackbone(backboneStages("LFM3-A-no-x", "LFM3-A-no-x", broken, broken));
  EXPECT_EQ(lfm3FailureOf([&] { noX->forward(LFM3AudioFeed::tokens({1}), nullptr); }),
            LFM3AudioError::invalidModel("missing tensor x"));
  EXPECT_EQ(noX->slot(), 0);
}

TEST(LFM3AudioBackbone, AFailingDeferredLoaderLeavesItsFunctionPendingAndIsRetried) {
  auto stages = backboneStages();
  // Declared before the backbone because the loader keeps a reference to it and runs during
  // prepare and forward.
  int calls = 0;
  const fs::path second = backboneCoreML() / "LFM3-B-C4160-int8b32.mlmodelc";
  // insert_or_assign is needed here: the key already exists, and a plain insert would keep the
  // loaded model.
  stages.insert_or_assign("1:prefill_16", LFM3AudioStageModel::deferred([&calls, second] {
                            if (++calls == 1)
                              throw platform::ml::ModelError(platform::ml::ModelError::Code::modelNotFound);
                            return Model::load(second, {.functionName = "prefill_16"});
                          }));
  auto backbone = makeBackbone(stages);
  // Constructing the backbone runs no deferred loader.
  EXPECT_EQ(calls, 0);
  // The loader's own ModelError reaches the caller unchanged and is not turned into an
  // LFM3AudioError.
  EXPECT_THROW(backbone->prepare(16), platform::ml::ModelError);
  EXPECT_EQ(calls, 1);
  // Sixteen tokens from slot 0 make one call of 16.
  const auto result = backbone->forward(LFM3AudioFeed::tokens(backboneIds(0, 16)), nullptr);
  // forward runs the loader again by itself, so a failed prepare need not be repeated first.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(backbone->slot(), 16);
  EXPECT_EQ(backboneAt(result.hidden, backboneHidden - 1), 16.0f);
  // Once loaded, the function is kept: neither the same size again nor 5 runs this loader another
  // time.
  backbone->prepare(16);
  backbone->prepare(5);
  EXPECT_EQ(calls, 2);
}
