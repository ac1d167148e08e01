// Raw text through the whole LuxTts front end over the fixture bundle:
// normalising and phonemizing never fail, the result is well-formed UTF-8
// without doubled, leading or trailing spaces, and the same text reads the
// same twice.

#include "fuzz/FuzzSupport.h"

#include "Dezerezizi/LuxTts/LuxTtsG2p.h"
#include "Dezerezizi/tests/support/LuxTtsBundleWriter.h"
#include "platform/foundation/Text/Unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const dezerezizi::LuxTtsG2p g2p =
      dezerezizi::LuxTtsG2p::fromBytes(dezerezizi::testing::rawDeflate(dezerezizi::testing::luxTtsFixtureLexicon()),
                                       dezerezizi::testing::luxTtsFixtureAux());
  const auto text = tirlow::fuzz::asText(data, size);
  const std::string phonemes = g2p.phonemizeText(text);
  if (!platform::unicode::isValidUtf8(phonemes)) tirlow::fuzz::fault("ill-formed UTF-8 out", "");
  if (phonemes.find("  ") != std::string::npos) tirlow::fuzz::fault("a doubled space", phonemes.c_str());
  if (!phonemes.empty() && (phonemes.front() == ' ' || phonemes.back() == ' ')) {
    tirlow::fuzz::fault("a space at an end", phonemes.c_str());
  }
  if (g2p.phonemizeText(text) != phonemes) tirlow::fuzz::fault("two readings of one text differ", phonemes.c_str());
  return 0;
}
