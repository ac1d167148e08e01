#include "TirlowEngine/Model/Decision.h"

namespace tirlow {

std::string_view rawValue(Decision decision) { return decision == Decision::remove ? "remove" : "keep"; }

}  // namespace tirlow

namespace platform::json {

Value Codec<tirlow::Decision>::encode(tirlow::Decision decision, const Encoder&) {
  return Value(std::string(tirlow::rawValue(decision)));
}

tirlow::Decision Codec<tirlow::Decision>::decode(const Decoder& decoder) {
  const auto text = decoder.decode<std::string>();
  if (text == "remove") return tirlow::Decision::remove;
  if (text == "keep") return tirlow::Decision::keep;
  decoder.fail(DecodingError::Kind::dataCorrupted, "unknown decision \"" + text + "\"");
}

}  // namespace platform::json
