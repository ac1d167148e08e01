// What the backbone's fixed-size calls need besides their weights, as
// plain computations over arrays: the plan that cuts positions into calls,
// the rotary tables, the two attention masks, the write position and
// one-hot, and the input rows of a feed through the token embedding table.
// Masks hold 0 for a visible key and -30000 for a hidden one; every value
// here is half precision except the write position.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

struct LFM3AudioChunk {
  std::int64_t slotStart = 0;
  std::int64_t q = 0;
  std::int64_t nPad = 0;

  bool operator==(const LFM3AudioChunk&) const = default;

  // Only a plan from slot 0 with padFirst pads, and only its first call
  // (the smallest bucket that holds the remainder); otherwise greedy, with
  // single-position calls below the smallest bucket.
  static std::vector<LFM3AudioChunk> plan(std::int64_t count, std::span<const std::int64_t> buckets, bool padFirst,
                                          std::int64_t start);
};

struct LFM3AudioRope {
  std::int64_t headDim = 0;
  std::vector<float> invFreq;  // headDim / 2; 0 past `pairs` (not rotated)

  LFM3AudioRope(std::int64_t pairs, std::int64_t headDim, double theta);

  // Rows for positions p0 ... p0 + q - 1 (p0 may be negative); each row's
  // two halves repeat each other. Destinations hold q * headDim halves.
  void fill(std::int64_t p0, std::int64_t q, std::span<std::uint16_t> cos, std::span<std::uint16_t> sin) const;
  void fill(std::int64_t p0, std::int64_t q, const platform::ml::MultiArray& cos,
            const platform::ml::MultiArray& sin) const;
};

namespace LFM3AudioMasks {

inline constexpr std::uint16_t visible = 0x0000;
inline constexpr std::uint16_t hidden = 0xF753;  // -30000

// q rows of `columns` keys ("mask_g"): the whole cache up to the row's own
// slot, without the padding of a padded sequence.
void fillGlobal(std::span<std::uint16_t> mask, std::int64_t columns, std::int64_t slotStart, std::int64_t q,
                std::int64_t nPad);
// The array's fourth dimension is the key count.
void fillGlobal(const platform::ml::MultiArray& mask, std::int64_t slotStart, std::int64_t q, std::int64_t nPad);

// q rows of fifoLen + q keys ("mask_s"): the kept window, then the call's
// own positions, within the sliding window.
void fillSliding(std::span<std::uint16_t> mask, std::int64_t slotStart, std::int64_t q, std::int64_t nPad,
                 std::int64_t fifoLen, std::int64_t slidingWindow);
void fillSliding(const platform::ml::MultiArray& mask, std::int64_t slotStart, std::int64_t q, std::int64_t nPad,
                 std::int64_t fifoLen, std::int64_t slidingWindow);

// "write_pos": its first element is the slot.
void fillWritePosition(const platform::ml::MultiArray& writePos, std::int64_t slotStart);
// "onehot": zeros and 1 at the slot, when the slot lies inside.
void fillOneHot(const platform::ml::MultiArray& oneHot, std::int64_t slotStart);

}  // namespace LFM3AudioMasks

// What one forward call consumes.
struct LFM3AudioFeed {
  enum class Kind { tokens, embeddings, tokensWithAudio };
  Kind kind = Kind::tokens;
  std::vector<std::int32_t> ids;
  std::vector<std::uint16_t> rows;  // embeddings, or the audio rows; `hidden` halves each
  std::int32_t placeholder = 0;

  static LFM3AudioFeed tokens(std::vector<std::int32_t> ids);
  static LFM3AudioFeed embeddings(std::vector<std::uint16_t> rows);
  static LFM3AudioFeed tokensWithAudio(std::vector<std::int32_t> ids, std::vector<std::uint16_t> audio,
                                       std::int32_t placeholder);
};

struct LFM3AudioEmbeddingTable {
  std::int64_t vocab = 0;
  std::int64_t hidden = 0;
  // vocab x hidden halves, row-major, kept alive by `owner`.
  std::span<const std::uint16_t> data;
  std::shared_ptr<const void> owner;

  // Rows offset ... offset + count - 1 of the feed into count * hidden
  // halves. Each placeholder takes the next audio row (the cursor runs on
  // over the chunks of one forward call) and is never looked up. Fails
  // with processingFailed; rows written before stay written.
  void fill(std::span<std::uint16_t> destination, const LFM3AudioFeed& feed, std::int64_t offset, std::int64_t count,
            std::int64_t& audioCursor) const;
  void fill(const platform::ml::MultiArray& destination, const LFM3AudioFeed& feed, std::int64_t offset,
            std::int64_t count, std::int64_t& audioCursor) const;
};

}  // namespace dezerezizi
