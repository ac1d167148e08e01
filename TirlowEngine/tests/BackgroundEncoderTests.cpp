#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

#include "SyntheticRender.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/BackgroundEncoder.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/Exporter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow {
namespace {

using Channels = std::vector<std::vector<float>>;

// Keeps what it is given; fails the write of one block when asked, and is
// slow enough that blocks pile up in the queue.
class QueuedBlocksEncoder final : public AudioEncoder {
 public:
  const std::filesystem::path& url() const override { return url_; }
  double fileSampleRate() const override { return 44100; }
  void write(const Channels& channels) override {
    if (closed) throw ExportError::encoderFailed("a.mp3", -1);
    std::this_thread::sleep_for(delay);
    std::lock_guard held(lock);
    if (failAt >= 0 && int(blocks.size()) == failAt) throw AudioError::diskFull();
    blocks.push_back(channels);
  }
  void finish() override {
    if (!closed) ++finished;
    closed = true;
  }
  void abandon() noexcept override {
    if (!closed) ++abandoned;
    closed = true;
  }

  std::mutex lock;
  std::vector<Channels> blocks;
  int failAt = -1;
  std::chrono::microseconds delay{200};
  std::atomic<bool> closed{false};
  std::atomic<int> finished{0}, abandoned{0};

 private:
  std::filesystem::path url_ = "/x/a.mp3";
};

Channels numberedBlock(int index, std::size_t frames) {
  Channels channels(2, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    channels[0][i] = float(index) + float(i) / float(frames);
    channels[1][i] = -channels[0][i];
  }
  return channels;
}

// Far more frames than the queue holds, in blocks of changing sizes: the
// wrapped encoder gets every block, whole and in order, before finish.
TEST(BackgroundEncoder, HandsOnEveryBlockInOrderThenFinishes) {
  auto inner = std::make_shared<QueuedBlocksEncoder>();
  BackgroundEncoder encoder(inner);
  EXPECT_EQ(encoder.url(), inner->url());
  EXPECT_EQ(encoder.fileSampleRate(), 44100);
  std::vector<Channels> given;
  for (int i = 0; i < 40; ++i) {
    given.push_back(numberedBlock(i, i % 3 == 0 ? 65536 : 8192 + std::size_t(i)));
    encoder.write(given.back());
  }
  encoder.write(Channels(2));  // no frames: nothing to hand on
  encoder.finish();
  EXPECT_EQ(inner->finished, 1);
  EXPECT_EQ(inner->blocks, given);
  // After finish, as for any encoder: a write fails, finish does nothing.
  EXPECT_THROW(encoder.write(numberedBlock(0, 16)), ExportError);
  encoder.finish();
  encoder.abandon();
  EXPECT_EQ(inner->finished, 1);
  EXPECT_EQ(inner->abandoned, 0);
}

// The wrapped encoder's error keeps its type and is thrown by the next write
// or by finish; the file is then abandoned, not finished.
TEST(BackgroundEncoder, TheEncodersErrorReachesTheWriter) {
  for (const bool byFinish : {false, true}) {
    SCOPED_TRACE(byFinish ? "finish" : "write");
    auto inner = std::make_shared<QueuedBlocksEncoder>();
    inner->failAt = 3;
    BackgroundEncoder encoder(inner);
    bool thrown = false;
    try {
      for (int i = 0; i < (byFinish ? 5 : 200); ++i) encoder.write(numberedBlock(i, 4096));
      encoder.finish();
    } catch (const AudioError& error) {
      thrown = true;
      EXPECT_EQ(error.kind(), AudioError::Kind::diskFull);
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(inner->blocks.size(), 3u);
    EXPECT_EQ(inner->finished, 0);
    encoder.abandon();
    EXPECT_EQ(inner->abandoned, 1);
  }
}

// Abandoning with blocks still queued drops them and closes the file; the
// wrapped encoder is never written to afterwards.
TEST(BackgroundEncoder, AbandonDropsWhatIsQueued) {
  auto inner = std::make_shared<QueuedBlocksEncoder>();
  inner->delay = std::chrono::milliseconds(50);
  {
    BackgroundEncoder encoder(inner);
    for (int i = 0; i < 8; ++i) encoder.write(numberedBlock(i, 65536));
    encoder.abandon();
    EXPECT_EQ(inner->abandoned, 1);
    const auto written = inner->blocks.size();
    EXPECT_LT(written, 8u);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(inner->blocks.size(), written);
  }
  EXPECT_EQ(inner->finished, 0);
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An export whose encoders run on their own threads writes the very bytes
// of one that encodes on the exporting thread, one file and one per
// speaker alike.
TEST(BackgroundEncoder, ExportsWriteTheSameFiles) {
  const auto graph = std::make_shared<testing::SyntheticRender>(
      48000, 48000 * 3,
      std::vector<testing::SyntheticTrack>{{testing::SyntheticTrack::Kind::speech, 1, 0.1, 1},
                                           {testing::SyntheticTrack::Kind::speech, 2, 0.03, 2}});
  for (const auto format : {ExportFormat::mp3, ExportFormat::m4a, ExportFormat::flac, ExportFormat::wav}) {
    for (const bool perSpeaker : {false, true}) {
      SCOPED_TRACE(std::string(rawValue(format)) + (perSpeaker ? " per speaker" : " mix"));
      std::vector<std::string> files[2];
      std::vector<int> renders[2];
      for (const bool background : {false, true}) {
        auto folder = platform::PrivateTempFolder::create("background-export-");
        Exporter exporter(graph, {"Ann", "Bo"}, LameLibrary::defaultPath());
        exporter.encodesInBackground = background;
        ExportOptions options;
        options.format = format;
        options.perSpeaker = perSpeaker;
        options.folder = folder.path();
        options.baseName = "Talk";
        for (const auto& file : exporter.exportFiles(options, {}, {}).files) {
          files[background].push_back(fileBytes(file.url));
          renders[background].push_back(file.renders);
        }
      }
      ASSERT_EQ(files[0].size(), perSpeaker ? 2u : 1u);
      EXPECT_EQ(renders[0], renders[1]);
      ASSERT_EQ(files[0].size(), files[1].size());
      for (std::size_t i = 0; i < files[0].size(); ++i) {
        EXPECT_GT(files[0][i].size(), 1000u);
        EXPECT_TRUE(files[0][i] == files[1][i]) << "file " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tirlow
