/*
 * Checks the exact text and JSON of the performance metrics, the life of a progress session, and
 * the host and memory facts read from the system. Formatting and parsing are tested on fixed
 * inputs, while live values are checked only for their pattern or their relation to each other. A
 * progress session queues its values on a stream, so the tests can report first and read
 * afterwards, even once the session is closed. The last test captures log output and calls one
 * shared reporter from several threads.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "Dezerezizi/Foundation/ASRPerformanceMetrics.h"
#include "Dezerezizi/Foundation/ProgressEmitter.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/tests/TestSupport.h"

using dezerezizi::ASRPerformanceMetrics;
using dezerezizi::ProgressEmitter;
using dezerezizi::SystemInfo;

namespace {
// Takes values until tryReceive has none ready, so it also returns on a stream that is still open.
// Whatever is to be seen must be queued beforehand, and it is consumed here.
std::vector<double> drain(const ProgressEmitter::Stream& stream) {
  std::vector<double> values;
  while (auto value = stream->tryReceive()) values.push_back(*value);
  return values;
}
}  // namespace

TEST(ASRPerformanceMetrics, SummaryIsExact) {
  // The values are positional and follow the order of the summary lines. Two of them test
  // rounding: 0.0005 becomes 0.001, and 812.25, exactly halfway in binary, goes to the even digit
  // as 812.2.
  ASRPerformanceMetrics metrics{0.1234, 1.5, 0.0005, 2.25, 35.0f, 812.25f, std::nullopt};
  EXPECT_EQ(metrics.summary(),
            "Performance Metrics:\n"
            "- Preprocessor: 0.123s\n"
            "- Encoder: 1.500s\n"
            "- Decoder: 0.001s\n"
            "- Total: 2.250s\n"
            "- RTFx: 35.0x real-time\n"
            "- Peak Memory: 812.2 MB\n"
            "- GPU Utilization: N/A");
  metrics.gpuUtilization = 42.0f;
  EXPECT_TRUE(metrics.summary().ends_with("\n- GPU Utilization: 42.0%"));
}

TEST(ASRPerformanceMetrics, JsonKeysInFieldOrderAndOptionalGpu) {
  // 100.1f has no exact binary form. It must be written as 100.1, not as the longer digits that
  // widening it to double would show. The empty GPU value leaves its key out altogether.
  ASRPerformanceMetrics metrics{0.5, 1, 2, 3.5, 20.5f, 100.1f, std::nullopt};
  EXPECT_EQ(platform::json::dump(platform::json::encode(metrics)),
            R"({"preprocessorTime":0.5,"encoderTime":1,"decoderTime":2,"totalProcessingTime":3.5,"rtfx":20.5,"peakMemoryMB":100.1})");
  metrics.gpuUtilization = 12.5f;
  EXPECT_EQ(platform::json::decode<ASRPerformanceMetrics>(platform::json::encode(metrics)), metrics);

  // An unknown key is ignored and a missing gpuUtilization decodes as empty.
  const auto decoded = platform::json::decodeText<ASRPerformanceMetrics>(
      R"({"preprocessorTime":0,"encoderTime":0,"decoderTime":0,"totalProcessingTime":0,"rtfx":1,"peakMemoryMB":2,"extra":true})");
  EXPECT_EQ(decoded.gpuUtilization, std::nullopt);

  // Unlike the GPU value, rtfx is required, so its absence is an error and not a default.
  try {
    platform::json::decodeText<ASRPerformanceMetrics>(
        R"({"preprocessorTime":0,"encoderTime":0,"decoderTime":0,"totalProcessingTime":0,"peakMemoryMB":2})");
    FAIL() << "decoded without rtfx";
  } catch (const platform::json::DecodingError& error) {
    EXPECT_EQ(error.kind(), platform::json::DecodingError::Kind::keyNotFound);
  }
  EXPECT_THROW(platform::json::decodeText<ASRPerformanceMetrics>(
                   R"({"preprocessorTime":"x","encoderTime":0,"decoderTime":0,"totalProcessingTime":0,"rtfx":1,"peakMemoryMB":2})"),
               platform::json::DecodingError);
}

TEST(ProgressEmitter, SessionYieldsZeroReportsClampedThenOneAndEnds) {
  ProgressEmitter emitter;
  auto stream = emitter.ensureSession();
  // Joining returns the same stream and must not queue a second 0.
  EXPECT_EQ(emitter.ensureSession(), stream);  // joined, 0 yielded once
  EXPECT_TRUE(emitter.isActive());
  emitter.report(0.25);
  emitter.report(1.7);
  emitter.report(-0.2);
  emitter.report(std::nan(""));
  emitter.finishSession();
  EXPECT_FALSE(emitter.isActive());
  // Opening gives 0, then 0.25 passes unchanged, 1.7 is clamped to 1, -0.2 is clamped to 0, NaN
  // adds nothing, and finishing gives 1. Values may go backwards: the emitter does not force
  // progress to rise.
  EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
  EXPECT_TRUE(stream->isEnded());

  // A new session is a new stream; reports between sessions go nowhere.
  emitter.report(0.5);
  auto next = emitter.ensureSession();
  EXPECT_NE(next, stream);
  // The 0.5 reported between the sessions is not kept for the new stream.
  EXPECT_EQ(drain(next), (std::vector<double>{0.0}));
}

TEST(ProgressEmitter, FailCarriesTheErrorAndFinishWithoutSessionDoesNothing) {
  ProgressEmitter emitter;
  emitter.finishSession();
  emitter.failSession(std::make_exception_ptr(std::runtime_error("nothing open")));
  EXPECT_FALSE(emitter.isActive());

  auto stream = emitter.ensureSession();
  emitter.report(0.5);
  emitter.failSession(std::make_exception_ptr(std::runtime_error("model failed")));
  EXPECT_FALSE(emitter.isActive());
  // Values queued before the failure are delivered first, and the error comes on the third
  // receive. A failed session gets no closing 1.
  EXPECT_EQ(stream->receive(), 0.0);
  EXPECT_EQ(stream->receive(), 0.5);
  try {
    stream->receive();
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "model failed");
  }
  emitter.finishSession();  // closed already: nothing more
}

TEST(SystemInfo, SummaryWording) {
  // 34359738368 is 32 * 2^30, hence 32 GB; the core counts 8 and 16 are printed as 8/16.
  SystemInfo::Host host{"6.1.0-18-amd64", "x86_64", "AMD Ryzen 7 5800X 8-Core Processor", 8, 16, 34359738368ull};
  EXPECT_EQ(SystemInfo::summary(host),
            "Linux 6.1.0-18-amd64 arch=x86_64, chip=AMD Ryzen 7 5800X 8-Core Processor, cores=8/16, mem=32 GB, rosetta=false");

  const auto live = SystemInfo::summary();
  // The live values differ between machines, so only the layout is matched. The chip pattern
  // allows spaces, as processor names contain them.
  EXPECT_TRUE(std::regex_match(live, std::regex(R"(Linux \S+ arch=\S+, chip=.+, cores=\d+/\d+, mem=[0-9.]+ [KMGTPE]?B, rosetta=false)")))
      << live;
}

TEST(SystemInfo, ChipFallsBackFromModelNameToHardwareToUnknown) {
  EXPECT_EQ(SystemInfo::chipName("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU\nflags\t: fpu\n"),
            "Intel(R) Xeon(R) CPU");
  // Without a "model name" line the Hardware line is used. A processor index alone, as in the next
  // case, names no chip.
  EXPECT_EQ(SystemInfo::chipName("processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\nRevision\t: c03111\n"), "BCM2835");
  EXPECT_EQ(SystemInfo::chipName("processor : 0\n"), "UnknownChip");
  EXPECT_EQ(SystemInfo::chipName(""), "UnknownChip");
}

TEST(SystemInfo, ByteCountsInBinaryUnits) {
  // Units step by 1024 and trailing zeros are dropped: 8000000000 / 2^30 is about 7.4506 and
  // prints as 7.45, while 15 * 2^30 + 2^29 prints as 15.5. Zero and one have wordings of their
  // own.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {512, "512 bytes"},
      {2048, "2 KB"},
      {1536ull * 1024, "1.5 MB"},
      {16ull << 30, "16 GB"},
      {(15ull << 30) + (1ull << 29), "15.5 GB"},
      {8000000000ull, "7.45 GB"},
      {3ull << 40, "3 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SystemInfo::byteCountText(bytes), text) << bytes;
}

TEST(SystemInfo, MemoryProbesReadTheProcessStatus) {
  // A kB figure is multiplied by 1024, so 1024 kB gives 1048576, while Threads has no unit and
  // stays 3. A missing field and one without a number both give an empty result.
  const char* status = "Name:\tx\nVmHWM:\t  2048 kB\nVmRSS:\t  1024 kB\nRssAnon:\t 512 kB\nThreads:\t3\n";
  EXPECT_EQ(SystemInfo::statusBytes(status, "VmRSS"), 1024u * 1024);
  EXPECT_EQ(SystemInfo::statusBytes(status, "VmHWM"), 2048u * 1024);
  EXPECT_EQ(SystemInfo::statusBytes(status, "Threads"), 3u);
  EXPECT_EQ(SystemInfo::statusBytes(status, "VmSwap"), std::nullopt);
  EXPECT_EQ(SystemInfo::statusBytes("VmRSS:\tlots kB\n", "VmRSS"), std::nullopt);

  // Resident memory is read before the peak, so growth between the two reads can only raise the
  // peak and does not upset the comparison below.
  const auto resident = SystemInfo::residentMemoryBytes();
  const auto peak = SystemInfo::peakResidentMemoryBytes();
  // Stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(resident && peak);
  EXPECT_GT(*resident, 0u);
  EXPECT_GE(*peak, *resident);
  ASSERT_TRUE(SystemInfo::physicalFootprintBytes());
  // The figures come from separate reads and may drift apart, so 1 GiB of slack is allowed.
  EXPECT_LE(*SystemInfo::physicalFootprintBytes(), *resident + (1ull << 30));
  EXPECT_EQ(SystemInfo::peakPhysicalFootprintBytes().value_or(-1) > 0, true);
}

class SystemInfoReporterTest : public dezerezizi::testing::LogCapture {};

TEST_F(SystemInfoReporterTest, ConcurrentCallersLogExactlyOneLine) {
  dezerezizi::AppLogger logger("ASR");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dezerezizi::SystemInfoReporter::shared().logOnce(logger); });
  for (auto& thread : threads) thread.join();
  // A ninth call, after the threads have ended, must add no line either.
  dezerezizi::SystemInfoReporter::shared().logOnce(logger);

  const auto entries = sink_->entries();
  // An ASSERT, because entries[0] is read next and must exist.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, platform::log::LogType::info);
  EXPECT_TRUE(entries[0].message.starts_with("Host environment: Linux ")) << entries[0].message;
}
