/*
 * Builds two finite-state transducers for Italian: one turns written text such as "14:30" into
 * tagged tokens whose fields already hold Italian words, the other turns those tokens into the
 * spoken phrase. Both sides read the same tables, so the plural nouns the classifier writes are
 * the ones the verbalizer is given beside their singulars. Numbers are spelled twice, by string
 * functions for small fixed lists such as days and minutes and by transducers made of three-digit
 * groups for open-ended amounts; the two must keep the same spelling rules. Those transducers
 * share one cache, which classifier() empties before it builds.
 */
#include "textnorm/grammar/it_set.h"

#include "textnorm/grammar/latin_pieces.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::grammar::it {

namespace {

using namespace latin;

// ---- the Italian vocabulary ----

constexpr std::array<std::string_view, 20> units = {
    "zero",     "uno",     "due",     "tre",     "quattro",     "cinque",   "sei",       "sette",   "otto",
    "nove",     "dieci",   "undici",  "dodici",  "tredici",     "quattordici", "quindici", "sedici", "diciassette",
    "diciotto", "diciannove"};
// 20 to 90.
constexpr std::array<std::string_view, 8> tens = {"venti",     "trenta",   "quaranta", "cinquanta",
                                                  "sessanta",  "settanta", "ottanta",  "novanta"};
struct scale_row {
  int position;  // groups of three below it
  std::string_view singular, plural;
};
// Position 2 is the millions because two groups, thousands and units, stand below it. The
// positions must run without a gap from 2 up to the largest group count less one, since
// positive_made() looks each of them up and uses the row it finds.
constexpr std::array<scale_row, 5> scales = {{
    {6, "trilione", "trilioni"},
    {5, "biliardo", "biliardi"},
    {4, "bilione", "bilioni"},
    {3, "miliardo", "miliardi"},
    {2, "milione", "milioni"},
}};
constexpr std::array<std::string_view, 10> ordinals_masculine = {"primo",  "secondo", "terzo",  "quarto", "quinto",
                                                                 "sesto",  "settimo", "ottavo", "nono",   "decimo"};
constexpr std::array<std::string_view, 10> ordinals_feminine = {"prima", "seconda", "terza",  "quarta", "quinta",
                                                                "sesta", "settima", "ottava", "nona",   "decima"};
// Tokens carry major_other and minor_other whatever the amount; verbalizer() passes the singular
// forms along with them. The gender flag belongs to the major noun, and minor nouns are passed as
// masculine.
struct currency_row {
  std::string_view sign, major_one, major_other, minor_one, minor_other;
  bool feminine;
};
// The euro has to stay in the first row: money() compares against it to decide which currency may
// also follow its amount.
constexpr std::array<currency_row, 4> currencies = {{
    {"\xE2\x82\xAC", "euro", "euro", "centesimo", "centesimi", false},
    {"$", "dollaro", "dollari", "centesimo", "centesimi", false},
    {"\xC2\xA3", "sterlina", "sterline", "penny", "pence", true},
    {"\xC2\xA5", "yen", "yen", "sen", "sen", false},
}};
struct unit_row {
  std::string_view symbol, singular, plural;
  // Gender of the singular, the form that meets "un" or "una". "miglio" is therefore false
  // although its plural "miglia" is feminine in Italian.
  bool feminine;
};
// The units of the Spanish table, in Italian.
constexpr std::array<unit_row, 34> measure_units = {{
    {"mm", "millimetro", "millimetri", false},
    {"cm", "centimetro", "centimetri", false},
    {"m", "metro", "metri", false},
    {"km", "chilometro", "chilometri", false},
    {"in", "pollice", "pollici", false},
    {"ft", "piede", "piedi", false},
    {"mi", "miglio", "miglia", false},
    {"mg", "milligrammo", "milligrammi", false},
    {"g", "grammo", "grammi", false},
    {"kg", "chilogrammo", "chilogrammi", false},
    {"lb", "libbra", "libbre", true},
    {"oz", "oncia", "once", true},
    {"t", "tonnellata", "tonnellate", true},
    {"ml", "millilitro", "millilitri", false},
    {"l", "litro", "litri", false},
    {"L", "litro", "litri", false},
    {"km/h", "chilometro orario", "chilometri orari", false},
    {"mph", "miglio orario", "miglia orarie", false},
    {"m/s", "metro al secondo", "metri al secondo", false},
    {"s", "secondo", "secondi", false},
    {"sec", "secondo", "secondi", false},
    {"min", "minuto", "minuti", false},
    {"h", "ora", "ore", true},
    {"hr", "ora", "ore", true},
    {"\xC2\xB0" "C", "grado celsius", "gradi celsius", false},
    {"\xC2\xB0" "F", "grado fahrenheit", "gradi fahrenheit", false},
    {"KB", "kilobyte", "kilobyte", false},
    {"MB", "megabyte", "megabyte", false},
    {"GB", "gigabyte", "gigabyte", false},
    {"TB", "terabyte", "terabyte", false},
    {"Hz", "hertz", "hertz", false},
    {"kHz", "kilohertz", "kilohertz", false},
    {"MHz", "megahertz", "megahertz", false},
    {"GHz", "gigahertz", "gigahertz", false},
}};
constexpr std::string_view percent = "per cento";
constexpr std::array<std::string_view, 12> months = {"gennaio", "febbraio", "marzo",     "aprile",
                                                     "maggio",  "giugno",   "luglio",    "agosto",
                                                     "settembre", "ottobre", "novembre", "dicembre"};
struct word_pair {
  std::string_view written, spoken;
};
constexpr std::array<word_pair, 17> whitelist_rows = {{
    {"Sig.", "signor"},          {"Sig.ra", "signora"},           {"Sig.na", "signorina"},
    {"Sigg.", "signori"},        {"Dott.", "dottor"},             {"Dott.ssa", "dottoressa"},
    {"Prof.", "professor"},      {"Prof.ssa", "professoressa"},   {"Ing.", "ingegner"},
    {"Avv.", "avvocato"},        {"Arch.", "architetto"},         {"ecc.", "eccetera"},
    {"p.es.", "per esempio"},    {"S.p.A.", "società per azioni"}, {"S.r.l.", "società a responsabilità limitata"},
    {"tel.", "telefono"},        {"pag.", "pagina"},
}};
constexpr std::array<word_pair, 5> character_names = {{
    {":", "due punti"}, {"_", "trattino basso"}, {"~", "tilde"}, {"-", "trattino"}, {"/", "barra"},
}};

// Shared by group() and positive(). Pieces are found by a string key, so a key has to spell out
// each argument that changes the result; one left out would hand a caller the piece built for
// another.
piece_cache& cache() {
  static piece_cache c;
  return c;
}

std::string str(std::string_view v) { return std::string(v); }
std::string unit(unsigned n) { return str(units[n]); }

// ---- number words ----
//
// Below one million a number is one word ("duemilaventiquattro"); the
// tens lose their vowel before "uno" and "otto" ("ventuno", "ventotto"),
// "cento" before "ottanta" ("centottanta"); a final "tre" after other
// digits is "tré" ("ventitré", "centotré"). `one` is the word of a final 1
// ("uno", or "un" before a noun).
std::string below_hundred(unsigned r, bool last, const std::string& one) {
  // `one` replaces the final 1 here and in compounds such as 21, so "un" gives "ventun". Zero
  // would come out as "zero", so callers deal with an empty remainder before they get here.
  if (r == 1) return one;
  if (r < 20) return unit(r);
  // The tens table starts at 20, hence the shift by two: 47 takes entry 4 - 2 = 2, "quaranta".
  const std::string t = str(tens[r / 10 - 2]);
  const unsigned u = r % 10;
  if (u == 0) return t;
  // Cutting one byte is enough because the tens end in a plain ASCII vowel: 28 is "vent" + "otto",
  // 31 is "trent" + "uno".
  if (u == 1 || u == 8) return t.substr(0, t.size() - 1) + (u == 1 ? one : unit(8));
  // The accent belongs to the end of the whole word, so 23 is "ventitré" but 23000 is
  // "ventitremila", where `last` is false.
  if (u == 3 && last) return t + "tr\xC3\xA9";
  return t + unit(u);
}

// `glued`: something of the same word stands before it.
std::string below_thousand(unsigned n, bool last, bool glued, const std::string& one) {
  const unsigned h = n / 100, r = n % 100;
  std::string out;
  if (h > 0) out = (h == 1 ? "" : unit(h)) + "cento";
  if (r == 0) return out;
  // Tests the tens digit, not the words: 180 turns "cento" into "cent" + "ottanta", while 108
  // keeps its vowel and gives "centootto".
  if (!out.empty() && r / 10 == 8) out.pop_back();
  // A 3 standing alone stays "tre". With 1003, `glued` is true because "mille" precedes, and the
  // result is "milletré"; 103 gets there through h > 0.
  if (r == 3 && last && (glued || h > 0)) return out + "tr\xC3\xA9";
  return out + below_hundred(r, last, one);
}

// Takes values up to 999999; a larger one would index past the word tables. Zero yields an empty
// string, which is why number_words() handles it first. For 2024, q = 2 gives "duemila" and r = 24
// adds "ventiquattro".
std::string below_million(unsigned n, const std::string& one = "uno") {
  const unsigned q = n / 1000, r = n % 1000;
  std::string out;
  if (q == 1) out = "mille";
  // The thousands are spelled with `last` false and with "uno" whatever the caller passed, because
  // "mila" follows in the same word and `one` applies to the end of the number.
  if (q > 1) out = below_thousand(q, false, false, "uno") + "mila";
  if (r != 0) out += below_thousand(r, true, q > 0, one);
  return out;
}

std::string number_words(unsigned n) { return n == 0 ? unit(0) : below_million(n); }

// A group of three digits: the hundreds digit says "cent" and the last
// two digits decide its vowel ("cento", "centouno", "centottanta").
// `last`: nothing follows in the word; `glued`: something stands before.
fst_t group(bool last, bool glued, const std::string& one) {
  // Transducer counterpart of below_thousand(), reading exactly three digits. 000 is accepted and
  // says nothing, so callers that add a space or "mila" must shut it out first, as they do with
  // three_digits_except.
  return cache().get("group " + std::to_string(last) + std::to_string(glued) + one, [&] {
    const fst_t alone = map2([&](unsigned r) -> std::string {
      if (r == 0) return "";
      if (r == 3) return last && glued ? "tr\xC3\xA9" : unit(3);
      return below_hundred(r, last, one);
    });
    // The hundreds digit contributes only "cent", so each ending brings its own "o" unless the
    // tens digit is 8: 100 is "cent" + "o", 203 at the end of a word is "duecent" + "otré", 280 is
    // "duecent" + "ottanta".
    const fst_t after_cento = map2([&](unsigned r) -> std::string {
      if (r / 10 == 8) return below_hundred(r, last, one);
      if (r == 0) return "o";
      if (r == 3) return last ? "otr\xC3\xA9" : "otre";
      return "o" + below_hundred(r, last, one);
    });
    std::vector<fst_t> forms = {concat({remove("0"), alone})};
    for (unsigned d = 1; d <= 9; ++d) {
      forms.push_back(concat({cross(std::to_string(d), (d == 1 ? "" : unit(d)) + "cent"), after_cento}));
    }
    return compact(unite(forms));
  });
}

// The six digits below one million as one word (000000 says nothing).
fst_t below_million_fst(const fst_t& sep, const std::string& one) {
  // 001 needs its own word, "mille", and 000 must not reach "mila", so both are taken out of the
  // general case.
  const fst_t thousands = unite({cross("001", "mille"), concat({compose(three_digits_except({"000", "001"}),
                                                                        group(false, false, "uno")),
                                                                insert("mila")})});
  // The three cases do not overlap: both groups zero, only the thousands zero, thousands present.
  // Spaces are inserted inside the cases that speak, so 2.000.000 ends at "due milioni" without a
  // trailing blank. In the middle case nothing is glued in front, so 1.000.003 ends in a separate
  // "tre", while 1.002.003 ends in "duemilatré".
  return unite({concat({remove("000"), sep, remove("000")}),
                concat({remove("000"), sep, insert(" "), compose(three_digits_except({"000"}), group(true, false, one))}),
                concat({insert(" "), thousands, sep, group(true, true, one)})});
}

// `groups` is the highest number of three-digit groups read, at most 7 with the scale table as it
// stands. `except_one` removes just the bare 1, leaving it to a caller with its own branch; 21 or
// 1001 are still read.
fst_t positive_made(const std::string& one, const fst_t& separators, bool except_one, int groups) {
  const fst_t sep = optional_separator(separators);
  const auto scale = [&](int position, bool may_be_zero) {
    const scale_row* row = nullptr;
    for (const auto& sc : scales) {
      if (sc.position == position) row = &sc;
    }
    // One million takes "un" and the singular as separate words, whatever `one` is. Other counts
    // use the plural, and since the noun is a separate word the count is a word end: 23 gives
    // "ventitré milioni".
    std::vector<fst_t> forms = {cross("001", " un " + str(row->singular)),
                                concat({insert(" "), compose(three_digits_except({"000", "001"}), group(true, false, "uno")),
                                        insert(" " + str(row->plural))})};
    // Zero groups may be silent below the top scale but not at the top, otherwise a shorter number
    // padded with zeros could be read by several of the forms.
    if (may_be_zero) forms.push_back(remove("000"));
    return unite(forms);
  };
  const fst_t thousands_nonzero = unite({cross("001", " mille"), concat({insert(" "), compose(three_digits_except({"000", "001"}),
                                                                                              group(false, false, "uno")),
                                                                         insert("mila")})});
  std::vector<fst_t> forms = {
      lead(concat({insert(" "), compose(three_digits_except(except_one ? std::vector<std::string>{"000", "001"}
                                                                       : std::vector<std::string>{"000"}),
                                        group(true, false, one))})),
      concat({lead(thousands_nonzero), sep, group(true, true, one)}),
  };
  // Builds one form per size. For top = 3 the parts are the milliardi, then the milioni, which may
  // be 000, then the last six digits, with the same optional separator between them.
  for (int top = 2; top < groups; ++top) {
    std::vector<fst_t> parts = {lead(scale(top, false))};
    for (int p = top - 1; p >= 2; --p) {
      parts.push_back(sep);
      parts.push_back(scale(p, true));
    }
    parts.push_back(sep);
    parts.push_back(below_million_fst(sep, one));
    forms.push_back(concat(parts));
  }
  return compact(concat({star(remove("0")), unite(forms)}));
}

fst_t positive(const std::string& one, seps s = seps::german, bool except_one = false, int groups = 7) {
  const std::string key = "positive " + one + std::to_string(static_cast<int>(s)) + std::to_string(except_one) +
                          std::to_string(groups);
  // Building this piece calls group(), which enters the same cache while this entry is still being
  // made, so the cache has to allow nested lookups.
  return cache().get(key, [&] {
    const fst_t sep = s == seps::none ? accept("") : separators(s);
    return positive_made(one, sep, except_one, groups);
  });
}

// A run of zeros of any length is a single "zero". The readers made by positive() shut out the
// value 0, so callers that want it add this piece.
fst_t zero() { return cross(plus(accept("0")), accept(units[0])); }

std::array<std::string, 10> digit_words() {
  std::array<std::string, 10> w;
  for (std::size_t d = 0; d < 10; ++d) w[d] = unit(static_cast<unsigned>(d));
  return w;
}
fst_t digits_said() { return digit_sequence(digit_words()); }

// ---- the classes ----

fst_t cardinal() {
  return block("cardinal", {field("integer", concat({optional(cross("-", "meno ")), unite({zero(), positive("uno")})}))});
}

// Cardinal words made ordinal: the last vowel gives way to "esimo"
// ("undicesimo", "ventunesimo"); "tré" and "sei" keep theirs
// ("ventitreesimo", "ventiseiesimo"); "mila" and "mille" say "millesimo".
fst_t ordinalizer(bool feminine) {
  const std::string ending = feminine ? "esima" : "esimo";
  const fst_t any = star(utf8_any_char());
  const fst_t special_ends = unite({accept("tr\xC3\xA9"), accept("sei"), accept("mila"), accept("mille")});
  // Keeps the general rule off the special endings. Without the subtraction "ventisei" would have
  // a second reading, "ventisesimo", beside "ventiseiesimo".
  const fst_t other_words = difference(any, concat({any, special_ends}));
  return unite({
      concat({any, cross("tr\xC3\xA9", "tre" + ending)}),
      concat({any, cross("sei", "sei" + ending)}),
      concat({any, cross(unite({accept("mila"), accept("mille")}), "mill" + ending)}),
      compose(other_words, concat({any, cross(chars_of("aeio"), ""), insert(ending)})),
  });
}

fst_t ordinal() {
  pairs masculine, feminine;
  std::vector<std::string> small;
  for (unsigned n = 1; n <= 10; ++n) {
    masculine.emplace_back(std::to_string(n), str(ordinals_masculine[n - 1]));
    feminine.emplace_back(std::to_string(n), str(ordinals_feminine[n - 1]));
    small.push_back(std::to_string(n));
  }
  const fst_t masc_mark = remove(unite({accept("\xC2\xBA"), accept(".\xC2\xBA")}));
  const fst_t fem_mark = remove(unite({accept("\xC2\xAA"), accept(".\xC2\xAA")}));
  // Leaves 11 to 999999 without leading zeros. 1 to 10 are irregular and come from the tables, so
  // they are subtracted to keep the rule from giving them a second form such as "unesimo".
  const fst_t large_digits = difference(concat({nonzero(), up_to(digit(), 5)}), one_of(small));
  const fst_t base = compose(large_digits, positive("uno", seps::none));
  return block("ordinal", {field("integer", unite({concat({string_map(masculine), masc_mark}),
                                                   concat({string_map(feminine), fem_mark}),
                                                   concat({compose(base, ordinalizer(false)), masc_mark}),
                                                   concat({compose(base, ordinalizer(true)), fem_mark})}))});
}

// Decimals: a fraction of one or two digits not beginning with 0 is said
// as a number ("tre virgola quattordici"), any other digit by digit.
fst_t fraction() {
  // Covers 1 to 99 without a leading zero, and the second branch subtracts the same set, so a
  // fraction has one reading: "14" is "quattordici", "05" is "zero cinque", "141" is "uno quattro
  // uno".
  const fst_t short_number = compose(unite({nonzero(), concat({nonzero(), digit()})}), positive("uno", seps::none));
  const fst_t other = compose(difference(plus(digit()), unite({nonzero(), concat({nonzero(), digit()})})), digits_said());
  return unite({short_number, other});
}

fst_t decimal_value() {
  // The last choice reads no digits and still says "zero", so ",5" becomes "zero virgola cinque".
  const fst_t whole = unite({zero(), positive("uno"), cross("", unit(0))});
  return concat({optional(cross("-", "meno ")), whole, cross(",", " virgola "), fraction()});
}

fst_t decimal() {
  std::vector<fst_t> words;
  for (const auto& s : scales) {
    words.push_back(accept(s.singular));
    words.push_back(accept(s.plural));
  }
  const fst_t magnitude = concat({star(remove(" ")), insert(" "), unite(words)});
  return block("decimal", {field("integer_part", concat({decimal_value(), optional(magnitude)}))});
}

// A single digit counts tens of cents, so "5" is "cinquanta" while "05" is "cinque". Digits after
// the second are dropped without rounding: "259" reads as 25. A value of 01 is "un" because the
// noun follows.
fst_t hundredths() {
  pairs one, two;
  for (unsigned v = 1; v <= 99; ++v) {
    two.emplace_back(padded(v, 2), v == 1 ? "un" : number_words(v));
    if (v % 10 == 0) one.emplace_back(std::to_string(v / 10), number_words(v));
  }
  return unite({string_map(one), concat({string_map(two), star(remove(digit()))})});
}
// Takes the fractions hundredths() refuses, "0" and whatever starts with "00", and writes nothing,
// so "3,00" gets no fractional_part field.
fst_t zero_hundredths() { return remove(unite({accept("0"), concat({accept("00"), star(digit())})})); }

// Amounts that stand before a noun, hence "un" and "ventun". The bare 1 has its own branch and is
// excluded from positive(), so there is one path for it.
fst_t whole_amount() { return unite({cross("1", "un"), zero(), positive("un", seps::german, true)}); }

// Italian writes "." to group and "," as the decimal mark.
fst_t money() {
  const fst_t cents = unite({field("fractional_part", hundredths()), zero_hundredths()});
  // Zeros before the comma are removed without a field, so "0,50" leaves just the cents. A
  // non-zero whole part is followed by a space that separates the two fields.
  const fst_t with_cents = concat({unite({concat({field("integer_part", unite({cross("1", "un"), positive("un", seps::german, true)})),
                                                  insert(" ")}),
                                          remove(plus(accept("0")))}),
                                   remove(","), cents});
  const fst_t amount = unite({field("integer_part", whole_amount()), with_cents, concat({remove(","), cents})});
  std::vector<fst_t> scale_words;
  for (const auto& s : scales) {
    scale_words.push_back(accept(s.singular));
    scale_words.push_back(accept(s.plural));
  }
  const fst_t scaled = field("integer_part", concat({unite({positive("uno"), decimal_value()}), star(remove(" ")),
                                                     insert(" "), unite(scale_words)}));
  const fst_t gap = star(remove(" "));
  std::vector<fst_t> forms;
  for (const auto& c : currencies) {
    // Both nouns are written in the plural and ahead of the amount, even where the sign comes
    // after it in the text or there are no cents, so money tokens share one field order.
    const fst_t words = concat({field("currency", insert(c.major_other)), insert(" "), field("minor", insert(c.minor_other))});
    forms.push_back(concat({remove(c.sign), words, insert(" "), gap, unite({amount, scaled})}));
    if (c.sign == currencies[0].sign) {
      for (const std::string suffix : {"\xE2\x82\xAC", "EUR", "euro"}) {
        forms.push_back(concat({unite({amount, scaled}), gap, insert(" "), remove(suffix), words}));
      }
    }
  }
  return concat({insert("money { "), unite(forms), insert(" }")});
}

// Unit symbols that are also words of running text.
const std::vector<std::string_view> word_units = {"in", "mi"};

// `spaced_words`: the measure of those symbols after a space, which the
// text must mark as units (classifier_over).
fst_t measure(bool spaced_words = false) {
  const fst_t sign = optional(concat({cross("-", "meno "), star(remove(" "))}));
  // "un" is for a whole count right before the unit. Ahead of a comma the number takes "uno", so
  // "1 km" carries "un" and "1,5 km" carries "uno virgola cinque".
  const fst_t amount = field("amount", concat({sign, unite({whole_amount(), concat({unite({zero(), positive("uno")}),
                                                                                    cross(",", " virgola "), fraction()})})}));
  std::vector<fst_t> units_read;
  for (const auto& u : measure_units) {
    const auto gap = unit_gap(u.symbol, spaced_words, word_units);
    // A symbol without a gap in this mode is left out of the union altogether.
    if (!gap) continue;
    units_read.push_back(concat({*gap, field("units", cross(u.symbol, u.plural))}));
  }
  return concat({insert("measure { "), amount, insert(" "), unite(units_read), insert(" preserve_order: true }")});
}

// Percentages: "50%" "cinquanta per cento".
fst_t percentage() {
  const fst_t sign = optional(concat({cross("-", "meno "), star(remove(" "))}));
  const fst_t value = unite({zero(), positive("uno"), decimal_value()});
  // "per cento" goes into the amount itself and no units field is written, so the plain verbalizer
  // can speak the token without any noun agreement.
  return block("measure", {field("amount", concat({sign, value, star(remove(" ")), cross("%", " " + str(percent))}))});
}

fst_t date() {
  pairs days, months_by_number;
  // Days are not checked against the month, so 31/2 is also read as a date. The first is "primo",
  // the others are cardinals.
  for (unsigned d = 1; d <= 31; ++d) {
    const std::string w = d == 1 ? str(ordinals_masculine[0]) : number_words(d);
    days.emplace_back(std::to_string(d), w);
    if (d < 10) days.emplace_back("0" + std::to_string(d), w);
  }
  days.emplace_back("1\xC2\xBA", str(ordinals_masculine[0]));
  std::vector<fst_t> month_words;
  for (std::size_t m = 0; m < months.size(); ++m) {
    const std::string name(months[m]);
    month_words.push_back(cross(unite({accept(name), accept(ascii_upper_first(name))}), name));
    months_by_number.emplace_back(std::to_string(m + 1), name);
    if (m < 9) months_by_number.emplace_back("0" + std::to_string(m + 1), name);
  }
  const fst_t gap = concat({remove(plus(accept(" "))), insert(" ")});
  // Worded dates need exactly four year digits, read as one number: 2024 is "duemilaventiquattro".
  // No grouping separator is allowed inside a year.
  const fst_t year4 = compose(repeat(digit(), 4), positive("uno", seps::none));
  const fst_t any_year = unite({positive("uno", seps::none), zero()});
  const fst_t day = field("day", string_map(days));
  const fst_t worded = concat({day, gap, field("month", unite(month_words)), optional(concat({gap, field("year", year4)}))});
  // Day, month and year between "/", "-" (or ".").
  const fst_t separator = one_of({"/", "-", "."});
  // The order is day, month, year, so "03/04/2024" is "tre aprile". Each separator is matched on
  // its own, and the two may differ.
  const fst_t numeric = concat({day, cross(separator, " "), field("month", string_map(months_by_number)), cross(separator, " "),
                              field("year", any_year)});
  return block("date", {unite({worded, numeric})});
}

fst_t time() {
  pairs hours, minutes;
  for (unsigned h = 0; h <= 23; ++h) {
    // Hours 0, 12 and 1 have words of their own; the rest are cardinals up to "ventitré".
    std::string w = h == 0 ? "mezzanotte" : h == 12 ? "mezzogiorno" : h == 1 ? "una" : number_words(h);
    hours.emplace_back(std::to_string(h), w);
    if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
  }
  for (unsigned m = 1; m <= 59; ++m) {
    // The joining "e" is stored with the minutes, so 14:30 gives "quattordici" and "e trenta", and
    // 14:00, whose minutes are removed, leaves no stray "e".
    minutes.emplace_back(padded(m, 2), "e " + number_words(m));
    if (m < 10) minutes.emplace_back(std::to_string(m), "e " + number_words(m));
  }
  const fst_t body = concat({field("hours", string_map(hours)), remove(":"),
                             unite({remove("00"), concat({insert(" "), field("minutes", string_map(minutes))})})});
  return concat({insert("time { "), body, insert(" preserve_order: true }")});
}

fst_t telephone() { return block("telephone", {field("number_part", telephone_number(digit_words(), "pi\xC3\xB9"))}); }

fst_t electronic() {
  electronic_words w;
  w.digits = digit_words();
  for (const auto& n : character_names) w.names.emplace_back(str(n.written), str(n.spoken));
  w.dot = "punto";
  w.at = "chiocciola";
  return block("electronic", {field("value", electronic_address(w, false))});
}

fst_t whitelist() { return block("abbreviation", {field("value", whitelist_map(whitelist_rows))}); }

// The weights rank classes that accept the same text. Percentages share the cost of measures, as
// they write the same kind of token.
fst_t classified() {
  return unite({
      weighted(compact(whitelist()), class_cost(place::whitelist)),
      weighted(compact(money()), class_cost(place::money)),
      weighted(compact(measure()), class_cost(place::measure)),
      weighted(compact(percentage()), class_cost(place::measure)),
      weighted(compact(date()), class_cost(place::date)),
      weighted(compact(time()), class_cost(place::time)),
      weighted(compact(electronic()), class_cost(place::electronic)),
      weighted(compact(telephone()), class_cost(place::telephone)),
      weighted(compact(ordinal()), class_cost(place::ordinal)),
      weighted(compact(decimal()), class_cost(place::decimal)),
      weighted(compact(cardinal()), class_cost(place::cardinal)),
  });
}

// Looks at plain lower-case vowels only, which fits the unit table: "ora" and "oncia" qualify,
// "hertz" does not.
bool begins_with_vowel(std::string_view w) { return !w.empty() && std::string_view("aeiou").find(w[0]) != std::string_view::npos; }

agreement_rules rules() {
  agreement_rules r;
  // These must equal the amounts the classifier writes for one, with and without the minus sign.
  // If whole_amount() or the "meno " prefix changes, this list has to follow.
  r.ones = {"un", "meno un"};
  r.feminine_words = {{"un", "una"}};
  for (const auto& s : scales) {
    r.scale_words.push_back(str(s.singular));
    r.scale_words.push_back(str(s.plural));
  }
  // "di " is the same for every noun, as in "un milione di euro"; the argument is ignored.
  r.of = [](const std::string&) { return std::string("di "); };
  r.elided_one = "un'";
  return r;
}

}  // namespace

fst_t classifier() {
  // Each build makes its own pieces, so a second build repeats every step.
  cache().clear();
  // The second measure() call supplies the spaced reading of "in" and "mi". It is passed apart
  // from the other classes because plain text such as "5 in" may not mean a unit.
  return classifier_over(classified(), {weighted(compact(measure(true)), class_cost(place::measure)), std::nullopt});
}

fst_t verbalizer() {
  std::vector<currency_words> money_words;
  for (const auto& c : currencies) {
    // Plural first, since that is the form money() puts in the token, then the singular and the
    // gender.
    money_words.push_back({{str(c.major_other), str(c.major_one), c.feminine}, {str(c.minor_other), str(c.minor_one), false}});
  }
  std::vector<std::pair<noun_words, bool>> unit_words;
  for (const auto& u : measure_units) {
    // The vowel test uses the singular because elision happens only at one: "un'ora", but "due
    // ore".
    unit_words.push_back({{str(u.plural), str(u.singular), u.feminine}, begins_with_vowel(u.singular)});
  }
  const agreement_rules r = rules();
  // A class or field added to the classifier must be listed here or be given its own verbalizer.
  // Money is absent because its nouns need agreement; "measure" is listed for percentages, while
  // tokens with a units field go through measure_verbalizer.
  const fst_t plain = verbalizer_of({"cardinal", "ordinal", "decimal", "date", "time", "telephone", "electronic",
                                     "abbreviation", "measure"},
                                    {"integer", "integer_part", "day", "month", "year", "hours", "minutes", "number_part",
                                     "value", "amount"});
  return optimize(unite({plain, serialized_token(unite({money_verbalizer(r, money_words, "e"),
                                                       measure_verbalizer(r, unit_words)}))}));
}

}  // namespace textnorm::grammar::it
