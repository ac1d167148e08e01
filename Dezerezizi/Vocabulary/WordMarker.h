// The word-start marker of subword vocabularies: a token that begins a word
// begins with "▁" (U+2581) or, once the marker has become a space, with a
// space.
#pragma once

#include <string>
#include <string_view>

namespace dezerezizi {

bool isWordStartPiece(std::string_view token);
// The token without its leading marker; unchanged when it has none.
std::string strippingWordStartMarker(std::string_view token);

}  // namespace dezerezizi
