#include <gtest/gtest.h>

#include "TirlowEngine/Audio/AudioBlock.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioFormatKind.h"
#include "TirlowEngine/Audio/AudioInfo.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace pj = platform::json;
using namespace tirlow;

TEST(AudioFormatKind, FromExtensionLowerCasesAndAcceptsAliases) {
  const struct {
    const char* extension;
    std::optional<AudioFormatKind> kind;
  } cases[] = {
      {"wav", AudioFormatKind::wav},   {"WAV", AudioFormatKind::wav},   {"AIF", AudioFormatKind::aiff},
      {"Aif", AudioFormatKind::aiff},  {"aif", AudioFormatKind::aiff},  {"aiff", AudioFormatKind::aiff},
      {"caf", AudioFormatKind::caf},   {"Mp3", AudioFormatKind::mp3},   {"m4a", AudioFormatKind::m4a},
      {"AAC", AudioFormatKind::m4a},   {"FLAC", AudioFormatKind::flac}, {"wave", std::nullopt},
      {"mp4", std::nullopt},           {"ogg", std::nullopt},           {"", std::nullopt},
      {".wav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(audioFormatKindFromExtension(c.extension), c.kind) << c.extension;
}

TEST(AudioFormatKind, RawValuesAreExactAndCaseSensitive) {
  std::vector<std::string> raw;
  for (const auto kind : allAudioFormatKinds) {
    raw.emplace_back(rawValue(kind));
    EXPECT_EQ(audioFormatKindFromRawValue(rawValue(kind)), kind);
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"wav", "aiff", "caf", "mp3", "m4a", "flac"}));
  EXPECT_EQ(audioFormatKindFromRawValue("WAV"), std::nullopt);
  EXPECT_EQ(audioFormatKindFromRawValue("aif"), std::nullopt);
  EXPECT_EQ(std::hash<AudioFormatKind>{}(AudioFormatKind::caf), std::hash<std::string_view>{}("caf"));
}

TEST(AudioFormatKind, JsonIsTheRawValue) {
  EXPECT_EQ(pj::dump(pj::encode(AudioFormatKind::m4a)), R"("m4a")");
  EXPECT_EQ(pj::decodeText<AudioFormatKind>(R"("flac")"), AudioFormatKind::flac);
  try {
    pj::decodeText<AudioFormatKind>(R"("aac")");
    ADD_FAILURE() << "decoded an alias";
  } catch (const pj::DecodingError& error) {
    EXPECT_EQ(error.kind(), pj::DecodingError::Kind::dataCorrupted);
  }
}

TEST(AudioInfo, JsonKeysInOrderAndAllRequired) {
  const AudioInfo info(48000, 2, 96000);
  EXPECT_EQ(pj::dump(pj::encode(info)), R"({"sampleRate":48000,"channels":2,"frames":96000})");
  EXPECT_EQ(pj::decodeText<AudioInfo>(pj::dump(pj::encode(info))), info);
  EXPECT_DOUBLE_EQ(info.duration(), 2.0);
  try {
    pj::decodeText<AudioInfo>(R"({"sampleRate":48000,"channels":2})");
    ADD_FAILURE() << "decoded without frames";
  } catch (const pj::DecodingError& error) {
    EXPECT_EQ(error.kind(), pj::DecodingError::Kind::keyNotFound);
  }
  EXPECT_THROW(pj::decodeText<AudioInfo>(R"({"sampleRate":48000,"channels":"2","frames":1})"), pj::DecodingError);
}

TEST(AudioBlock, FramesAreTheFirstChannelsLength) {
  EXPECT_EQ(AudioBlock().frames(), 0);
  EXPECT_EQ(AudioBlock(10, {std::vector<float>(512), std::vector<float>(512)}).frames(), 512);
}

TEST(AudioError, EqualityByCaseAndPayload) {
  EXPECT_EQ(AudioError::damaged("a.wav"), AudioError::damaged("a.wav"));
  EXPECT_NE(AudioError::damaged("a.wav"), AudioError::missing("a.wav"));
  EXPECT_NE(AudioError::damaged("a.wav"), AudioError::damaged("b.wav"));
  EXPECT_EQ(AudioError::diskFull(), AudioError::diskFull());
  EXPECT_NE(AudioError::diskFull(), AudioError::cancelled());
  EXPECT_EQ(AudioError::unsupported("ogg").payload(), "ogg");
  EXPECT_EQ(AudioError::sampleRateTooLow("x.mp3").kind(), AudioError::Kind::sampleRateTooLow);
}
