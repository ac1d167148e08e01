// Any bytes as text into the Phonon normaliser: it never fails, and what it
// gives back is always valid UTF-8.
#include "fuzz/FuzzSupport.h"

#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "platform/foundation/Text/Unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::string out = dezerezizi::PhononTextNormalizer::normalize(tirlow::fuzz::asText(data, size));
    if (!platform::unicode::isValidUtf8(out)) tirlow::fuzz::fault("normalize gave invalid UTF-8", out.c_str());
  } catch (const std::exception& e) {
    tirlow::fuzz::fault("normalize threw", e.what());
  } catch (...) {
    tirlow::fuzz::fault("normalize threw something of no standard type", "");
  }
  return 0;
}
