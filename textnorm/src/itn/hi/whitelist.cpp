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
  detail::word_pass p(text);
  if (p.words.empty()) return std::string(text);
  const word_list words(p.words);
  std::size_t i = 0;
  while (i < words.size()) {
    bool done = false;
    for (const auto& e : entries) {
      std::size_t count = 0;
      if (detail::words_match(words, i, e.spoken, count)) {
        p.out.emplace_back(e.written);
        i += count;
        done = true;
        break;
      }
    }
    if (!done) p.out.emplace_back(words[i++]);
  }
  return p.joined();
}

}  // namespace textnorm::itn::hi
