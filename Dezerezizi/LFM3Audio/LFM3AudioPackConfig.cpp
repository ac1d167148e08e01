/*
 * Turns the backbone description into JSON and back, checks a pack's file and derives the calls
 * that run the backbone. Each nested struct has a toJson and fromJson pair that must agree on its
 * key names, and the outer pair passes the nested values on to them. load reads the text, decodes
 * it through fromJson and then checks the numbers; fromJson itself checks no range. backboneCalls
 * works from the stages and cacheLen as they stand, so it relies on load for sensible sizes.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioPackConfig.h"

#include <set>
#include <system_error>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "platform/foundation/Files/WholeFile.h"

namespace fs = std::filesystem;
namespace json = platform::json;

namespace dezerezizi {

using Config = LFM3AudioPackConfig;

json::Value Config::Rope::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("theta", theta).field("pairs", pairs).done();
}
Config::Rope Config::Rope::fromJson(const json::Decoder& decoder) {
  // The braces fill the members in the order the header declares them, here and in the other
  // nested fromJson methods, so reordering a struct means reordering its initialiser too.
  return {decoder.required<double>("theta"), decoder.required<std::int64_t>("pairs")};
}

json::Value Config::Embedding::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("file", file).field("shape", shape).done();
}
Config::Embedding Config::Embedding::fromJson(const json::Decoder& decoder) {
  return {decoder.required<std::string>("file"), decoder.required<std::vector<std::int64_t>>("shape")};
}

json::Value Config::Function::toJson(const json::Encoder& encoder) const {
  // An absent span or calls stays absent instead of being written as its default. The defaults
  // depend on cacheLen and the number of stages, which a single function does not know;
  // backboneCalls fills them in.
  return json::ObjectWriter(encoder)
      .field("name", name)
      .field("q", q)
      .optionalField("span", span)
      .field("role", role)
      .optionalField("calls", calls)
      .done();
}
Config::Function Config::Function::fromJson(const json::Decoder& decoder) {
  return {decoder.required<std::string>("name"), decoder.required<std::int64_t>("q"),
          decoder.optional<std::int64_t>("span"), decoder.required<std::string>("role"),
          decoder.optional<std::vector<std::string>>("calls")};
}

json::Value Config::Stage::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("package", package).field("functions", functions).done();
}
Config::Stage Config::Stage::fromJson(const json::Decoder& decoder) {
  return {decoder.required<std::string>("package"), decoder.required<std::vector<Function>>("functions")};
}

json::Value Config::Prefill::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("buckets", buckets).field("pad_first", padFirst).done();
}
Config::Prefill Config::Prefill::fromJson(const json::Decoder& decoder) {
  return {decoder.required<std::vector<std::int64_t>>("buckets"), decoder.required<bool>("pad_first")};
}

json::Value Config::TopK::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("k", k).field("chunks", chunks).field("chunk_size", chunkSize).done();
}
Config::TopK Config::TopK::fromJson(const json::Decoder& decoder) {
  // All three members have the same integer type, so the compiler would not notice two of them
  // being swapped.
  return {decoder.required<std::int64_t>("k"), decoder.required<std::int64_t>("chunks"),
          decoder.required<std::int64_t>("chunk_size")};
}

json::Value Config::Head::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("package", package).done();
}
Config::Head Config::Head::fromJson(const json::Decoder& decoder) { return {decoder.required<std::string>("package")}; }

json::Value Config::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("hidden_size", hiddenSize)
      .field("vocab_size", vocabSize)
      .field("head_dim", headDim)
      .field("cache_len", cacheLen)
      .field("fifo_len", fifoLen)
      .field("sliding_window", slidingWindow)
      .field("rope", rope)
      .field("embedding", embedding)
      .field("stages", stages)
      .field("prefill", prefill)
      .optionalField("topk", topk)
      .field("head", head)
      .done();
}

Config Config::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  Config config;
  config.hiddenSize = decoder.required<std::int64_t>("hidden_size");
  config.vocabSize = decoder.required<std::int64_t>("vocab_size");
  config.headDim = decoder.required<std::int64_t>("head_dim");
  config.cacheLen = decoder.required<std::int64_t>("cache_len");
  config.fifoLen = decoder.required<std::int64_t>("fifo_len");
  config.slidingWindow = decoder.required<std::int64_t>("sliding_window");
  config.rope = decoder.required<std::map<std::string, Rope>>("rope");
  config.embedding = decoder.required<Embedding>("embedding");
  config.stages = decoder.required<std::vector<Stage>>("stages");
  config.prefill = decoder.required<Prefill>("prefill");
  config.topk = decoder.optional<TopK>("topk");
  config.head = decoder.required<Head>("head");
  return config;
}

Config Config::load(const fs::path& file) {
  std::error_code error;
  // With the error_code overload a failing lookup does not throw a filesystem error: it counts as
  // not existing and ends in modelNotFound as well.
  if (!fs::exists(file, error)) throw LFM3AudioError::modelNotFound(file.filename().string());
  const std::string text = platform::files::readWholeFile(file);
  Config config = json::decodeText<Config>(text);
  if (config.hiddenSize != 2048 || !config.rope.count("full") || !config.rope.count("sliding") ||
      config.stages.empty()) {
    throw LFM3AudioError::invalidModel("unexpected backbone pack config");
  }
  // Sizes and counts past what a pack of this backbone has: each would
  // otherwise size an array or a table on the first call.
  const auto bound = [](const std::string& key, std::int64_t value, std::int64_t least, std::int64_t most) {
    // Both limits are inclusive. A cache_len of 0, for example, fails with "pack config cache_len
    // = 0 outside 1...1048576".
    if (value < least || value > most) {
      throw LFM3AudioError::invalidModel("pack config " + key + " = " + std::to_string(value) + " outside " +
                                         std::to_string(least) + "..." + std::to_string(most));
    }
  };
  constexpr std::int64_t maxPositions = std::int64_t{1} << 20;
  bound("vocab_size", config.vocabSize, 1, std::int64_t{1} << 20);
  bound("head_dim", config.headDim, 2, 1024);
  bound("cache_len", config.cacheLen, 1, maxPositions);
  // cache_len has passed its own check by now, so it can serve as the upper limit here and for the
  // window, the buckets, q and span. Moving these lines above it would compare against an
  // unchecked number.
  bound("fifo_len", config.fifoLen, 0, config.cacheLen);
  bound("sliding_window", config.slidingWindow, 0, config.cacheLen);
  // A head_dim of 64 allows at most 32 pairs; the division rounds down, so 65 allows 32 too.
  for (const auto& [name, rope] : config.rope) bound("rope." + name + ".pairs", rope.pairs, 0, config.headDim / 2);
  for (const std::int64_t bucket : config.prefill.buckets) bound("prefill.buckets", bucket, 1, config.cacheLen);
  for (const auto& stage : config.stages) {
    for (const auto& function : stage.functions) {
      bound("stages.functions.q", function.q, 1, config.cacheLen);
      // An absent span needs no check: backboneCalls replaces it with cacheLen, which is already
      // in range.
      if (function.span) bound("stages.functions.span", *function.span, 0, config.cacheLen);
    }
  }
  if (config.topk) {
    bound("topk.chunk_size", config.topk->chunkSize, 1, config.vocabSize);
    bound("topk.chunks", config.topk->chunks, 1, config.vocabSize);
    // k is limited by the size of one chunk, not by the vocabulary, so chunk_size has to be
    // checked first. With a chunk_size of 1024, a k of 1024 passes and 1025 does not.
    bound("topk.k", config.topk->k, 1, config.topk->chunkSize);
  }
  return config;
}

// Only the last stage's functions are walked; the earlier stages contribute through the names in
// each call list. An empty stage list gives an empty result, which also keeps back() from being
// called on an empty vector.
std::vector<Config::BackboneCall> Config::backboneCalls() const {
  std::vector<BackboneCall> result;
  if (stages.empty()) return result;
  std::set<std::string> seen;
  for (const auto& function : stages.back().functions) {
    if (function.role != "decode" && function.role != "prefill") continue;
    std::vector<std::string> calls =
        function.calls ? *function.calls : std::vector<std::string>(stages.size(), function.name);
    // The joined names are the key for duplicates, for example "a|b" for the list {"a", "b"}. q
    // and span are not part of it, so a later function with the same list is dropped even if those
    // differ.
    std::string identity;
    for (std::size_t i = 0; i < calls.size(); ++i) identity += (i ? "|" : "") + calls[i];
    if (!seen.insert(identity).second) continue;
    result.push_back({function.q, function.span.value_or(cacheLen), std::move(calls)});
  }
  return result;
}

}  // namespace dezerezizi
