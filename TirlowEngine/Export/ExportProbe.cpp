// The export job's probes of an MP3 output: the loudness search needs the
// decoded loudness and true peak of a render at each gain it tries, and one
// MP3 encoding of the whole render is the slow part of an export. A probe
// cuts the cached render into pieces, encodes and decodes them side by side,
// and measures the decoded pieces in order as one stream. Each piece starts
// on an MP3 frame of the whole render and is encoded from a little before
// it, so that the limiter and the encoder work on it as they would in the
// whole render; its figures therefore come close to the whole render's
// without being equal to them, and only choose where the real renders start.
#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Export/Chain.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportJob.h"
#include "TirlowEngine/Export/ExportSearch.h"
#include "TirlowEngine/Export/LameEncoder.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/TruePeak.h"
#include "TirlowEngine/SoundChain/TruePeakLimiter.h"
#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr std::int64_t blockFrames = 65536;

void scale(Channels& channels, float factor) {
  if (factor == 1.0f) return;
  for (auto& channel : channels) platform::dsp::multiply(channel.data(), factor, channel.data(), channel.size());
}

void dropFront(Channels& channels, std::int64_t& left) {
  const std::int64_t frames = channels.empty() ? 0 : std::int64_t(channels.front().size());
  const std::int64_t drop = std::min(left, frames);
  if (drop <= 0) return;
  for (auto& channel : channels) channel.erase(channel.begin(), channel.begin() + long(drop));
  left -= drop;
}

struct Piece {
  std::int64_t from = 0;  // first frame measured
  std::int64_t to = 0;    // end of the frames measured
  std::int64_t lead = 0;  // frames encoded before `from`
  bool last = false;
  std::filesystem::path url;
  std::shared_ptr<AudioEncoder> encoder;
  Channels decoded;
  std::exception_ptr error;
};

}  // namespace

std::vector<std::pair<std::int64_t, std::int64_t>> ExportJob::probePieces(std::int64_t frames, double rate) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
  if (!(rate > 0) || frames <= 0) return pieces;
  const auto count = std::min<std::int64_t>(probePiecesAtMost, std::int64_t(double(frames) / rate / probePieceSeconds));
  if (count < 2) return pieces;
  std::int64_t from = 0;
  for (std::int64_t k = 1; k <= count; ++k) {
    const std::int64_t to = k == count ? frames : frames * k / count / probeAlignment * probeAlignment;
    pieces.emplace_back(from, to);
    from = to;
  }
  return pieces;
}

std::optional<std::pair<double, double>> ExportJob::probe(std::size_t output, double gainDB, double trimDB,
                                                         double ceiling) {
  if (options_.format != ExportFormat::mp3 || !exporter_.probesMP3Search || !cached_ || !cache_) return std::nullopt;
  const double rate = graph_.sampleRate();
  if (LameEncoder::outputRate(rate) != rate) return std::nullopt;  // a resampled file's frames lie elsewhere
  const auto layout = probePieces(graph_.totalFrames(), rate);
  if (layout.empty()) return std::nullopt;

  const auto& out = outputs_[output];
  std::vector<Piece> pieces(layout.size());
  for (std::size_t k = 0; k < layout.size(); ++k) {
    auto& piece = pieces[k];
    piece.from = layout[k].first;
    piece.to = layout[k].second;
    piece.lead = std::min(piece.from, probeLeadFrames);
    piece.last = k + 1 == layout.size();
  }
  const auto discardAll = [&] {
    for (auto& piece : pieces) {
      if (piece.encoder) piece.encoder->abandon();
      piece.encoder.reset();
      if (!piece.url.empty()) discard(piece.url);
    }
  };
  try {
    for (auto& piece : pieces) {
      piece.url = newTemporary(rawValue(options_.format));
      EncoderRequest request;
      request.format = options_.format;
      request.url = piece.url;
      request.name = names_[output];
      request.sampleRate = rate;
      request.channels = out.fileChannels;
      request.lame = exporter_.lame;
      piece.encoder = exporter_.makeEncoder(request);
    }
  } catch (...) {
    discardAll();
    if (token_.stop_requested()) throw AudioError::cancelled();
    return std::nullopt;
  }

  const float gain = float(std::pow(10.0, gainDB / 20));
  const float trim = float(std::pow(10.0, trimDB / 20));
  const std::int64_t total = graph_.totalFrames();
  const auto work = [&](Piece& piece) {
    try {
      StreamCache::Reader reader(cache_->url(), cache_->channels(), cache_->frames());
      TruePeakLimiter limiter(out.fileChannels, ceiling, rate);
      std::int64_t delay = limiter.latencyFrames();
      const std::int64_t end = piece.last ? total : std::min(total, piece.to + delay);
      const auto pass = [&](Channels& channels) {
        dropFront(channels, delay);
        if (channels.empty() || channels.front().empty()) return;
        scale(channels, trim);
        piece.encoder->write(channels);
      };
      for (std::int64_t at = piece.from - piece.lead; at < end;) {
        if (token_.stop_requested()) throw AudioError::cancelled();
        const std::int64_t n = std::min(blockFrames, end - at);
        const Channels block = reader.read(at, n);
        Channels slice(block.begin() + long(out.channels.lower), block.begin() + long(out.channels.upper));
        if (out.fileChannels < out.channels.count()) slice = foldChannels(slice, out.fileChannels);
        scale(slice, gain);
        limiter.process(slice);
        pass(slice);
        at += n;
      }
      if (piece.last) {
        Channels tail(std::size_t(out.fileChannels), std::vector<float>(std::size_t(limiter.latencyFrames()), 0.0f));
        limiter.process(tail);
        pass(tail);
      }
      piece.encoder->finish();

      const auto source = AudioSource::open(piece.url);
      auto blocks = source->blocks(0, blockFrames, source->info().sampleRate);
      std::int64_t skip = piece.lead;
      std::int64_t keep = piece.to - piece.from;
      piece.decoded.assign(std::size_t(out.fileChannels), {});
      while (auto decoded = blocks.next(token_)) {
        Channels channels = std::move(decoded->channels);
        dropFront(channels, skip);
        const std::int64_t n = channels.empty() ? 0 : std::min<std::int64_t>(keep, std::int64_t(channels.front().size()));
        for (std::size_t c = 0; c < piece.decoded.size() && c < channels.size(); ++c) {
          piece.decoded[c].insert(piece.decoded[c].end(), channels[c].begin(), channels[c].begin() + long(n));
        }
        keep -= n;
        if (keep == 0) break;
      }
      if (keep != 0) throw ExportError::renderIncomplete(piece.to - keep, piece.to);
    } catch (...) {
      piece.error = std::current_exception();
    }
  };

  std::vector<std::thread> threads;
  for (auto& piece : pieces) {
    try {
      threads.emplace_back(work, std::ref(piece));
    } catch (const std::system_error&) {
      break;  // the pieces without a thread are worked here
    }
  }
  for (std::size_t k = threads.size(); k < pieces.size(); ++k) work(pieces[k]);
  // Measured in order as one stream, each piece as soon as it and those
  // before it are done.
  LoudnessMeter meter(out.fileChannels, rate);
  TruePeakMeter peak(out.fileChannels, rate);
  bool failed = false;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k < threads.size()) threads[k].join();
    if (pieces[k].error) failed = true;
    if (failed) continue;
    meter.add(pieces[k].decoded);
    peak.add(pieces[k].decoded);
    Channels().swap(pieces[k].decoded);
  }
  discardAll();
  if (token_.stop_requested()) throw AudioError::cancelled();
  if (failed) return std::nullopt;
  return std::pair{meter.integratedLoudness(), peak.dbtp};
}

void ExportJob::probeStart(std::size_t output, ExportSearch& search) {
  if (!search.search.measurable) return;
  // One probe at the first gain stands in for the first encoding render,
  // which mostly lands off the target (the limiter and the encoder take
  // some loudness, the encoder may push peaks past the ceiling); the whole
  // render is first encoded where the search goes next, and what follows
  // is measured on whole renders again.
  ExportSearch trial = search;
  const double gain = trial.firstGain();
  const auto measured = probe(output, gain, trial.trimDB, trial.limiterCeiling);
  if (!measured) return;
  const auto next = trial.record(gain, measured->first, measured->second + probePeakMargin);
  search.startFrom(next.value_or(gain), trial.trimDB);
}

}  // namespace tirlow
