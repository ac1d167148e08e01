#include "noisereducer/src/runtime/ini_document.h"

#include "noisereducer/src/runtime/error.h"

namespace noisereducer {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class line_reader {
 public:
  line_reader(std::string_view text, std::size_t number) : text_(text), number_(number) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw error("line " + std::to_string(number_) + ": " + what);
  }

  bool at_end() const { return position_ >= text_.size(); }
  char peek() const { return text_[position_]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++position_;
  }
  std::string_view rest() const { return text_.substr(position_); }

  // Reads up to (not including) an unescaped character of `stops`, decoding
  // escapes. Sets `stopped_at` to the stop character, or 0 at the line end.
  std::string read_until(std::string_view stops, char& stopped_at) {
    std::string out;
    stopped_at = 0;
    while (!at_end()) {
      const char c = peek();
      if (stops.find(c) != std::string_view::npos) {
        stopped_at = c;
        return out;
      }
      ++position_;
      if (c == '\\') {
        read_escape(out);
      } else {
        out += c;
      }
    }
    return out;
  }

 private:
  void read_escape(std::string& out) {
    if (at_end()) fail("a backslash ends the line");
    const char c = text_[position_++];
    switch (c) {
      case '\\': case '\'': case '"': case ';': case '#': case '=': case ':': out += c; return;
      case '0': out += '\0'; return;
      case 'a': out += '\a'; return;
      case 'b': out += '\b'; return;
      case 't': out += '\t'; return;
      case 'r': out += '\r'; return;
      case 'n': out += '\n'; return;
      case 'x': {
        if (text_.size() - position_ < 4) fail("\\x needs four hexadecimal digits");
        char32_t code = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = text_[position_++];
          int digit;
          if (h >= '0' && h <= '9') digit = h - '0';
          else if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
          else if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
          else fail("\\x needs four hexadecimal digits");
          code = code * 16 + static_cast<char32_t>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) fail("\\x names a surrogate, which is no character");
        append_utf8(out, code);
        return;
      }
      default: fail(std::string("unknown escape \\") + c);
    }
  }

  std::string_view text_;
  std::size_t number_;
  std::size_t position_ = 0;
};

bool is_comment_or_end(std::string_view rest) {
  rest = trimmed(rest);
  return rest.empty() || rest.front() == ';' || rest.front() == '#';
}

}  // namespace

std::optional<std::string_view> ini_section::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return std::string_view(it->second);
}

const ini_section* ini_document::section(std::string_view name) const {
  auto it = sections_.find(name);
  return it == sections_.end() ? nullptr : &it->second;
}

ini_document ini_document::parse(std::string_view text) {
  ini_document document;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string current;
  std::size_t number = 0;
  bool more = true;
  while (more) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    more = end != std::string_view::npos;
    if (more) text.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    line_reader reader(line, number);
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) reader.fail("a section header lacks its closing ]");
      if (!is_comment_or_end(line.substr(close + 1))) reader.fail("text follows a section header");
      current = std::string(trimmed(line.substr(1, close - 1)));
      document.sections_[current];
      continue;
    }
    char stop = 0;
    const std::string raw_key = reader.read_until("=:", stop);
    if (stop == 0) reader.fail("expected a section header or key = value");
    const std::string_view key = trimmed(raw_key);
    if (key.empty()) reader.fail("a value has no key");
    line_reader value_reader(reader.rest().substr(1), number);  // past the separator
    value_reader.skip_blanks();
    std::string value;
    if (!value_reader.at_end() && (value_reader.peek() == '"' || value_reader.peek() == '\'')) {
      const char quote = value_reader.peek();
      line_reader inner(value_reader.rest().substr(1), number);
      value = inner.read_until(std::string_view(&quote, 1), stop);
      if (stop != quote) inner.fail("a quoted value lacks its closing quote");
      if (!is_comment_or_end(inner.rest().substr(1))) inner.fail("text follows a quoted value");
    } else {
      value = std::string(trimmed(value_reader.read_until(";#", stop)));
    }
    document.sections_[current].set(std::string(key), std::move(value));
  }
  return document;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    char32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (bytes.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

}  // namespace noisereducer
