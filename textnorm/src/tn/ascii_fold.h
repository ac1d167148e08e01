// Latin letters with umlauts, accents and the sharp s written in plain
// ASCII, as the German, Spanish and French written-to-spoken classes say
// them: "ä" to "ae", "ß" to "ss", accents dropped ("é" to "e", "ñ" to
// "n"). Every other character is copied. The tables hold ordinary
// spelling; the classes fold what they take from them. C++17.
#pragma once

#include <string>
#include <string_view>

namespace textnorm::tn {

inline const char* folded_letter(char32_t c) noexcept {
  switch (c) {
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE5: case 0x101: return "a";
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0x100: return "A";
    case 0xE4: case 0xE6: return "ae";
    case 0xC4: case 0xC6: return "Ae";
    case 0xE7: return "c";
    case 0xC7: return "C";
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: return "e";
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: return "E";
    case 0xEC: case 0xED: case 0xEE: case 0xEF: return "i";
    case 0xCC: case 0xCD: case 0xCE: case 0xCF: return "I";
    case 0xF1: return "n";
    case 0xD1: return "N";
    case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF8: return "o";
    case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD8: return "O";
    case 0xF6: case 0x153: return "oe";
    case 0xD6: case 0x152: return "Oe";
    case 0xF9: case 0xFA: case 0xFB: return "u";
    case 0xD9: case 0xDA: case 0xDB: return "U";
    case 0xFC: return "ue";
    case 0xDC: return "Ue";
    case 0xFD: case 0xFF: return "y";
    case 0xDD: return "Y";
    case 0xDF: return "ss";
    default: return nullptr;
  }
}

// Only two-byte sequences hold the letters above; everything else is
// copied byte for byte.
inline std::string fold_to_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xE0) == 0xC0 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      const char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      if (const char* f = folded_letter(c)) {
        out += f;
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace textnorm::tn
