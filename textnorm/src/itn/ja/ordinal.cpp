// Japanese ordinals: the numeral before "番目" and after "第".
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"

namespace textnorm::itn::ja {

namespace {

// A run without a value is copied unchanged, so no text is lost when a numeral cannot be read.
void append_run(std::string& out, std::string_view run) {
  if (const auto v = ja_numeral_value(run)) {
    out.append(int64_to_decimal(*v));
  } else {
    out.append(run);
  }
}

}  // namespace

std::string itn_ja_ordinal(std::string_view text) {
  static constexpr std::string_view suffix = "番目", prefix = "第";
  std::string first;
  std::size_t from = 0;
  // Each search starts after the previous suffix, so a run never reaches back into text already
  // copied.
  while (const auto at = find_text(text, suffix, from)) {
    const std::string_view before = text.substr(from, *at - from);
    const std::size_t start = runs::trailing_run_start(before, ja_is_numeral_char);
    first.append(before.substr(0, start));
    if (start < before.size()) append_run(first, before.substr(start));
    first.append(suffix);
    from = *at + suffix.size();
  }
  first.append(text.substr(from));

  // The prefix pass reads the output of the suffix pass. t is a view into first, so first must not
  // change from here on.
  const std::string_view t = first;
  std::string out;
  from = 0;
  while (const auto at = find_text(t, prefix, from)) {
    out.append(t.substr(from, *at + prefix.size() - from));
    from = *at + prefix.size();
    const std::size_t end = runs::run_end(t, from, ja_is_numeral_char);
    // With no numeral after 第 only the prefix has been copied, and the search goes on directly
    // behind it.
    if (end > from) {
      append_run(out, t.substr(from, end - from));
      from = end;
    }
  }
  out.append(t.substr(from));
  return out;
}

}  // namespace textnorm::itn::ja
