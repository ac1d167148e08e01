// The StyleTTS2 symbol table and the encoding of a phoneme string into its
// ids: the pad "$" (0), 16 punctuation symbols with the space (1 to 16), the
// Latin letters (17 to 68) and 108 IPA symbols (69 to 176). A symbol is
// one character (extended grapheme cluster) in NFC, so "'" followed by
// U+0329 is one symbol (174).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dezerezizi::StyleTTS2TextCleaner {

inline constexpr std::string_view pad = "$";
inline constexpr std::string_view punctuation = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
inline constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view lettersIPA =
    "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'\u0329'ᵻ";
inline constexpr int vocabularySize = 177;

// The symbols in id order, each one character; built once.
const std::vector<std::string>& symbols();
const std::unordered_map<std::string, std::int32_t>& symbolToId();
// The 16 punctuation characters (space included), as a set's members.
const std::vector<std::string>& punctuationSymbols();

// The ids of the text's characters that are symbols, in order, after the
// pad id when addPad is set; other characters are dropped.
std::vector<std::int32_t> encode(std::string_view text, bool addPad = true);

}  // namespace dezerezizi::StyleTTS2TextCleaner
