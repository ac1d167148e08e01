// Long tone-script recordings through the chunked transcription with the
// generated packs: exact transcripts across many seams, from sample arrays
// and from disk-backed WAV files; the edge-blind packs, whose windows are
// deaf at their ends, for the seam-gap repair and the dual decode; and an
// instrumented window decode for the driver's scheduling.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "platform/foundation/Concurrency/Cancellation.h"

using namespace dezerezizi;
using dezerezizi::testing::scriptedPack;
using dezerezizi::testing::toneScript;
using dezerezizi::testing::ToneRow;

namespace {

constexpr std::int64_t F = 1280;

// The token each symbol of the scripted packs gives (v3 ids; the small
// vocabulary of v2 differs only in its punctuation).
std::int64_t tokenOf(int symbol, AsrModelVersion version) {
  const bool small = version == AsrModelVersion::v2;
  switch (symbol) {
    case 1: return 100;
    case 2: return 101;
    case 3: return 102;
    case 4: return 103;
    case 5: return 104;
    case 6: return 105;
    case 7: return 106;
    case 8: return small ? 1000 : 7883;
    case 15: return 110;
    case 16: return small ? 1002 : 8020;
    default: return 120 + symbol;  // 17 ... 23: "▁w137" ...
  }
}

struct Recording {
  std::int64_t frames = 0;
  std::vector<ToneRow> rows;
  std::vector<float> samples() const { return toneScript(frames, rows); }
  std::vector<std::int64_t> ids(AsrModelVersion version) const {
    std::vector<std::int64_t> out;
    for (const ToneRow& r : rows) out.push_back(tokenOf(r.symbol, version));
    return out;
  }
};

// Speech as the scripted packs hear it: a token every other frame, words of
// one or two pieces ("hello", "wor" + "ld", …) and full stops.
class Speaker {
 public:
  void speak(std::int64_t from, std::int64_t to, Recording& recording) {
    static const int cycle[] = {1, 17, 2, 3, 18, 4, 19, 5, 20, 6, 21, 15, 22, 23, 8};
    for (std::int64_t f = from; f < to; f += 2) recording.rows.push_back({f, cycle[next_++ % std::size(cycle)]});
  }

 private:
  std::size_t next_ = 0;
};

// Continuous stretches with pauses of 0.3 to 1.2 s, and speech that ends
// two seconds before the recording does.
Recording conversation(std::int64_t frames) {
  Recording r;
  r.frames = frames;
  Speaker speaker;
  std::int64_t f = 3;
  int turn = 0;
  const std::int64_t speechEnd = frames - 25;
  while (f < speechEnd) {
    const std::int64_t stretch = 40 + (turn * 37) % 120;  // 3.2 … 12.7 s of speech
    speaker.speak(f, std::min(f + stretch, speechEnd), r);
    f += stretch + 4 + (turn * 5) % 12;                  // a pause of 0.32 … 1.2 s
    ++turn;
  }
  return r;
}

std::vector<std::int64_t> ids(const ASRResult& result) {
  std::vector<std::int64_t> out;
  for (const auto& t : *result.tokenTimings) out.push_back(t.tokenId);
  return out;
}

// Where two id lists part, with a few ids of context and their times.
std::string firstDifference(const std::vector<std::int64_t>& expected, const ASRResult& result) {
  const auto got = ids(result);
  std::size_t i = 0;
  while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
  if (i == expected.size() && i == got.size()) return "same";
  std::string text = "at " + std::to_string(i) + " of " + std::to_string(expected.size()) + "/" +
                     std::to_string(got.size()) + ": expected";
  for (std::size_t k = i >= 3 ? i - 3 : 0; k < std::min(expected.size(), i + 4); ++k)
    text += " " + std::to_string(expected[k]);
  text += "; got";
  for (std::size_t k = i >= 3 ? i - 3 : 0; k < std::min(got.size(), i + 4); ++k)
    text += " " + std::to_string(got[k]) + "@" + std::to_string((*result.tokenTimings)[k].startTime);
  return text;
}

ASRConfig configWith(std::int64_t concurrency, bool repair, bool dual) {
  const ASRConfig d = ASRConfig::defaultConfig();
  return ASRConfig(d.sampleRate(), d.tdtConfig(), d.encoderHiddenSize(), concurrency, d.streamingEnabled(),
                   d.streamingThreshold(), d.melChunkContextOverride(), dual, repair, d.seamGapRepairMinGapSeconds(),
                   d.seamTimingRealignment(), d.resamplerQuality());
}

struct Pack {
  const char* folder;
  AsrModelVersion version;
};

const AsrModels& models(const Pack& pack) {
  static std::map<std::string, AsrModels> loaded;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto it = loaded.find(pack.folder);
  if (it == loaded.end())
    it = loaded.emplace(pack.folder, AsrModels::loadFromFolder(scriptedPack(pack.folder), pack.version)).first;
  return it->second;
}

ASRResult transcribe(const Pack& pack, const ASRConfig& config, const std::vector<float>& samples) {
  AsrManager manager(config, models(pack));
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  return manager.transcribe(samples, state);
}

class ChunkedTranscription : public dezerezizi::testing::LogCapture {
 protected:
  std::vector<std::string> messagesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& m : loggedMessages())
      if (m.starts_with(prefix)) out.push_back(m);
    return out;
  }
};

const Pack v3{"v3", AsrModelVersion::v3};
const Pack v2{"v2", AsrModelVersion::v2};

TEST_F(ChunkedTranscription, ExactScriptAcrossSeams) {
  // 16 s (one seam) and 40 s (three) on the pause-aware v3 pack with its
  // encoder ladder and on the fixed-step v2 pack with mel context; repair on
  // and off, one worker and four, and the dual decode on v3.
  for (const std::int64_t frames : {200, 500}) {
    const Recording recording = conversation(frames);
    const auto samples = recording.samples();
    for (const Pack& pack : {v3, v2}) {
      const auto expected = recording.ids(pack.version);
      const ASRResult four = transcribe(pack, configWith(4, true, false), samples);
      EXPECT_EQ(ids(four), expected) << pack.folder << " " << frames << " " << firstDifference(expected, four);
      EXPECT_DOUBLE_EQ(four.duration, static_cast<double>(frames * F) / 16000.0);
      if (frames == 200) {
        EXPECT_EQ(ids(transcribe(pack, configWith(4, false, false), samples)), expected) << pack.folder;
        const ASRResult one = transcribe(pack, configWith(1, true, false), samples);
        EXPECT_EQ(one.text, four.text);
        EXPECT_EQ(one.tokenTimings, four.tokenTimings);
      }
      if (pack.version == AsrModelVersion::v3) {
        // Timestamps are exact where no mel context shifts them.
        ASSERT_EQ(four.tokenTimings->size(), recording.rows.size());
        for (std::size_t i = 0; i < recording.rows.size(); ++i)
          EXPECT_NEAR((*four.tokenTimings)[i].startTime, static_cast<double>(recording.rows[i].frame - 1) * 0.08,
                      1e-9);
        EXPECT_EQ(ids(transcribe(pack, configWith(4, true, true), samples)), expected) << "dual " << frames;
      }
    }
  }
}

TEST_F(ChunkedTranscription, FiveMinutesFromADiskBackedFile) {
  const Recording recording = conversation(3750);  // 300 s
  auto folder = platform::PrivateTempFolder::create("chunked-");
  const auto wav = folder.path() / "talk.wav";
  const auto samples = recording.samples();
  dezerezizi::testing::writeWav(wav, {}, static_cast<std::int64_t>(samples.size()),
                                [&](int, std::int64_t i) { return samples[static_cast<std::size_t>(i)]; });
  AsrManager manager(configWith(4, true, false), models(v3));
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  std::vector<std::int64_t> reported;
  std::int64_t windowCount = 0;
  manager.setWindowHandler([&](const AsrManager::WindowProgress& p) {
    reported.push_back(p.index);
    windowCount = p.windowCount;
  });
  auto progress = manager.transcriptionProgressStream();
  const ASRResult result = manager.transcribe(wav, state);
  EXPECT_EQ(ids(result), recording.ids(AsrModelVersion::v3));
  EXPECT_FALSE(state.lastToken);  // the caller's state is left alone
  EXPECT_EQ(static_cast<std::int64_t>(reported.size()), windowCount);
  EXPECT_GE(windowCount, 23);
  std::vector<double> values;
  while (auto v = progress->receive()) values.push_back(*v);
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), 0.0);
  EXPECT_EQ(values.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(ChunkedTranscription, EncoderPassesCountEveryEncoderRun) {
  // One window is one encoder run; a chunked transcription runs one per
  // window, and seam-gap probes may add their own.
  const Recording recording = conversation(1000);  // 80 s
  const auto samples = recording.samples();
  auto one = recording.samples();
  one.resize(240000);
  for (const bool repair : {false, true}) {
    AsrManager manager(configWith(3, repair, false), models(v3));
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    std::int64_t before = AsrManager::encoderPasses();
    manager.transcribe(one, state);
    EXPECT_EQ(AsrManager::encoderPasses() - before, 1);
    std::int64_t windows = 0;
    manager.setWindowHandler([&](const AsrManager::WindowProgress&) { ++windows; });
    before = AsrManager::encoderPasses();
    manager.transcribe(samples, state);
    const std::int64_t passes = AsrManager::encoderPasses() - before;
    EXPECT_GE(windows, 6);
    if (repair) EXPECT_GE(passes, windows);
    else EXPECT_EQ(passes, windows);
  }
}

TEST_F(ChunkedTranscription, FileAtTheStreamingThresholdIsReadWhole) {
  // 30 s exactly: read whole and transcribed as a sample array (a 240001
  // sample array also ends the progress stream with 1.0).
  const Recording recording = conversation(375);
  const auto samples = recording.samples();
  auto folder = platform::PrivateTempFolder::create("chunked-");
  const auto wav = folder.path() / "talk.wav";
  dezerezizi::testing::writeWav(wav, {}, static_cast<std::int64_t>(samples.size()),
                                [&](int, std::int64_t i) { return samples[static_cast<std::size_t>(i)]; });
  AsrManager manager(configWith(2, true, false), models(v3));
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  EXPECT_EQ(ids(manager.transcribe(wav, state)), recording.ids(AsrModelVersion::v3));

  std::vector<float> just(samples.begin(), samples.begin() + 240001);
  auto progress = manager.transcriptionProgressStream();
  manager.transcribe(just, state);
  std::vector<double> values;
  while (auto v = progress->receive()) values.push_back(*v);
  // Two windows: the first reports how far it reaches, the last chunk
  // nothing, and the end of the transcription 1.0.
  EXPECT_EQ(values, (std::vector<double>{0.0, 239360.0 / 240001.0, 1.0}));
}

TEST_F(ChunkedTranscription, TrimModeFinalWindowKeepsItsLastToken) {
  // Speech ends with "test" (a two-frame token) at the last frame before the
  // trimmed end; the final window is shifted back and not marked last.
  Recording r;
  r.frames = 391;  // 500480 samples
  Speaker speaker;
  speaker.speak(3, 370, r);
  r.rows.push_back({374, 7});
  const auto samples = r.samples();
  const ChunkProcessor probe(std::make_shared<ArrayAudioSampleSource>(samples),
                             static_cast<std::int64_t>(samples.size()), AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  const auto starts = probe.planChunkStarts(239360, 207360, false, true);
  const auto plan = probe.planWindows(starts, 239360, 207360, 0, 0, true, probe.trailingSpeechEnd(), true);
  ASSERT_FALSE(plan.back().isLastChunk);
  AsrManager manager(configWith(2, false, false), models(v3));
  auto state = TdtDecoderState::make(2);
  const auto result = manager.transcribe(samples, state);
  auto expected = r.ids(AsrModelVersion::v3);
  EXPECT_EQ(ids(result), expected) << firstDifference(expected, result);
}

// ---- Edge-blind packs ----

// Fixed v2 windows start every 161 frames and hear recording frames
// [161k + 22, 161k + 164): around every seam 161k the frames from 161k + 1 to
// 161k + 23 are heard by no window. Speech is put there only at offsets 6 to
// 18 (seven tokens the repair must find); everything else is heard.
struct BlindRecording {
  Recording recording;
  std::vector<std::int64_t> lost;  // indices into the rows
};

BlindRecording blindConversation(std::int64_t seams) {
  BlindRecording b;
  Recording& r = b.recording;
  r.frames = 161 * seams + 100;
  const std::int64_t speechEnd = r.frames - 30;
  static const int visible[] = {1, 2, 3, 4, 5, 6, 15, 8};
  static const int hidden[] = {17, 18, 19, 20, 21, 22, 23};
  std::size_t v = 0;
  std::size_t h = 0;
  bool afterSeam = false;
  for (std::int64_t f = 24; f < speechEnd; f += 2) {
    const std::int64_t o = f % 161;
    if (f >= 161 && o >= 1 && o < 24) {
      afterSeam = true;
      continue;
    }
    int symbol = visible[v++ % std::size(visible)];
    // The word after a seam starts a word ("ld" and "." do not).
    while (afterSeam && (symbol == 3 || symbol == 8)) symbol = visible[v++ % std::size(visible)];
    afterSeam = false;
    r.rows.push_back({f, symbol});
  }
  // The hidden stretches.
  std::vector<ToneRow> rows = r.rows;
  for (std::int64_t k = 1; k <= seams; ++k) {
    const std::int64_t base = 161 * k;
    if (base + 18 >= speechEnd) break;
    for (std::int64_t o = 6; o <= 18; o += 2) rows.push_back({base + o, hidden[h++ % std::size(hidden)]});
  }
  std::sort(rows.begin(), rows.end(), [](const ToneRow& a, const ToneRow& b) { return a.frame < b.frame; });
  r.rows = rows;
  for (std::size_t i = 0; i < r.rows.size(); ++i)
    if (r.rows[i].symbol >= 17) b.lost.push_back(static_cast<std::int64_t>(i));
  return b;
}

const Pack v2Blind{"v2-edge-blind", AsrModelVersion::v2};
const Pack v3Blind{"v3-edge-blind", AsrModelVersion::v3};

TEST_F(ChunkedTranscription, SeamGapRepairFindsExactlyTheLostTokens) {
  for (const std::int64_t seams : {1, 4}) {
    const BlindRecording b = blindConversation(seams);
    const auto samples = b.recording.samples();
    const auto all = b.recording.ids(AsrModelVersion::v2);
    std::vector<std::int64_t> heard;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (std::find(b.lost.begin(), b.lost.end(), static_cast<std::int64_t>(i)) == b.lost.end())
        heard.push_back(all[i]);
    const auto off = transcribe(v2Blind, configWith(4, false, false), samples);
    EXPECT_EQ(ids(off), heard) << seams << " " << firstDifference(heard, off);
    const auto before = loggedMessages().size();
    const auto on = transcribe(v2Blind, configWith(4, true, false), samples);
    EXPECT_EQ(ids(on), all) << seams << " " << firstDifference(all, on);
    if (seams == 1) {
      EXPECT_EQ(ids(transcribe(v2Blind, configWith(1, true, false), samples)), all);
    }
    const auto messages = loggedMessages();
    std::int64_t recovered = 0;
    for (std::size_t i = before; i < messages.size(); ++i)
      if (messages[i].starts_with("Seam-gap repair: recovered 7 tokens in ")) ++recovered;
    EXPECT_EQ(recovered, seams == 1 ? 2 : seams);  // four workers (and one)
  }
  EXPECT_FALSE(messagesStartingWith("Seam-gap repair: recovered 7 tokens in 12.88s\u201314.96s gap").empty());
}

// The seam probes report their progress after the last window, one report
// as each pass is planned and one as each probe ends, so that the time they
// take is seen; without the repair nothing is reported.
TEST_F(ChunkedTranscription, SeamProbesReportTheirProgressAfterTheWindows) {
  const BlindRecording b = blindConversation(4);
  const auto samples = b.recording.samples();
  for (const bool repair : {true, false}) {
    SCOPED_TRACE(repair ? "repair" : "no repair");
    AsrManager manager(configWith(4, repair, false), models(v2Blind));
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    std::vector<std::string> order;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::mutex mutex;
    manager.setWindowHandler([&](const AsrManager::WindowProgress&) {
      std::lock_guard lock(mutex);
      order.push_back("window");
    });
    manager.setSeamProbeHandler([&](std::int64_t done, std::int64_t planned) {
      std::lock_guard lock(mutex);
      order.push_back("probe");
      reports.emplace_back(done, planned);
    });
    const auto result = manager.transcribe(samples, state);
    ASSERT_TRUE(result.tokenTimings);
    if (!repair) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().first, 0) << "the first pass is announced before any probe ends";
    EXPECT_GE(reports.front().second, 4) << "a probe for each seam that lost words";
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].second, reports[i - 1].second) << i;
      EXPECT_LE(reports[i].first, reports[i].second) << i;
      EXPECT_TRUE(reports[i].first == reports[i - 1].first + 1 || reports[i].first == reports[i - 1].first) << i;
    }
    EXPECT_EQ(reports.back().first, reports.back().second) << "every planned probe ends";
    const auto firstProbe = std::find(order.begin(), order.end(), "probe");
    EXPECT_EQ(std::find(firstProbe, order.end(), "window"), order.end()) << "no window after the probes began";
  }
}

// While the windows run, their reports foresee the probes' work from the
// gaps the finished windows leave between them: by the last window, the
// stretches the probes then plan, in windows' worth. The probes report the
// stretches as they end, up to all of them; without the repair nothing is
// foreseen or reported.
TEST_F(ChunkedTranscription, TheWindowsForeseeTheSeamProbesStretches) {
  for (const std::int64_t seams : {1, 4}) {
    const BlindRecording b = blindConversation(seams);
    const auto samples = b.recording.samples();
    for (const bool repair : {true, false}) {
      SCOPED_TRACE(std::to_string(seams) + (repair ? " seams, repair" : " seams, no repair"));
      AsrManager manager(configWith(4, repair, false), models(v2Blind));
      auto state = TdtDecoderState::make(manager.decoderLayerCount());
      std::mutex mutex;
      std::vector<AsrManager::WindowProgress> windows;
      std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
      manager.setWindowHandler([&](const AsrManager::WindowProgress& p) {
        std::lock_guard lock(mutex);
        windows.push_back(p);
      });
      manager.setSeamProbeStretchesHandler([&](std::int64_t done, std::int64_t planned) {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(!windows.empty() && static_cast<std::int64_t>(windows.size()) == windows.back().windowCount)
            << "a probe before the last window";
        stretches.emplace_back(done, planned);
      });
      const auto result = manager.transcribe(samples, state);
      ASSERT_TRUE(result.tokenTimings);
      ASSERT_EQ(static_cast<std::int64_t>(windows.size()), seams + 1);
      if (!repair) {
        EXPECT_TRUE(stretches.empty());
        for (const auto& w : windows) EXPECT_EQ(w.seamProbeWorkAhead, 0) << w.index;
        continue;
      }
      ASSERT_FALSE(stretches.empty());
      // Each seam's lost stretch is a long gap: a probe of three placements.
      EXPECT_EQ(stretches.front(), std::make_pair(std::int64_t{0}, 3 * seams));
      EXPECT_DOUBLE_EQ(windows.back().seamProbeWorkAhead, 3.0 * static_cast<double>(seams) /
                                                              static_cast<double>(seams + 1));
      for (std::size_t i = 1; i < stretches.size(); ++i) {
        EXPECT_GE(stretches[i].first, stretches[i - 1].first) << i;
        EXPECT_GE(stretches[i].second, stretches[i - 1].second) << i;
        EXPECT_LE(stretches[i].first, stretches[i].second) << i;
      }
      EXPECT_EQ(stretches.back().first, stretches.back().second) << "every stretch planned is done";
    }
  }
}

// Between their counts the probes tell each stretch's start and end, in
// that order and once each, any decode again while it runs, and the next
// pass's stretches as the words found foresee them: as many as that pass
// then plans.
TEST_F(ChunkedTranscription, TheSeamProbesTellEachStretch) {
  using Event = AsrManager::SeamProbeEvent;
  for (const std::int64_t seams : {1, 4}) {
    SCOPED_TRACE(std::to_string(seams) + " seams");
    const BlindRecording b = blindConversation(seams);
    const auto samples = b.recording.samples();
    AsrManager manager(configWith(4, true, false), models(v2Blind));
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;
    std::vector<Event> events;
    manager.setSeamProbeStretchesHandler([&](std::int64_t done, std::int64_t planned) {
      std::lock_guard lock(mutex);
      counts.emplace_back(done, planned);
    });
    manager.setSeamProbeEventHandler([&](const Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
    const auto result = manager.transcribe(samples, state);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_FALSE(counts.empty());
    const std::int64_t firstPass = counts.front().second, planned = counts.back().second;
    std::map<std::int64_t, std::pair<int, int>> seen;  // started, ended
    std::int64_t foreseen = 0;
    for (const Event& e : events) {
      if (e.kind == Event::Kind::nextPassForeseen) {
        EXPECT_GT(e.nextPassStretches, foreseen) << "a running total";
        foreseen = e.nextPassStretches;
        continue;
      }
      auto& [started, ended] = seen[e.stretch];
      switch (e.kind) {
        case Event::Kind::started:
          EXPECT_EQ(started++, 0) << e.stretch;
          break;
        case Event::Kind::decodingAgain:
          EXPECT_TRUE(started == 1 && ended == 0) << e.stretch;
          EXPECT_GE(e.retriesAfter, 0);
          break;
        case Event::Kind::ended:
          EXPECT_TRUE(started == 1 && ended++ == 0) << e.stretch;
          break;
        case Event::Kind::nextPassForeseen: break;
      }
    }
    ASSERT_EQ(static_cast<std::int64_t>(seen.size()), planned);
    for (std::int64_t k = 0; k < planned; ++k) EXPECT_EQ(seen[k], std::make_pair(1, 1)) << k;
    // Only the first pass foresees one (the last of three foresees none).
    const auto second = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.second > firstPass; });
    const std::int64_t secondPass = second == counts.end() ? 0 : second->second - firstPass;
    EXPECT_EQ(foreseen, secondPass);
  }
}

TEST_F(ChunkedTranscription, DualDecodeOnTheEdgeBlindPack) {
  // Pauses move plan A's and B's cuts away from plan C's fixed steps; the
  // choice follows the logged counts, and a recording of one window of
  // plan A logs the empty probe.
  const Recording recording = conversation(500);
  const auto samples = recording.samples();
  const ASRResult result = transcribe(v3Blind, configWith(4, true, true), samples);
  const auto lines = messagesStartingWith("[dual-decode probe] ");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  auto number = [&](const std::string& key) {
    const auto at = line.find(key);
    return std::stod(line.substr(at + key.size()));
  };
  ChunkProcessor::ArbitrationCounts c;
  c.nA = static_cast<std::int64_t>(number("A=(n="));
  c.nB = static_cast<std::int64_t>(number("B=(n="));
  c.nC = static_cast<std::int64_t>(number("C=(n="));
  c.meanA = static_cast<float>(number("A=(n=" + std::to_string(c.nA) + ", conf="));
  c.meanB = static_cast<float>(number("B=(n=" + std::to_string(c.nB) + ", conf="));
  c.meanC = static_cast<float>(number("C=(n=" + std::to_string(c.nC) + ", conf="));
  c.ratioB = static_cast<float>(number("B/A="));
  c.ratioC = static_cast<float>(number("C/A="));
  c.agreement = static_cast<float>(number("C-agree="));
  EXPECT_GT(c.nA, 0);
  const char choice = line.back();
  EXPECT_EQ(ChunkProcessor::arbitrate(c, {}), choice) << line;
  EXPECT_FALSE(ids(result).empty());

  // Plan A covers 160 frames with one window (the processor is called
  // directly: the manager chunks only longer arrays).
  const Recording shortOne = conversation(160);
  const auto shortSamples = shortOne.samples();
  AsrManager manager(configWith(4, true, true), models(v3Blind));
  const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(shortSamples),
                                 static_cast<std::int64_t>(shortSamples.size()), AppLogger("ChunkProcessor"), 2.0,
                                 1280, 0);
  processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
  const auto after = messagesStartingWith("[dual-decode probe] A=(n=0, conf=-inf)");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0],
            "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
            "C-agree=1.0 -> A");
}

TEST_F(ChunkedTranscription, DualDecodeWithAgreeingPlansKeepsA) {
  // No pauses: plans A and B cut on C's fixed grid, so B and C reuse A.
  Recording r;
  r.frames = 500;
  Speaker speaker;
  speaker.speak(3, 480, r);
  const ASRResult result = transcribe(v3, configWith(1, true, true), r.samples());
  EXPECT_EQ(ids(result), r.ids(AsrModelVersion::v3)) << firstDifference(r.ids(AsrModelVersion::v3), result);
  const auto lines = messagesStartingWith("[dual-decode probe] ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("B/A=1.0 C/A=1.0 C-agree=1.0 -> A"), std::string::npos) << lines[0];
}

// ---- The per-window decode through the runtime ----

TEST_F(ChunkedTranscription, WindowDecodeOffsets) {
  // A window at sample 480000: with 8960 warm-up samples the decode starts
  // at frame 368 and keeps tokens from frame 375; with 1280 context samples
  // its offset is 375 and the one context frame is skipped.
  Recording r;
  r.frames = 600;
  r.rows = {{370, 17}, {380, 18}, {390, 19}};
  const auto samples = r.samples();
  AsrManager manager(configWith(1, true, false), models(v3));
  auto run = [&](std::int64_t warm, std::int64_t context) {
    ChunkProcessor::WindowTask task;
    task.window = {1, 480000, warm, context, 480000 + 230000, 480000 + 230000, false};
    const std::int64_t from = 480000 - std::max(warm, context);
    task.samples.assign(samples.begin() + from, samples.begin() + 480000 + 230000);
    task.modelVersion = AsrModelVersion::v3;
    task.manager = &manager;
    task.workerIndex = 3;
    return ChunkProcessor::decodeWindow(task, {});
  };
  const auto warm = run(8960, 0);
  EXPECT_EQ(warm.workerIndex, 3);
  ASSERT_EQ(warm.tokens.size(), 2u);  // frame 370 is warm-up
  EXPECT_EQ(warm.tokens[0], (WindowToken{138, 380, 0.8f, 1}));
  EXPECT_EQ(warm.tokens[1].timestamp, 390);
  const auto context = run(0, 1280);
  ASSERT_EQ(context.tokens.size(), 2u);  // the context frame (374) holds nothing
  EXPECT_EQ(context.tokens[0].timestamp, 381);  // input frame 6 + offset 375
  ChunkProcessor::WindowTask empty;
  empty.window.index = 4;
  empty.manager = &manager;
  EXPECT_TRUE(ChunkProcessor::decodeWindow(empty, {}).tokens.empty());
}

TEST_F(ChunkedTranscription, EmptyDecodeRecoveryInAWindow) {
  // The trimmed-tail pack decodes nothing while the poison tone is in the
  // valid frames; the third policy drops it: "15.0 … trimmedTail … 12
  // tokens".
  Recording r;
  r.frames = 187;
  for (int i = 0; i < 12; ++i) r.rows.push_back({static_cast<std::int64_t>(10 + 2 * i), 17 + i % 7});
  r.rows.push_back({186, 24});
  auto samples = r.samples();
  samples.resize(240000, 0.0f);
  AsrManager manager(configWith(1, true, false),
                     AsrModels::loadFromFolder(scriptedPack("v3-needs-trimmedTail"), AsrModelVersion::v3));
  ChunkProcessor::WindowTask task;
  task.window = {0, 0, 0, 0, 240000, 240000, true};
  task.samples = samples;
  task.modelVersion = AsrModelVersion::v3;
  task.manager = &manager;
  const auto result = ChunkProcessor::decodeWindow(task, {});
  EXPECT_EQ(result.tokens.size(), 12u);
  EXPECT_EQ(messagesStartingWith("Empty decode of 15.0 s of speech recovered with the trimmedTail length policy: 12 "
                                 "tokens")
                .size(),
            1u);
}

// ---- Scheduling, with an instrumented window decode ----

class Gate {
 public:
  void open(std::int64_t index) {
    std::lock_guard lock(mutex_);
    opened_.insert(index);
    wake_.notify_all();
  }
  void openAll() {
    std::lock_guard lock(mutex_);
    all_ = true;
    wake_.notify_all();
  }
  // Waits for its index or a stop; false when stopped.
  bool pass(std::int64_t index, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return wake_.wait(lock, stop, [&] { return all_ || opened_.contains(index); });
  }
  void started(std::int64_t index, std::int64_t worker) {
    std::lock_guard lock(mutex_);
    starts_.emplace_back(index, worker);
    wake_.notify_all();
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> waitForStarts(std::size_t count) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return starts_.size() >= count; });
    return starts_;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::set<std::int64_t> opened_;
  bool all_ = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> starts_;
};

class ChunkScheduling : public ChunkedTranscription {
 protected:
  // Ten fixed v2 windows over silence.
  std::int64_t total = (161 * 9 + 100) * F;
  ChunkProcessor processor{std::make_shared<ArrayAudioSampleSource>(std::vector<float>(total, 0.0f)), total,
                           AppLogger("ChunkProcessor"), 2.0, 1280, 0};
  AsrManager manager{configWith(4, true, false), models(v2)};
  Gate gate;
  std::atomic<int> running{0};

  ChunkProcessor::WindowDecoder decoder(std::optional<std::int64_t> failing = std::nullopt) {
    return [this, failing](ChunkProcessor::WindowTask task, std::stop_token stop) {
      ++running;
      gate.started(task.window.index, task.workerIndex);
      const bool passed = gate.pass(task.window.index, stop);
      std::this_thread::sleep_for(std::chrono::milliseconds(passed ? 0 : 20));  // a slow stop
      --running;
      if (!passed) throw platform::Cancelled();
      if (failing == task.window.index) throw ASRError::processingFailed("window failed");
      return ChunkProcessor::TaskResult{
          task.window.index, {{110 + task.window.index, task.window.start / F + 40, 0.9f, 1}}, task.workerIndex};
    };
  }
};

TEST_F(ChunkScheduling, BoundedFirstInFirstOutWorkers) {
  std::vector<std::int64_t> reports;
  manager.setWindowHandler([&](const AsrManager::WindowProgress& p) {
    EXPECT_EQ(p.windowCount, 10);
    reports.push_back(p.index);
  });
  std::optional<ASRResult> result;
  std::thread driver([&] {
    result = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt, {}, decoder());
  });
  auto starts = gate.waitForStarts(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  starts = gate.starts();
  ASSERT_EQ(starts.size(), 4u);  // no fifth window before a worker is free
  std::set<std::pair<std::int64_t, std::int64_t>> first(starts.begin(), starts.end());
  EXPECT_EQ(first, (std::set<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  gate.open(2);
  starts = gate.waitForStarts(5);
  EXPECT_EQ(starts[4], (std::pair<std::int64_t, std::int64_t>{4, 2}));  // on the worker window 2 freed
  for (std::int64_t i : {3, 1, 0, 9, 8, 7, 6, 5, 4}) gate.open(i);
  driver.join();
  ASSERT_TRUE(result);
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 0; i < 10; ++i) expected.push_back(110 + i);
  EXPECT_EQ(ids(*result), expected);  // plan order
  ASSERT_EQ(reports.size(), 10u);
  EXPECT_EQ(reports[0], 2);  // completion order
  EXPECT_EQ(std::set<std::int64_t>(reports.begin(), reports.end()).size(), 10u);
  EXPECT_EQ(messagesStartingWith("ChunkProcessor using worker pool of size 4").size(), 1u);
}

TEST_F(ChunkScheduling, CancelStopsEveryWindowFirst) {
  std::stop_source stop;
  std::exception_ptr error;
  int runningAtError = -1;
  std::thread driver([&] {
    try {
      processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt, stop.get_token(), decoder());
    } catch (...) {
      runningAtError = running.load();
      error = std::current_exception();
    }
  });
  gate.waitForStarts(4);
  stop.request_stop();
  driver.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), platform::Cancelled);
  EXPECT_EQ(runningAtError, 0);
}

TEST_F(ChunkScheduling, AFailingWindowFailsTheWholeTranscription) {
  std::exception_ptr error;
  int runningAtError = -1;
  std::thread driver([&] {
    try {
      processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt, {}, decoder(1));
    } catch (...) {
      runningAtError = running.load();
      error = std::current_exception();
    }
  });
  gate.waitForStarts(4);
  gate.open(1);
  driver.join();
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const ASRError& e) {
    EXPECT_EQ(e.message(), "window failed");
  }
  EXPECT_EQ(runningAtError, 0);
}

TEST_F(ChunkScheduling, ProgressForATwoWindowPlan) {
  const std::int64_t count = 300 * F;
  const ChunkProcessor two(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(count, 0.0f)), count,
                           AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  std::vector<double> values;
  gate.openAll();
  two.process(manager, std::chrono::steady_clock::now(), [&](double v) { values.push_back(v); }, std::nullopt, {},
              decoder());
  EXPECT_EQ(values, (std::vector<double>{static_cast<double>(186 * F) / static_cast<double>(count)}));
}

TEST_F(ChunkScheduling, PoolSizes) {
  EXPECT_EQ(processor.makeWorkerPool(manager, 4)->workers.size(), 4u);
  EXPECT_EQ(processor.makeWorkerPool(manager, 1)->workers.size(), 1u);
  EXPECT_FALSE(processor.makeWorkerPool(manager, 0));
  AsrManager empty(configWith(4, true, false));
  EXPECT_FALSE(processor.makeWorkerPool(empty, 4));
  EXPECT_EQ(ASRConfig(16000, TdtConfig{}, 1024, -3, false, 480000, std::nullopt, false, true, 0.5, true,
                      AudioConverter::ResamplerQuality::balanced)
                .parallelChunkConcurrency(),
            1);
}

}  // namespace
