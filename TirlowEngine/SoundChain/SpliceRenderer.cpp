#include "TirlowEngine/SoundChain/SpliceRenderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "TirlowEngine/SoundChain/Precondition.h"

namespace tirlow {

SpliceRenderer::SpliceRenderer(std::unique_ptr<SpliceTrackReader> reader,
                               std::shared_ptr<const std::vector<SplicePiece>> pieces,
                               std::shared_ptr<const RoomTone> roomTone, std::int64_t blockFrames,
                               std::int64_t startFrame, std::map<std::size_t, RoomToneGain> roomToneGainsDB)
    : reader_(std::move(reader)),
      pieces_(std::move(pieces)),
      roomTone_(std::move(roomTone)),
      roomToneGainsDB_(std::move(roomToneGainsDB)),
      blockFrames_(blockFrames),
      channelCount_(reader_->channelCount()),
      totalFrames_(totalFramesOf(*pieces_)),
      startFrame_(std::clamp<std::int64_t>(startFrame, 0, totalFramesOf(*pieces_))),
      pending_(std::size_t(channelCount_)),
      pendingStart_(startFrame_) {
  precondition(blockFrames > 0, "SpliceRenderer", "a block length above 0");
  const auto& list = *pieces_;
  for (const SplicePiece& piece : list) {
    precondition(piece.windowEnd() >= piece.windowStart(), "SpliceRenderer", "a piece that ends before it starts");
  }

  // Each room-tone piece takes the loop up where the one before it left
  // off, so no two pieces replay the same stretch of it.
  loopOffsets_.assign(list.size(), 0);
  std::int64_t played = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].content.isTrack()) continue;
    loopOffsets_[i] = played;
    played += list[i].windowEnd() - list[i].windowStart();
  }

  pieceIndex_ = list.size();
  cursor_ = startFrame_;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].windowEnd() > startFrame_) {
      pieceIndex_ = i;
      cursor_ = std::max(list[i].windowStart(), startFrame_);
      break;
    }
  }

  laterReads_.assign(list.size(), std::nullopt);
  std::optional<std::int64_t> earliest;
  for (std::size_t i = list.size(); i-- > 0;) {
    laterReads_[i] = earliest;
    const SplicePiece& piece = list[i];
    if (piece.content.isTrack()) {
      const std::int64_t firstRead =
          piece.content.sourceFrame + (std::max(piece.windowStart(), startFrame_) - piece.outputStart);
      earliest = earliest ? std::min(*earliest, firstRead) : firstRead;
    }
  }

  if (pieceIndex_ < list.size()) beginCurrentPiece();
}

void SpliceRenderer::beginCurrentPiece() { reader_->beginPiece(laterReads_[pieceIndex_]); }

std::optional<AudioBlock> SpliceRenderer::next(const std::stop_token& token) {
  const auto& pieces = *pieces_;
  for (;;) {
    const bool done = pieceIndex_ >= pieces.size();
    // Samples before the safe end are final: no later piece adds to them.
    const std::int64_t safeEnd = done ? totalFrames_ : std::min(pieces[pieceIndex_].fadeOutStart(), cursor_);
    if (safeEnd - pendingStart_ >= blockFrames_ || done) {
      const std::int64_t d = std::min({safeEnd - pendingStart_, blockFrames_, pendingFrames()});
      if (d <= 0) return std::nullopt;
      AudioBlock block;
      block.start = pendingStart_;
      block.channels.resize(std::size_t(channelCount_));
      for (std::size_t c = 0; c < pending_.size(); ++c) {
        const auto from = pending_[c].begin() + pendingUsed_;
        block.channels[c].assign(from, from + d);
      }
      pendingUsed_ += d;
      pendingStart_ += d;
      // Drop what was handed out once it outweighs what is left.
      if (pendingUsed_ >= pendingFrames()) {
        for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + pendingUsed_);
        pendingUsed_ = 0;
      }
      return block;
    }
    step(token);
  }
}

void SpliceRenderer::step(const std::stop_token& token) {
  const auto& pieces = *pieces_;
  const SplicePiece& p = pieces[pieceIndex_];
  const std::int64_t windowStart = p.windowStart();
  const std::int64_t windowEnd = p.windowEnd();
  const std::int64_t fadeOutStart = p.fadeOutStart();
  const std::int64_t n = std::min(windowEnd - cursor_, blockFrames_);

  std::vector<std::vector<float>> samples;
  if (p.content.isTrack()) {
    samples = reader_->read(p.content.sourceFrame + (cursor_ - p.outputStart), n, token);
  } else {
    const std::int64_t offset = cursor_ - windowStart;
    samples.assign(std::size_t(channelCount_), std::vector<float>(std::size_t(n), 0.0f));
    if (roomTone_ && roomTone_->hasLoop()) {
      const auto loop = roomTone_->samples(loopOffsets_[pieceIndex_] + offset, n);
      for (std::size_t c = 0; c < samples.size(); ++c) samples[c] = loop[std::min(c, loop.size() - 1)];
    }
    const auto gain = roomToneGainsDB_.find(pieceIndex_);
    if (gain != roomToneGainsDB_.end() && (gain->second.start != 0 || gain->second.end != 0)) {
      const double a = gain->second.start;
      const double b = gain->second.end;
      const double span = double(std::max<std::int64_t>(windowEnd - windowStart - 1, 1));
      std::vector<float> ramp(static_cast<std::size_t>(n));
      for (std::int64_t i = 0; i < n; ++i) {
        const double position = std::min(1.0, double(offset + i) / span);
        ramp[std::size_t(i)] = float(std::pow(10.0, (a + (b - a) * position) / 20));
      }
      for (auto& channel : samples) {
        for (std::int64_t i = 0; i < n; ++i) channel[std::size_t(i)] *= ramp[std::size_t(i)];
      }
    }
  }
  precondition(std::int64_t(samples.size()) == channelCount_, "SpliceRenderer", "the reader's channel count");

  // Cover the step's frames with pending samples.
  const std::int64_t offset = pendingUsed_ + (cursor_ - pendingStart_);
  const std::size_t needed = std::size_t(offset + n);
  for (auto& channel : pending_) {
    if (channel.size() < needed) channel.resize(needed, 0.0f);
  }

  // Per-frame gains of the fades; frames outside both fades weigh 1.
  const auto gainOf = [&](std::int64_t frame) -> double {
    if (frame - windowStart < p.fadeIn) {
      const double u = (double(frame - windowStart) + 0.5) / double(p.fadeIn);
      return p.linearIn ? u : std::sin(u * std::numbers::pi / 2);
    }
    if (frame < fadeOutStart) return 1;
    const double u = (double(frame - fadeOutStart) + 0.5) / double(p.fadeOut);
    return p.linearOut ? 1 - u : std::cos(u * std::numbers::pi / 2);
  };
  const std::int64_t plainFrom = std::clamp(windowStart + p.fadeIn, cursor_, cursor_ + n);
  const std::int64_t plainTo = std::clamp(fadeOutStart, plainFrom, cursor_ + n);

  gains_.resize(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t frame = cursor_ + i;
    gains_[std::size_t(i)] = (frame >= plainFrom && frame < plainTo) ? 1.0f : float(gainOf(frame));
  }
  for (std::size_t c = 0; c < pending_.size(); ++c) {
    float* to = pending_[c].data() + offset;
    const float* from = samples[c].data();
    const std::int64_t a = plainFrom - cursor_;
    const std::int64_t b = plainTo - cursor_;
    for (std::int64_t i = 0; i < a; ++i) to[i] += gains_[std::size_t(i)] * from[i];
    for (std::int64_t i = a; i < b; ++i) to[i] += from[i];
    for (std::int64_t i = b; i < n; ++i) to[i] += gains_[std::size_t(i)] * from[i];
  }

  peakHeldFrames_ = std::max(peakHeldFrames_, pendingFrames());
  cursor_ += n;
  if (cursor_ >= windowEnd) {
    ++pieceIndex_;
    if (pieceIndex_ < pieces.size()) {
      cursor_ = std::max(pieces[pieceIndex_].windowStart(), startFrame_);
      beginCurrentPiece();
    }
  }
}

}  // namespace tirlow
