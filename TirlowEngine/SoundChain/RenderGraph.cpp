#include "TirlowEngine/SoundChain/RenderGraph.h"

#include <algorithm>
#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/SoundChain/CleanedTrackReader.h"
#include "TirlowEngine/SoundChain/Denoiser.h"
#include "TirlowEngine/SoundChain/FileTrackReader.h"
#include "TirlowEngine/SoundChain/Leveller.h"
#include "TirlowEngine/SoundChain/NoiseReducer.h"
#include "TirlowEngine/SoundChain/Precondition.h"

namespace tirlow {

std::optional<AudioBlock> RenderProducer::end() {
  finished_ = true;
  renderers_.reset();
  return std::nullopt;
}

std::optional<AudioBlock> RenderProducer::next(const std::stop_token& token) {
  std::lock_guard guard(lock_);
  if (finished_) return std::nullopt;
  if (token.stop_requested()) return end();
  // After the consumer is cancelled the stream ends quietly, whatever a
  // reader reported on the way out.
  try {
    if (!renderers_) renderers_ = make_();
    std::vector<AudioBlock> blocks;
    blocks.reserve(renderers_->size());
    for (auto& renderer : *renderers_) {
      auto block = renderer->next(token);
      if (!block) return end();
      blocks.push_back(std::move(*block));
    }
    if (blocks.empty()) return end();
    return combine(std::move(blocks), mixdown_, channels_);
  } catch (...) {
    end();
    if (token.stop_requested()) return std::nullopt;
    throw;
  }
}

AudioBlock RenderProducer::combine(std::vector<AudioBlock> blocks, bool mixdown, std::int64_t channels) {
  precondition(!blocks.empty(), "RenderProducer::combine", "at least one block");
  const std::int64_t start = blocks.front().start;
  const std::int64_t frames = blocks.front().frames();
  for (const AudioBlock& block : blocks) {
    precondition(block.start == start && block.frames() == frames, "RenderProducer::combine",
                 "blocks of one start and length");
  }
  if (blocks.size() == 1 && (!mixdown || std::int64_t(blocks.front().channels.size()) == channels)) {
    return std::move(blocks.front());
  }
  AudioBlock out;
  out.start = start;
  if (!mixdown) {
    for (AudioBlock& block : blocks) {
      for (auto& channel : block.channels) out.channels.push_back(std::move(channel));
    }
    return out;
  }
  out.channels.assign(std::size_t(channels), std::vector<float>(std::size_t(frames), 0.0f));
  for (const AudioBlock& block : blocks) {
    if (block.channels.empty()) continue;
    for (std::size_t k = 0; k < out.channels.size(); ++k) {
      const auto& from = block.channels[std::min(k, block.channels.size() - 1)];
      auto& to = out.channels[k];
      for (std::size_t i = 0; i < to.size(); ++i) to[i] += from[i];
    }
  }
  return out;
}

RenderSettings RenderGraph::usableSettings(RenderSettings settings) {
  if (std::isnan(settings.noiseStrength)) {
    settings.noiseStrength = RenderSettings().noiseStrength;
  } else {
    settings.noiseStrength = std::clamp(settings.noiseStrength, 0.0, 1.0);
  }
  return settings;
}

std::filesystem::path RenderGraph::noiseModelLocation(const std::filesystem::path& models) {
  std::error_code error;
  if (std::filesystem::is_directory(models, error)) return models / noiseModelFileName;
  return models;
}

std::shared_ptr<const RenderGraph> RenderGraph::make(Tracks tracks, EditPlan plan, const Analysis& analysis,
                                                     RenderSettings settings, RenderMode mode,
                                                     const std::filesystem::path& models,
                                                     std::optional<LevelPlan> levels, double sampleRate,
                                                     std::optional<RoomTones> roomTones, std::stop_token token) {
  precondition(!tracks.empty(), "RenderGraph", "at least one track");
  precondition(!roomTones || roomTones->size() == tracks.size(), "RenderGraph", "one room tone entry per track");
  precondition(std::isfinite(sampleRate) && sampleRate > 0, "RenderGraph", "a finite sample rate above 0");

  std::shared_ptr<RenderGraph> graph(new RenderGraph());
  RenderGraph& g = *graph;
  g.tracks_ = std::move(tracks);
  g.plan_ = std::move(plan);
  g.settings_ = settings;
  g.mode_ = mode;
  g.sampleRate_ = sampleRate;
  g.music_ = analysis.music;

  std::int64_t channel = 0;
  for (const auto& track : g.tracks_) {
    const std::int64_t count = track->info().channels;
    g.trackChannels_.push_back({channel, channel + count});
    channel += count;
    g.mixdownChannelCount_ = std::max(g.mixdownChannelCount_, count);
  }

  const Splicer splicer(sampleRate, crossfadeMilliseconds, zeroCrossMilliseconds);
  std::size_t reference = 0;
  std::int64_t longest = -1;
  for (std::size_t i = 0; i < g.tracks_.size(); ++i) {
    const AudioInfo& info = g.tracks_[i]->info();
    const std::int64_t frames = std::llround(sampleRate * double(info.frames) / info.sampleRate);
    if (frames > longest) {
      longest = frames;
      reference = i;
    }
  }
  g.cutPoints_ = splicer.cutPoints(g.plan_, g.tracks_[reference], token);
  g.pieces_ = std::make_shared<const std::vector<SplicePiece>>(splicer.pieces(g.plan_, g.cutPoints_));
  g.totalFrames_ = SpliceRenderer::totalFramesOf(*g.pieces_);

  const bool cleaned = mode == RenderMode::cleaned;
  if (cleaned && settings.noiseReduction) {
    const auto archive = noiseModelLocation(models);
    const double strength = settings.noiseStrength;
    if (!std::isfinite(strength) || !(strength >= 0 && strength <= 1)) {
      throw NoiseReducerError::invalidStrength(strength);
    }
    Denoiser::verifyArchive(archive);
    g.noiseModel_ = archive;
  }

  const bool levelled = cleaned && settings.evenVoices;
  if (levelled && levels) {
    g.levelPlan_ = std::make_shared<const LevelPlan>(std::move(*levels));
  } else if (levelled) {
    // The same plan as Leveller::plan, read with this build's cancellation.
    std::vector<std::vector<float>> energies;
    energies.reserve(g.tracks_.size());
    for (const auto& track : g.tracks_) energies.push_back(Leveller::measure(track->readMono16k(token)));
    g.levelPlan_ = std::make_shared<const LevelPlan>(
        Leveller::makePlan(energies, analysis.transcript.words, analysis.transcript.turns, analysis.music));
  } else {
    g.levelPlan_ = std::shared_ptr<const LevelPlan>(std::shared_ptr<const LevelPlan>(), &LevelPlan::none());
  }

  const bool needsRoomTone =
      settings.roomTone && std::any_of(g.pieces_->begin(), g.pieces_->end(),
                                       [](const SplicePiece& piece) { return !piece.content.isTrack(); });
  g.roomTones_.assign(g.tracks_.size(), nullptr);
  g.roomToneGains_.assign(g.tracks_.size(), {});
  if (needsRoomTone) {
    const std::vector<TimeRange> busy = roomTones ? std::vector<TimeRange>() : RoomTone::busyRanges(analysis);
    for (std::size_t i = 0; i < g.tracks_.size(); ++i) {
      std::optional<RoomTone> tone;
      if (roomTones) {
        tone = (*roomTones)[i];
      } else {
        tone = RoomTone::survey(g.tracks_[i], sampleRate, token, busy);
      }
      if (!tone) continue;
      if (tone->sampleRate != sampleRate) throw SpliceError::roomToneRate(tone->sampleRate);
      if (g.noiseModel_) {
        tone = RoomTone::cleaned(*tone, g.tracks_[i], *g.noiseModel_, g.music_, settings.noiseStrength, sampleRate,
                                 token);
      }
      g.roomTones_[i] = std::make_shared<const RoomTone>(std::move(*tone));
    }
    if (levelled) {
      for (std::size_t i = 0; i < g.tracks_.size(); ++i) {
        g.roomToneGains_[i] = RoomTone::gains(*g.pieces_, *g.levelPlan_, std::int64_t(i), sampleRate);
      }
    }
  }
  return graph;
}

std::vector<std::optional<RoomTone>> RenderGraph::roomTones() const {
  std::vector<std::optional<RoomTone>> out;
  out.reserve(roomTones_.size());
  for (const auto& tone : roomTones_) out.push_back(tone ? std::optional<RoomTone>(*tone) : std::nullopt);
  return out;
}

std::vector<std::unique_ptr<SpliceRenderer>> RenderGraph::makeRenderers(std::int64_t startFrame,
                                                                        std::int64_t frames) const {
  const bool levelled = mode_ == RenderMode::cleaned && settings_.evenVoices;
  std::vector<std::unique_ptr<SpliceRenderer>> renderers;
  renderers.reserve(tracks_.size());
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    std::optional<LevelChoice> level;
    if (levelled) level = LevelChoice{levelPlan_, std::int64_t(i)};
    std::unique_ptr<SpliceTrackReader> reader;
    if (noiseModel_) {
      auto reducer = std::make_unique<NoiseReducer>(*noiseModel_, music_, settings_.noiseStrength, sampleRate_);
      reader = std::make_unique<CleanedTrackReader>(tracks_[i], sampleRate_, std::move(reducer), frames,
                                                    std::move(level), startFrame == 0);
    } else {
      reader = std::make_unique<FileTrackReader>(tracks_[i], sampleRate_, frames, std::move(level));
    }
    renderers.push_back(std::make_unique<SpliceRenderer>(std::move(reader), pieces_, roomTones_[i], frames,
                                                         startFrame, roomToneGains_[i]));
  }
  return renderers;
}

std::int64_t RenderGraph::startFrameOf(double seconds) const {
  if (!std::isfinite(seconds)) return 0;
  const double frame = std::round(seconds * sampleRate_);
  if (!(frame > 0)) return 0;
  if (frame >= double(totalFrames_)) return totalFrames_;
  return std::int64_t(frame);
}

RenderStream RenderGraph::blocks(double startSeconds, std::int64_t frames, bool mixdown) const {
  return blocksFromFrame(startFrameOf(startSeconds), frames, mixdown);
}

std::unique_ptr<RenderBlockStream> RenderGraph::render(std::int64_t startFrame, std::int64_t blockFrames,
                                                     bool mixdown) const {
  return std::make_unique<RenderStream>(blocksFromFrame(startFrame, blockFrames, mixdown));
}

RenderStream RenderGraph::blocksFromFrame(std::int64_t startFrame, std::int64_t frames, bool mixdown) const {
  precondition(frames > 0, "RenderGraph::blocks", "a block length above 0");
  const std::int64_t start = std::clamp<std::int64_t>(startFrame, 0, totalFrames_);
  auto make = [graph = shared_from_this(), start, frames] { return graph->makeRenderers(start, frames); };
  return RenderStream(std::make_unique<RenderProducer>(std::move(make), mixdown, mixdownChannelCount_));
}

}  // namespace tirlow
