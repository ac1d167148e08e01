// Hindi whitelist: titles and two fraction words.
#include "textnorm/src/itn/hi/common.h"

#include <array>

namespace textnorm::itn::hi {

std::string itn_hi_whitelist(std::string_view text) {
  struct entry {
    std::string_view spoken, written;
  };
  static constexpr std::array<entry, 7> entries = {{
      {"श्रीमान", "श्री."},
      {"श्रीमती", "स्मि."},
      {"मास्टर", "मा."},
      {"डॉक्टर", "डॉ."},
      {"कुमारी", "कु."},
      {"पाव", "१/४"},
      {"आधा", "१/२"},
  }};
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) -> std::size_t {
    // The first matching entry wins. It is replaced without regard to the words around it, so
    // "आधा" becomes "१/२" wherever it stands.
    for (const auto& e : entries) {
      std::size_t count = 0;
      if (detail::words_match(words, i, e.spoken, count)) {
        out.emplace_back(e.written);
        // Steps over all the matched words; `count` is set by the successful match.
        return i + count;
      }
    }
    out.emplace_back(words[i]);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
