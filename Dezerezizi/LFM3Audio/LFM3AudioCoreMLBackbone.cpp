/*
 * Runs a feed through a chain of stage models in fixed-size calls, then returns the last hidden
 * row or picks a token from it. forward plans the chunks, runChunk fills the shared input arrays
 * and runs the stages in order, handing each stage's "h" to the next as "x", and pickTokenLocked
 * gives the last row to the head. states_, slot_ and nPad_ together describe the context so far
 * and have to stay in step. Public entry points take mutex_, which is not recursive, so code that
 * already holds it must call the Locked variants.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLBackbone.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "platform/onnxrt/Core/DataType.h"

using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::State;

namespace dezerezizi {

namespace {

// Null means the function has no such input, which lets runChunk skip filling it. The pointer
// leads into the map and lasts only as long as the entry.
const MultiArray* lfm3Find(const LFM3AudioInputs::Arrays& arrays, std::string_view name) {
  const auto found = arrays.find(name);
  return found == arrays.end() ? nullptr : &found->second;
}

}  // namespace

LFM3AudioCoreMLBackbone::Function::Function(std::int64_t q, std::int64_t span,
                                            std::vector<LFM3AudioStageModel> stageModels)
    : q_(q), span_(span) {
  // A single deferred stage postpones the whole function, open stages included, because
  // materialize builds all stages together.
  const bool deferred = std::any_of(stageModels.begin(), stageModels.end(), [](const LFM3AudioStageModel& m) {
    return std::holds_alternative<LFM3AudioStageModel::Loader>(m.model);
  });
  pending_ = std::move(stageModels);
  if (!deferred) materialize();
}

// Everything is built in locals and stored at the end, so an exception from a loader leaves
// stages_ and pending_ as they were. Once pending_ is cleared, further calls return at once.
void LFM3AudioCoreMLBackbone::Function::materialize() {
  if (!pending_) return;
  std::vector<Model> models;
  models.reserve(pending_->size());
  for (const auto& stageModel : *pending_) {
    if (const Model* model = std::get_if<Model>(&stageModel.model)) {
      models.push_back(*model);
    } else {
      models.push_back(std::get<LFM3AudioStageModel::Loader>(stageModel.model)());
    }
  }
  // emplace keeps the first array made for a name, so stages with an input of the same name are
  // given the same entry and runChunk fills it once. Same-named inputs therefore need matching
  // shapes in all stages.
  LFM3AudioInputs::Arrays shared;
  for (const Model& model : models) {
    for (auto& [name, array] : LFM3AudioArrays::zeroInputs(model.modelDescription())) shared.emplace(name, array);
  }
  std::vector<Stage> stages;
  stages.reserve(models.size());
  for (const Model& model : models) {
    LFM3AudioInputs::Arrays own;
    for (const auto& [name, description] : model.modelDescription().inputDescriptionsByName) {
      if (const MultiArray* array = lfm3Find(shared, name)) own.emplace(name, *array);
    }
    // The arrays bound as backings are also kept by name in the stage, which is where runChunk
    // looks up "h" after a prediction.
    auto outputs = LFM3AudioArrays::zeroOutputBackings(model.modelDescription());
    platform::ml::PredictionOptions options;
    for (const auto& [name, array] : outputs) options.outputBackings.emplace(name, array);
    stages.push_back({model, LFM3AudioInputs(own), std::move(options), std::move(outputs)});
  }
  shared_ = std::move(shared);
  stages_ = std::move(stages);
  pending_.reset();
}

LFM3AudioCoreMLBackbone::LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding,
                                                 const std::map<std::string, LFM3AudioStageModel>& stageModels,
                                                 Model head)
    : head_(std::move(head)) {
  const auto full = config.rope.find("full");
  const auto sliding = config.rope.find("sliding");
  if (full == config.rope.end() || sliding == config.rope.end()) {
    throw LFM3AudioError::invalidModel("pack config has no RoPE tables");
  }
  // full and sliding are iterators into the parameter config, so both tables must be built before
  // config is moved away below.
  ropeFull_.emplace(full->second.pairs, config.headDim, full->second.theta);
  ropeSliding_.emplace(sliding->second.pairs, config.headDim, sliding->second.theta);
  config_ = std::move(config);
  embedding_ = std::move(embedding);

  // Each planned call becomes one Function filed under its q, with its models in stage order. A
  // missing stage fails here, not at the first call that needs it.
  for (const auto& call : config_.backboneCalls()) {
    std::vector<LFM3AudioStageModel> models;
    for (std::size_t j = 0; j < call.calls.size(); ++j) {
      const auto found = stageModels.find(std::to_string(j) + ":" + call.calls[j]);
      if (found == stageModels.end()) {
        throw LFM3AudioError::modelNotFound("backbone stage " + std::to_string(j) + " function " + call.calls[j]);
      }
      models.push_back(found->second);
    }
    functions_[call.q].emplace_back(call.q, call.span, std::move(models));
  }
  if (!functions_.count(1)) throw LFM3AudioError::invalidModel("pack has no decode function");
  // Ascending spans let functionLocked take the first fit as the smallest one, and make front()
  // the function that makeStatesLocked uses.
  for (auto& [q, list] : functions_) {
    std::stable_sort(list.begin(), list.end(), [](const Function& a, const Function& b) { return a.span_ < b.span_; });
  }
  buckets_ = config_.prefill.buckets;
  // unique removes only neighbouring duplicates, so the sort has to come first. The buckets go to
  // the chunk planner from largest to smallest.
  std::sort(buckets_.begin(), buckets_.end(), std::greater<>());
  buckets_.erase(std::unique(buckets_.begin(), buckets_.end()), buckets_.end());

  auto headArrays = LFM3AudioArrays::zeroInputs(head_.modelDescription());
  const auto hidden = headArrays.find("h");
  if (hidden == headArrays.end()) throw LFM3AudioError::invalidModel("missing tensor h");
  // The copy into it must stay inside the array.
  if (hidden->second.dataType() != MultiArrayDataType::float16 || hidden->second.count() != config_.hiddenSize) {
    throw LFM3AudioError::invalidModel("head input h holds " + std::to_string(hidden->second.count()) +
                                       " values, expected " + std::to_string(config_.hiddenSize));
  }
  headHidden_ = hidden->second;
  // This replacement has to precede the building of headInputs_. The class does not write to the
  // array afterwards.
  if (headArrays.count("rp")) {
    headArrays.insert_or_assign("rp", LFM3AudioArrays::makeFloat16Array({1, 1, config_.vocabSize}, 0.0f));
  }
  headInputs_.emplace(headArrays);
  headOutputs_ = LFM3AudioArrays::zeroOutputBackings(head_.modelDescription());
  for (const auto& [name, array] : headOutputs_) headOptions_.outputBackings.emplace(name, array);
  // Making the states materialises the smallest-span decode function even if its loaders are
  // deferred, so construction can fail with a loader's error. It relies on functions_ being sorted
  // already.
  states_ = makeStatesLocked();
}

// Builds the functions of every span for this size, so that a later forward need not open models.
// An unknown size is ignored.
void LFM3AudioCoreMLBackbone::prepare(std::int64_t callSize) {
  std::lock_guard lock(mutex_);
  const auto found = functions_.find(callSize);
  if (found == functions_.end()) return;
  for (auto& fn : found->second) fn.materialize();
}

// The new states are made first: if that throws, the old states, slot_ and nPad_ are all still in
// place and agree with each other.
void LFM3AudioCoreMLBackbone::reset() {
  std::lock_guard lock(mutex_);
  states_ = makeStatesLocked();
  slot_ = 0;
  nPad_ = 0;
}

std::vector<State> LFM3AudioCoreMLBackbone::makeStates() {
  std::lock_guard lock(mutex_);
  return makeStatesLocked();
}

std::vector<State> LFM3AudioCoreMLBackbone::makeStatesLocked() {
  const auto found = functions_.find(1);
  if (found == functions_.end() || found->second.empty()) throw LFM3AudioError::invalidModel("no decode function");
  Function& decode = found->second.front();
  decode.materialize();
  std::vector<State> states;
  states.reserve(decode.stages_.size());
  for (const Stage& stage : decode.stages_) states.push_back(stage.model.makeState());
  return states;
}

// The reference outlives the lock. It stays valid because functions_ is not changed after
// construction, but a later forward may rewrite the arrays behind it.
const LFM3AudioCoreMLBackbone::Function& LFM3AudioCoreMLBackbone::function(std::int64_t callSize) {
  std::lock_guard lock(mutex_);
  return functionLocked(callSize);
}

// Picks the smallest span that holds the slots in use plus this call. With slot_ at 500 and a call
// of 25, 525 slots are needed, so a span of 512 is passed over and one of 1024 is taken. The
// caller must hold mutex_.
LFM3AudioCoreMLBackbone::Function& LFM3AudioCoreMLBackbone::functionLocked(std::int64_t callSize) {
  const std::int64_t needed = slot_ + callSize;
  const auto found = functions_.find(callSize);
  if (found != functions_.end()) {
    for (Function& fn : found->second) {
      if (fn.span_ >= needed) {
        fn.materialize();
        return fn;
      }
    }
  }
  const std::int64_t available = found == functions_.end() || found->second.empty() ? 0 : found->second.back().span_;
  throw LFM3AudioError::contextFull(needed, available);
}

// With an exclusion set the result is a token and no hidden row; with null it is the last hidden
// row and token -1. If a later chunk throws, the chunks before it stay counted in slot_.
LFM3AudioForwardResult LFM3AudioCoreMLBackbone::forward(const LFM3AudioFeed& feed,
                                                        const std::unordered_set<std::int32_t>* excluding) {
  std::lock_guard lock(mutex_);
  const std::int64_t hidden = config_.hiddenSize;
  const std::int64_t count = feed.kind == LFM3AudioFeed::Kind::embeddings
                                 ? (hidden > 0 ? static_cast<std::int64_t>(feed.rows.size()) / hidden : 0)
                                 : static_cast<std::int64_t>(feed.ids.size());
  if (count <= 0) throw LFM3AudioError::processingFailed("empty feed");
  const auto chunks = LFM3AudioChunk::plan(count, buckets_, config_.prefill.padFirst && slot_ == 0, slot_);
  if (chunks.empty()) throw LFM3AudioError::processingFailed("no backbone call");
  std::int64_t audioCursor = 0, offset = 0;
  const MultiArray* last = nullptr;
  for (const auto& chunk : chunks) {
    // q includes the padding, so a chunk of 32 with 5 padding rows takes 27 rows from the feed.
    // offset advances by that number, while audioCursor is carried from chunk to chunk by
    // reference.
    const std::int64_t real = chunk.q - chunk.nPad;
    last = &runChunk(chunk, feed, offset, real, audioCursor);
    offset += real;
  }
  // Padding sits in front of the real rows, so the last row of the last chunk is always a real
  // one.
  const std::int64_t row = chunks.back().q - 1;
  const std::uint16_t* values = LFM3AudioArrays::halves(*last, (row + 1) * hidden, "h") + row * hidden;
  if (excluding) return {pickTokenLocked(values, *excluding), {}};
  return {-1, std::vector<std::uint16_t>(values, values + hidden)};
}

const MultiArray& LFM3AudioCoreMLBackbone::runChunk(const LFM3AudioChunk& chunk, const LFM3AudioFeed& feed,
                                                    std::int64_t offset, std::int64_t count,
                                                    std::int64_t& audioCursor) {
  Function& fn = functionLocked(chunk.q);
  const auto& inputs = fn.shared_;
  // nPad_ is stored for the chunks that follow too: they have no padding of their own but still
  // need it for positions and masks.
  if (chunk.nPad > 0) {
    if (chunk.slotStart != 0) throw LFM3AudioError::processingFailed("padding after slot 0");
    nPad_ = chunk.nPad;
  }
  const std::int64_t hidden = config_.hiddenSize;
  const MultiArray& x = LFM3AudioArrays::require(inputs, "x");
  std::uint16_t* rows = LFM3AudioArrays::halves(x, chunk.q * hidden, "x");
  // The array is reused between calls, so the padding rows must be cleared of earlier values.
  std::fill_n(rows, chunk.nPad * hidden, std::uint16_t{0});
  embedding_.fill(std::span<std::uint16_t>(rows + chunk.nPad * hidden, static_cast<std::size_t>(count * hidden)), feed,
                  offset, count, audioCursor);

  // Positions count real rows only. With 5 padding rows the first chunk starts at -5, which puts
  // its first real row at 0, and a next chunk at slot 32 starts at 27.
  const std::int64_t p0 = chunk.slotStart - nPad_;
  const MultiArray *cosG = lfm3Find(inputs, "cos_g"), *sinG = lfm3Find(inputs, "sin_g");
  if (cosG && sinG) ropeFull_->fill(p0, chunk.q, *cosG, *sinG);
  const MultiArray *cosS = lfm3Find(inputs, "cos_s"), *sinS = lfm3Find(inputs, "sin_s");
  if (cosS && sinS) ropeSliding_->fill(p0, chunk.q, *cosS, *sinS);
  if (const MultiArray* mask = lfm3Find(inputs, "mask_g")) {
    LFM3AudioMasks::fillGlobal(*mask, chunk.slotStart, chunk.q, nPad_);
  }
  if (const MultiArray* mask = lfm3Find(inputs, "mask_s")) {
    LFM3AudioMasks::fillSliding(*mask, chunk.slotStart, chunk.q, nPad_, config_.fifoLen, config_.slidingWindow);
  }
  if (const MultiArray* writePos = lfm3Find(inputs, "write_pos")) {
    LFM3AudioMasks::fillWritePosition(*writePos, chunk.slotStart);
  }
  if (const MultiArray* oneHot = lfm3Find(inputs, "onehot")) LFM3AudioMasks::fillOneHot(*oneHot, chunk.slotStart);

  if (fn.stages_.empty()) throw LFM3AudioError::invalidModel("function has no stages");
  // states_ is sized by the decode function or replaced through setStates, so its length must be
  // checked before it is indexed by stage.
  if (states_.size() < fn.stages_.size()) throw LFM3AudioError::invalidModel("no decode function");
  for (std::size_t i = 0; i < fn.stages_.size(); ++i) {
    Stage& stage = fn.stages_[i];
    // Only stage 0 reads the "x" filled above; each later stage gets the output of the stage
    // before it, so the order of this loop matters.
    if (i > 0) stage.inputs.set(LFM3AudioArrays::require(fn.stages_[i - 1].outputs, "h"), "x");
    stage.model.prediction(stage.inputs, states_[i], stage.options);
  }
  // slot_ moves only after every stage has run, and by the full q, because padding occupies slots
  // as well.
  slot_ = chunk.slotStart + chunk.q;
  return LFM3AudioArrays::require(fn.stages_.back().outputs, "h");
}

std::int32_t LFM3AudioCoreMLBackbone::pickToken(const std::uint16_t* hidden,
                                                const std::unordered_set<std::int32_t>& excluding) {
  std::lock_guard lock(mutex_);
  return pickTokenLocked(hidden, excluding);
}

// Takes the best candidate that is not excluded from the head's "topk_v" scores and "topk_i"
// indices. Indices count within a group, so with a stride of 1000, index 7 in group 2 is id 2007.
// The caller must hold mutex_.
std::int32_t LFM3AudioCoreMLBackbone::pickTokenLocked(const std::uint16_t* hidden,
                                                      const std::unordered_set<std::int32_t>& excluding) {
  std::uint16_t* into = LFM3AudioArrays::halves(*headHidden_, config_.hiddenSize, "h");
  // The caller may already have written into the head's own array; memcpy must not be given
  // overlapping ranges.
  if (hidden != into) std::memcpy(into, hidden, static_cast<std::size_t>(config_.hiddenSize) * sizeof(std::uint16_t));
  head_.prediction(*headInputs_, headOptions_);
  const MultiArray& values = LFM3AudioArrays::require(headOutputs_, "topk_v");
  const MultiArray& indices = LFM3AudioArrays::require(headOutputs_, "topk_i");
  const std::int64_t groups = values.rank() == 3 ? values.shape()[1] : 1;
  const std::int64_t total = std::min(values.count(), indices.count());
  const std::int64_t k = groups > 0 ? values.count() / groups : 0;
  const std::int64_t stride = config_.topk ? config_.topk->chunkSize : config_.vocabSize;
  float best = -std::numeric_limits<float>::infinity();
  std::int64_t bestId = -1;
  for (std::int64_t c = 0; c < groups; ++c) {
    for (std::int64_t j = 0; j < k && c * k + j < total; ++j) {
      const auto score = static_cast<float>(values.value(c * k + j));
      const std::int64_t id = c * stride + static_cast<std::int64_t>(indices.value(c * k + j));
      // The strict comparison keeps the earlier of two equal scores and never accepts NaN. If all
      // candidates are excluded, bestId stays -1 and the call throws below.
      if (score > best && !excluding.count(static_cast<std::int32_t>(id))) {
        best = score;
        bestId = id;
      }
    }
  }
  if (bestId < 0) throw LFM3AudioError::processingFailed("head returned no candidate");
  return static_cast<std::int32_t>(bestId);
}

// To save or restore a context, states, slot and nPad must be taken or set together. Each accessor
// locks separately, so no forward may run between them.
std::vector<State> LFM3AudioCoreMLBackbone::states() const {
  std::lock_guard lock(mutex_);
  return states_;
}
void LFM3AudioCoreMLBackbone::setStates(std::vector<State> states) {
  std::lock_guard lock(mutex_);
  states_ = std::move(states);
}
std::int64_t LFM3AudioCoreMLBackbone::slot() const {
  std::lock_guard lock(mutex_);
  return slot_;
}
void LFM3AudioCoreMLBackbone::setSlot(std::int64_t slot) {
  std::lock_guard lock(mutex_);
  slot_ = slot;
}
std::int64_t LFM3AudioCoreMLBackbone::nPad() const {
  std::lock_guard lock(mutex_);
  return nPad_;
}
void LFM3AudioCoreMLBackbone::setNPad(std::int64_t nPad) {
  std::lock_guard lock(mutex_);
  nPad_ = nPad;
}

}  // namespace dezerezizi
