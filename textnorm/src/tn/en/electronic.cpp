#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"
#include "textnorm/src/tn/digit_tables.h"

#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

struct word_sets {
  word_set schemes = make_set(tables::scheme_words);
  word_set generic = make_set(tables::generic_domains);
  word_set countries = make_set(tables::country_codes);
  word_set brands = make_set(tables::brand_words);
  word_set extensions = make_set(tables::file_extensions);
  word_set dictionary = make_set(tables::segmentation_words);
  word_map marks = make_map(tables::name_marks);
};

const word_sets& sets() {
  static const word_sets s;
  return s;
}

// Gives the spoken form of one run of letters in lower case, unless a rule below raises it. The
// order of the rules matters, since the first match returns.
std::string word_form(std::string_view word, bool strict, bool final) {
  const word_sets& s = sets();
  const std::string w = ascii_lower(word);
  // Splits run-together words by taking the longest dictionary word of two or more letters each
  // time. With "open" and "source" in the dictionary, "opensource" becomes "open source". There is
  // no backtracking: if some rest cannot be matched, the whole split is dropped and the word goes
  // on to the rules below.
  if (strict && !final && s.dictionary.count(w) == 0) {
    std::vector<std::string_view> pieces;
    std::string_view rest(w);
    while (!rest.empty()) {
      std::size_t best = 0;
      for (std::size_t len = 2; len <= rest.size(); ++len) {
        if (s.dictionary.count(rest.substr(0, len)) != 0) best = len;
      }
      if (best == 0) break;
      pieces.push_back(rest.substr(0, best));
      rest.remove_prefix(best);
    }
    if (rest.empty() && pieces.size() >= 2) {
      std::string out;
      for (const auto piece : pieces) {
        if (!out.empty()) out += ' ';
        out += s.brands.count(piece) != 0 ? ascii_upper(piece) : std::string(piece);
      }
      return out;
    }
  }
  if (w == "jpg") return "jpeg";
  if (s.schemes.count(w) != 0) return ascii_upper(w);
  if (strict && s.brands.count(w) != 0) return ascii_upper(w);
  // Country codes are raised in a strict reading or at the end of a host, but stay in lower case
  // inside a bare domain, where the same letters may be a word.
  if (s.countries.count(w) != 0) return !strict && !final ? w : ascii_upper(w);
  // Generic endings must be tested before the next rule, which would raise them in a strict
  // reading.
  if (final && s.generic.count(w) != 0) return w;
  if (final && strict) return ascii_upper(w);
  return w;
}

std::string label_to_words(std::string_view label, bool strict, bool final) {
  if (label.empty()) return {};
  // A label made of letters alone keeps its final flag; in a mixed label such as "abc123" each run
  // of letters is read as not final.
  if (all_alpha(label)) return word_form(label, strict, final);
  std::vector<std::string> words;
  for (std::size_t pos = 0; pos < label.size();) {
    const char c = label[pos];
    if (is_alpha(c)) {
      const std::size_t start = pos;
      while (pos < label.size() && is_alpha(label[pos])) ++pos;
      words.push_back(word_form(label.substr(start, pos - start), strict, false));
      continue;
    }
    if (is_digit(c)) {
      words.emplace_back(textnorm::tn::tables::en_digits[static_cast<std::size_t>(c - '0')]);
    } else if (const auto mark = lookup(sets().marks, label.substr(pos, 1))) {
      words.emplace_back(*mark);
    }
    const std::size_t len = utf8::sequence_length(label, pos);
    // Characters that are neither letters, digits nor known marks are skipped without a word.
    // Stepping at least one byte on a malformed sequence keeps the loop from standing still.
    pos += len == 0 ? 1 : len;
  }
  return itn::join_words(words, " ");
}

// Unlike the domain reader, this speaks every separator, so "://" gives "colon slash slash", and
// it marks no label as final.
std::string url_body_to_words(std::string_view text, bool strict) {
  std::vector<std::string> items;
  std::string label;
  const auto flush = [&] {
    if (!label.empty()) items.push_back(label_to_words(label, strict, false));
    label.clear();
  };
  for (const char c : text) {
    if (c == '.' || c == '/' || c == ':') {
      flush();
      items.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
    } else {
      label += c;
    }
  }
  flush();
  // A last label after a dot is raised if it is a file extension. The check sees the word already
  // read, so "jpg" arrives here as "jpeg".
  if (items.size() >= 2 && items[items.size() - 2] == "dot" && sets().extensions.count(ascii_lower(items.back())) != 0) {
    items.back() = ascii_upper(items.back());
  }
  return itn::join_words(items, " ");
}

std::string domain_to_words(std::string_view text, bool strict) {
  const auto slash = text.find('/');
  // When there is no slash, npos as the length makes host the entire text.
  const std::string_view host = text.substr(0, slash);
  const auto labels = split_at(host, '.');
  std::vector<std::string> words;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    words.push_back(label_to_words(labels[i], strict, i + 1 == labels.size()));
  }
  std::string out = itn::join_words(words, " dot ");
  if (slash == std::string_view::npos) return out;
  return out + " slash " + url_body_to_words(text.substr(slash + 1), strict);
}

// The text must contain an '@', which the caller has checked; a second one is refused, as is an
// empty side.
std::optional<std::string> email_to_words(std::string_view text) {
  const auto at = text.find('@');
  const std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> words;
  for (const auto piece : split_at(local, '.')) words.push_back(label_to_words(piece, true, false));
  return itn::join_words(words, " dot ") + " at " + domain_to_words(domain, true);
}

}  // namespace

// Looks only at the part before the first slash. It needs two or more labels, none empty, a letter
// before the last label, and a last label of two to four letters. "3.14" fails because "14" has no
// letters.
bool en_looks_like_domain(std::string_view text) {
  const auto labels = split_at(text.substr(0, text.find('/')), '.');
  if (labels.size() < 2) return false;
  bool letter = false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty()) return false;
    if (i + 1 < labels.size()) {
      for (const char c : labels[i]) letter = letter || is_alpha(c);
    }
  }
  const std::string_view last = labels.back();
  return letter && last.size() >= 2 && last.size() <= 4 && all_alpha(last);
}

std::optional<std::string> tn_en_electronic(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (!is_alnum(t.front()) || !(is_alnum(t.back()) || t.back() == '/')) return std::nullopt;
  // Reads "yes/no" as "yes slash no". This comes before the white space test because the pieces
  // are trimmed, so "yes / no" works too. "and/or" is kept out and matches none of the later
  // forms.
  if (t.find('/') != std::string_view::npos && t.find('.') == std::string_view::npos &&
      t.find('@') == std::string_view::npos && !itn::equals_ignoring_ascii_case(t, "and/or")) {
    std::vector<std::string> pieces;
    bool ok = true;
    for (const auto piece : split_at_trimmed(t, '/')) {
      if (piece.empty() || !all_alpha(piece)) ok = false;
      pieces.push_back(ascii_lower(piece));
    }
    if (ok) return itn::join_words(pieces, " slash ");
  }
  for (std::size_t pos = 0; pos < t.size();) {
    if (utf8::is_white_space(utf8::next(t, pos))) return std::nullopt;
  }
  const auto parts = split_at(t, '.');
  // Four groups of one to three digits are read as an IP address, each group digit by digit. Their
  // last label has no letters, so the domain test below would decline them.
  if (parts.size() == 4) {
    bool ip = true;
    for (const auto p : parts) ip = ip && !p.empty() && p.size() <= 3 && all_digits(p);
    if (ip) {
      std::vector<std::string> words;
      for (const auto p : parts) words.push_back(en_digits_to_words(p));
      return itn::join_words(words, " dot ");
    }
  }
  if (t.find('@') != std::string_view::npos) return email_to_words(t);
  const std::string lower = ascii_lower(t);
  const auto scheme_at = [&](std::string_view prefix, std::size_t colon) {
    // The colon must follow the name directly, so "https:" cannot pass as "http" and "httpd.org"
    // is no scheme.
    return starts_with(lower, prefix) && t.size() > colon && t[colon] == ':';
  };
  std::string_view scheme;
  std::size_t colon = 0;
  if (scheme_at("https", 5)) {
    scheme = "HTTPS", colon = 5;
  } else if (scheme_at("http", 4)) {
    scheme = "HTTP", colon = 4;
  } else if (scheme_at("ftp", 3)) {
    scheme = "FTP", colon = 3;
  } else if (scheme_at("file", 4)) {
    scheme = "file", colon = 4;
  }
  // The cut starts at the colon itself, not after it, so that the colon is spoken.
  if (!scheme.empty()) return std::string(scheme) + " " + url_body_to_words(t.substr(colon), true);
  if (starts_with(lower, "www.")) return url_body_to_words(t, true);
  // A bare domain is read without strict: its words are not split by the dictionary and brand
  // names are not raised.
  if (en_looks_like_domain(t)) return domain_to_words(t, false);
  return std::nullopt;
}

}  // namespace textnorm::tn::en
