#include "TirlowEngine/SoundChain/Splicer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/BlockPipeline.h"
#include "TirlowEngine/SoundChain/FileTrackReader.h"
#include "TirlowEngine/SoundChain/Precondition.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "TirlowEngine/SoundChain/RenderStream.h"
#include "TirlowEngine/SoundChain/RoomTone.h"
#include "TirlowEngine/SoundChain/SpliceRenderer.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

namespace {

// NaN takes no part: the other bound wins.
double clampFrame(double value, double lower, double upper) { return std::fmin(upper, std::fmax(lower, value)); }

std::int64_t frameCount(double rate, const AudioSource& track) {
  return std::llround(rate * double(track.info().frames) / track.info().sampleRate);
}

}  // namespace

SpliceError::SpliceError(Kind kind, std::int64_t expected, std::int64_t got, double rate)
    : kind_(kind), expected_(expected), got_(got), rate_(rate) {
  if (kind == Kind::cutsDoNotMatchPlan) {
    message_ = "the cut points do not match the plan: expected " + std::to_string(expected) + ", got " +
               std::to_string(got);
  } else {
    message_ = "the room tone is at another sample rate: " + platform::json::shortestText(rate);
  }
}

std::int64_t Splicer::framesOf(double milliseconds, double sampleRate) {
  if (!std::isfinite(milliseconds) || milliseconds <= 0) return 0;
  return std::llround(milliseconds * sampleRate / 1000);
}

Splicer::Splicer(double sampleRate, double crossfadeMilliseconds, double radiusMilliseconds)
    : sampleRate(sampleRate),
      crossfadeFrames(framesOf(crossfadeMilliseconds, sampleRate)),
      zeroCrossRadius(framesOf(radiusMilliseconds, sampleRate)) {
  precondition(sampleRate > 0, "Splicer", "the sample rate must be above 0");
}

namespace {

// The summed samples around one planned cut: frames first − 1 … of the
// widest search the cut can make, before the lower bound is known.
struct SnapWindow {
  std::int64_t first = 0;  // x[0] is frame first − 1
  std::vector<float> x;
  bool read = false;  // false: the cut falls back without looking
};

SnapWindow readWindow(const AudioSource& track, std::int64_t planned, std::int64_t radius, double rate,
                      std::int64_t length) {
  SnapWindow window;
  if (radius <= 0 || !(0 < planned && planned < length)) return window;
  const std::int64_t first = std::max<std::int64_t>(planned - radius, 1);
  const std::int64_t hi = std::min(length - 1, planned + radius);
  if (first > hi) return window;
  window.read = true;
  window.first = first;
  BlockPipeline pipeline(track.shared_from_this(), hi - first + 2, first - 1, rate);
  const auto block = pipeline.next();
  if (!block || block->channels.empty()) return window;
  // Summed from the first channel on, so that a lone -0 stays negative.
  window.x = block->channels.front();
  for (std::size_t c = 1; c < block->channels.size(); ++c) {
    for (std::size_t i = 0; i < window.x.size(); ++i) window.x[i] += block->channels[c][i];
  }
  return window;
}

// Windows read side by side: decoding the lead-in before each cut is what a
// long plan spends its time on, and the cuts' lower bounds only narrow the
// windows afterwards.
constexpr std::size_t kWindowsPerBatch = 256;
constexpr std::size_t kWindowsPerThread = 8;

void readWindows(const AudioSource& track, const std::vector<std::int64_t>& planned, std::size_t begin,
                 std::size_t end, std::int64_t radius, double rate, std::int64_t length,
                 std::vector<SnapWindow>& windows, std::stop_token token) {
  const std::size_t count = end - begin;
  windows.assign(count, {});
  const std::size_t threads =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), (count + kWindowsPerThread - 1) / kWindowsPerThread);
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::size_t failedAt = count;
  std::mutex failureLock;
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      if (token.stop_requested()) return;
      try {
        windows[i] = readWindow(track, planned[begin + i], radius, rate, length);
      } catch (...) {
        // The earliest cut's error, as a walk through the plan reports it:
        // every earlier cut was taken before this one and still finishes.
        std::lock_guard lock(failureLock);
        if (i < failedAt) {
          failedAt = i;
          failure = std::current_exception();
        }
        next.store(count);
        return;
      }
    }
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  if (token.stop_requested()) throw AudioError::cancelled();
}

// The cut nearest `target` among the window's zero crossings at or above
// `lowest`.
std::int64_t snapIn(const SnapWindow& window, std::int64_t radius, std::int64_t planned, std::int64_t lowest,
                    double target, std::int64_t length) {
  const std::int64_t fallback = std::max(planned, lowest);
  if (!window.read) return fallback;
  const std::int64_t first = std::max(window.first, lowest);
  const std::int64_t hi = std::min(length - 1, planned + radius);
  if (first > hi) return fallback;
  if (window.x.empty()) return fallback;

  // The samples from frame first − 1 on.
  const std::size_t offset = std::size_t(first - window.first);
  std::optional<std::int64_t> best;
  double bestDistance = 0;
  for (std::size_t i = offset + 1; i < window.x.size(); ++i) {
    // -0 counts as negative, and two zeros of one sign are a crossing too.
    const bool crossing =
        std::signbit(window.x[i - 1]) != std::signbit(window.x[i]) || (window.x[i - 1] == 0 && window.x[i] == 0);
    if (!crossing) continue;
    const std::int64_t frame = window.first - 1 + std::int64_t(i);
    const double distance = std::abs(double(frame) - target);
    if (!best || distance < bestDistance) {
      best = frame;
      bestDistance = distance;
    }
  }
  if (best) return *best;
  return std::min(hi, std::max<std::int64_t>(first, std::llround(clampFrame(target, double(first), double(hi)))));
}

}  // namespace

std::int64_t Splicer::snap(const AudioSource& track, std::int64_t planned, std::int64_t lowest, double target,
                           std::int64_t length) const {
  return snapIn(readWindow(track, planned, zeroCrossRadius, sampleRate, length), zeroCrossRadius, planned, lowest,
                target, length);
}

std::vector<CutPoint> Splicer::cutPoints(const EditPlan& plan, const std::shared_ptr<const AudioSource>& track,
                                         std::stop_token token) const {
  const std::int64_t length = frameCount(sampleRate, *track);
  const double limit = double(length);
  // The planned frames depend on the plan alone.
  std::vector<double> starts, ends;
  std::vector<std::int64_t> planned;
  starts.reserve(plan.kept.size());
  ends.reserve(plan.kept.size());
  planned.reserve(plan.kept.size() * 2);
  for (const KeptSegment& segment : plan.kept) {
    const double s = clampFrame(sampleRate * segment.source.start, 0, limit);
    const double e = clampFrame(sampleRate * segment.source.end, s, limit);
    starts.push_back(s);
    ends.push_back(e);
    planned.push_back(std::llround(s));
    planned.push_back(std::llround(e));
  }

  std::vector<CutPoint> cuts;
  cuts.reserve(planned.size());
  std::vector<SnapWindow> windows;
  std::int64_t previousEnd = 0;
  double drift = 0;
  for (std::size_t batch = 0; batch < planned.size(); batch += kWindowsPerBatch) {
    if (token.stop_requested()) throw AudioError::cancelled();
    const std::size_t end = std::min(planned.size(), batch + kWindowsPerBatch);
    readWindows(*track, planned, batch, end, zeroCrossRadius, sampleRate, length, windows, token);
    for (std::size_t i = batch; i < end; i += 2) {
      const std::size_t k = i / 2;
      const double s = starts[k];
      const double e = ends[k];
      const std::int64_t startCut = snapIn(windows[i - batch], zeroCrossRadius, planned[i], previousEnd, s, length);
      const std::int64_t endCut =
          snapIn(windows[i + 1 - batch], zeroCrossRadius, planned[i + 1], startCut, double(startCut) + (e - s) - drift, length);
      drift += double(endCut - startCut) - (e - s);
      cuts.push_back({startCut});
      cuts.push_back({endCut});
      previousEnd = endCut;
    }
  }
  return cuts;
}

std::vector<SplicePiece> Splicer::pieces(const EditPlan& plan, const std::vector<CutPoint>& cuts) const {
  precondition(cuts.size() >= plan.kept.size() * 2, "Splicer::pieces", "two cut points per kept segment");
  const std::int64_t x = crossfadeFrames;

  // Raw pieces; room tone is laid out on the running sum, so that rounding
  // does not accumulate over many pauses.
  std::vector<SplicePiece> list;
  std::vector<std::size_t> shortRoomTone;
  double roomTone = 0;
  for (std::size_t k = 0; k < plan.kept.size(); ++k) {
    const std::int64_t b = cuts[2 * k].sourceFrame;
    const std::int64_t c = cuts[2 * k + 1].sourceFrame;
    if (c - b > 0) {
      SplicePiece piece;
      piece.content = SplicePiece::Content::track(b);
      piece.length = c - b;
      list.push_back(piece);
    }
    const double before = roomTone;
    // Negative, NaN or endless room tone adds nothing.
    const double after = plan.kept[k].roomToneAfter;
    if (after > 0 && std::isfinite(after)) roomTone += after;
    const std::int64_t frames = std::llround(sampleRate * roomTone) - std::llround(sampleRate * before);
    if (frames > 0) {
      SplicePiece piece;
      piece.content = SplicePiece::Content::roomTone();
      piece.length = frames;
      if (frames < x) shortRoomTone.push_back(list.size());
      list.push_back(piece);
    }
  }

  // Room tone shorter than a crossfade between track pieces becomes more of
  // the source on both sides.
  for (auto it = shortRoomTone.rbegin(); it != shortRoomTone.rend(); ++it) {
    const std::size_t i = *it;
    if (i == 0 || !list[i - 1].content.isTrack()) continue;
    const std::int64_t d = list[i].length;
    if (i + 1 == list.size()) {
      list[i - 1].length += d;
    } else if (list[i + 1].content.isTrack()) {
      const std::int64_t earlier = d / 2;
      const std::int64_t later = d - earlier;
      list[i - 1].length += earlier;
      list[i + 1].content.sourceFrame -= later;
      list[i + 1].length += later;
    } else {
      continue;
    }
    list.erase(list.begin() + std::ptrdiff_t(i));
  }

  std::int64_t at = 0;
  for (SplicePiece& piece : list) {
    piece.outputStart = at;
    at += piece.length;
  }

  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    SplicePiece& earlier = list[i];
    SplicePiece& later = list[i + 1];
    const std::int64_t d = std::min({earlier.length, later.length, x});
    if (earlier.content.isTrack() && later.content.isTrack()) {
      const std::int64_t gap = later.content.sourceFrame - (earlier.content.sourceFrame + earlier.length);
      if (gap == 0) continue;  // the source runs on across the boundary
      if (gap < d) {
        earlier.linearOut = true;
        later.linearIn = true;
      }
    }
    earlier.fadeOut = d;
    later.fadeIn = d;
  }
  return list;
}

RenderStream Splicer::blocks(std::shared_ptr<const AudioSource> track, const EditPlan& plan,
                             std::vector<CutPoint> cuts, std::optional<RoomTone> roomTone,
                             std::int64_t blockFrames) const {
  precondition(blockFrames > 0, "Splicer::blocks", "a block length above 0");
  const std::int64_t channels = track->info().channels;
  auto make = [splicer = *this, track = std::move(track), plan, cuts = std::move(cuts),
               roomTone = std::move(roomTone), blockFrames] {
    const std::int64_t expected = std::int64_t(plan.kept.size()) * 2;
    if (std::int64_t(cuts.size()) != expected) throw SpliceError::cutsDoNotMatchPlan(expected, std::int64_t(cuts.size()));
    if (roomTone && roomTone->sampleRate != splicer.sampleRate) throw SpliceError::roomToneRate(roomTone->sampleRate);
    auto pieces = std::make_shared<const std::vector<SplicePiece>>(splicer.pieces(plan, cuts));
    auto reader = std::make_unique<FileTrackReader>(track, splicer.sampleRate, blockFrames, std::nullopt);
    std::shared_ptr<const RoomTone> tone = roomTone ? std::make_shared<const RoomTone>(*roomTone) : nullptr;
    std::vector<std::unique_ptr<SpliceRenderer>> renderers;
    renderers.push_back(std::make_unique<SpliceRenderer>(std::move(reader), std::move(pieces), std::move(tone),
                                                         blockFrames, 0, std::map<std::size_t, RoomToneGain>{}));
    return renderers;
  };
  // One track: its blocks pass through the producer unchanged.
  return RenderStream(std::make_unique<RenderProducer>(std::move(make), false, channels));
}

}  // namespace tirlow
