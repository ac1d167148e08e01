#include <gtest/gtest.h>

#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportFormat.h"
#include "TirlowEngine/Export/ExportResult.h"

namespace tirlow {
namespace {

TEST(ExportFormat, RawValuesAreExactLowerCaseExtensions) {
  EXPECT_EQ(exportFormatFromRawValue("flac"), ExportFormat::flac);
  EXPECT_EQ(exportFormatFromRawValue("wav"), ExportFormat::wav);
  for (const char* text : {"FLAC", "", "ogg", "Mp3", " wav"}) {
    EXPECT_FALSE(exportFormatFromRawValue(text)) << text;
  }
  EXPECT_EQ(allExportFormats, (std::array{ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac, ExportFormat::mp3}));
  EXPECT_TRUE(isLossy(ExportFormat::m4a));
  EXPECT_TRUE(isLossy(ExportFormat::mp3));
  EXPECT_FALSE(isLossy(ExportFormat::wav));
  EXPECT_FALSE(isLossy(ExportFormat::flac));
  EXPECT_EQ(std::hash<ExportFormat>{}(ExportFormat::m4a), std::hash<std::string_view>{}("m4a"));
}

TEST(ExportFormat, CodesAsItsBareRawValue) {
  EXPECT_EQ(platform::json::dump(platform::json::encode(ExportFormat::m4a)), "\"m4a\"");
  EXPECT_EQ(platform::json::decodeText<ExportFormat>("\"mp3\""), ExportFormat::mp3);
  try {
    (void)platform::json::decodeText<ExportFormat>("\"aiff\"");
    FAIL() << "aiff decoded";
  } catch (const platform::json::DecodingError& error) {
    EXPECT_EQ(error.kind(), platform::json::DecodingError::Kind::dataCorrupted);
  }
}

TEST(ExportError, DescriptionsAreTheSheetsSentences) {
  EXPECT_EQ(ExportError::formatUnavailable(ExportFormat::flac).description(),
            "FLAC export is not available on this computer");
  EXPECT_EQ(ExportError::formatUnavailable(ExportFormat::mp3).description(),
            "MP3 export is not available on this computer");
  EXPECT_EQ(ExportError::encoderFailed("Talk.m4a", -50).description(),
            "the encoder failed while writing Talk.m4a (status -50)");
  EXPECT_EQ(ExportError::cannotWrite("Talk.wav").description(), "Talk.wav could not be written to the folder");
  EXPECT_EQ(ExportError::renderIncomplete(0, 44100).description(), "the render ended after 0 of 44100 frames");
  EXPECT_EQ(ExportError::fileIncomplete("A.wav", 10, 20).description(),
            "A.wav was not written completely: it holds 10 of 20 frames");
}

TEST(ExportError, EqualityGoesByCaseAndPayload) {
  EXPECT_EQ(ExportError::encoderFailed("a", 1), ExportError::encoderFailed("a", 1));
  EXPECT_NE(ExportError::encoderFailed("a", 1), ExportError::encoderFailed("a", 2));
  EXPECT_NE(ExportError::cannotWrite("a"), ExportError::encoderFailed("a", -1));
  EXPECT_NE(ExportError::formatUnavailable(ExportFormat::mp3), ExportError::formatUnavailable(ExportFormat::wav));
  EXPECT_NE(ExportError::fileIncomplete("a", 1, 2), ExportError::fileIncomplete("a", 1, 3));
}

TEST(ExportResult, AnyPeakOverCeiling) {
  ExportResult result;
  EXPECT_FALSE(result.anyPeakOverCeiling());
  result.files.resize(2);
  EXPECT_FALSE(result.anyPeakOverCeiling());
  result.files[1].peakOverCeiling = true;
  EXPECT_TRUE(result.anyPeakOverCeiling());
}

}  // namespace
}  // namespace tirlow
