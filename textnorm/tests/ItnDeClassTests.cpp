// The German spoken-to-written grammars, one case table per grammar.

#include "textnorm/src/itn/de/mod.h"
#include "textnorm/src/itn/text_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::itn::de {
namespace {

using grammar = std::function<std::optional<std::string>(std::string_view)>;

// One row of a grammar's table. Both members point at string literals, so rows copy cheaply and
// nothing owns memory. spoken must not be null, because it is turned into a std::string_view;
// written may be, and nullptr differs from "", which would demand an empty written form.
struct itn_case {
  const char* spoken;
  const char* written;  // nullptr: the grammar declines
};

// Runs the rows in order. A wrong text or an unwanted reading is recorded and the loop goes on,
// but an unexpected decline ends this function, so the later rows of that table are not run. The
// calling test still continues: after a failed first table in Whitelist, the span table is checked
// all the same.
void check(const grammar& g, const std::vector<itn_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.spoken);
    if (c.written == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.spoken << "' gave '" << r.value_or("") << "'";
    } else {
      // Must be the fatal form: the next line dereferences r, which is undefined for an empty
      // optional.
      ASSERT_TRUE(r.has_value()) << "'" << c.spoken << "' declined";
      // std::string against const char* compares contents byte for byte, so an umlaut or "m²" in a
      // table has to use the same UTF-8 sequence that the grammar writes.
      EXPECT_EQ(*r, c.written) << "'" << c.spoken << "'";
    }
  }
}

// Turns a reader's result into the optional text that check and EXPECT_EQ work with. An empty
// value stays empty, so nullptr in a table keeps its meaning. Comparing as text also allows
// expected values for which C++ has no integer literal, such as 9 followed by 36 zeros.
std::optional<std::string> number_text(std::optional<int128_t> v) {
  if (!v) return std::nullopt;
  return int128_to_decimal(*v);
}

TEST(ItnDeCardinal, CompoundSplitting) {
  // Plain pairs instead of itn_case, because the splitter returns text even when there is nothing
  // to split, as for "einsam", which merely begins like "ein". Splits fall around "und", "hundert"
  // and "tausend", a teen such as "sechzehn" stays whole, and hyphens turn into spaces.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"einundzwanzig", "ein und zwanzig"}, {"zweihunderteinundzwanzig", "zwei hundert ein und zwanzig"},
      {"neunzehnhundertneunzig", "neunzehn hundert neunzig"}, {"sechzehn", "sechzehn"},
      {"achtzehnhundert", "achtzehn hundert"}, {"einsam", "einsam"}, {"fünf-und-zwanzig", "fünf und zwanzig"},
      {"haus dreitausend", "haus drei tausend"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(de_split_number_compounds(in), out) << in;
}

TEST(ItnDeCardinal, Reader) {
  // The reader gets words that are already split and have no "und". Units and tens add up and a
  // scale multiplies them: "zwei hundert ein zwanzig" is 2 x 100 + 1 + 20 = 221. A bare "tausend"
  // counts as one thousand in "tausend zwei", while a bare "hundert" declines, as do "null" and
  // empty text.
  const std::vector<itn_case> cases = {
      {"zwei hundert ein zwanzig", "221"}, {"drei tausend vier hundert", "3400"},
      {"eine million zwei hundert tausend", "1200000"}, {"tausend zwei", "1002"},
      {"neunzehn hundert neunzig", "1990"}, {"null", nullptr}, {"", nullptr}, {"hundert", nullptr},
      {"eine milliarde zwei millionen", "1002000000"}, {"zwei trillionen", "2000000000000000000"},
      {"Zwei", nullptr},  // the reader does not lower-case
  };
  // The lambda adapts the 128-bit reader to the grammar signature so that the same table runner
  // serves both.
  check([](std::string_view s) { return number_text(de_words_to_number(s)); }, cases);
}

TEST(ItnDeCardinal, Cases) {
  // Single digits stay words, lower-cased ("Eine" gives "eine"), and figures start at "zehn". A
  // sign lifts that rule: "minus fünf" gives "-5", yet "minus null" declines. Units before a scale
  // are summed first, so "zwei drei hundert" is (2 + 3) x 100 = 500, while "zwei drei" without a
  // scale declines. "und" needs a number on both sides, and outer spaces are ignored.
  check(itn_de_cardinal, {
      {"einundzwanzig", "21"}, {"Einundzwanzig", "21"}, {"fünf-und-zwanzig", "25"},
      {"zweihunderteinundzwanzig", "221"}, {"zweitausendzwanzig", "2020"}, {"neunzehnhundertneunzig", "1990"},
      {"eine million zweihunderttausend", "1200000"}, {"einhundert und eins", "101"}, {"zwei und zwanzig", "22"},
      {"zehn", "10"}, {"elf", "11"}, {"dreißig", "30"}, {"dreissig", "30"}, {"null", "null"}, {"eins", "eins"},
      {"Eine", "eine"}, {"neun", "neun"}, {"hundert", nullptr}, {"tausend", nullptr}, {"einhundert", "100"},
      {"eintausend", "1000"}, {"minus fünf", "-5"}, {"minus einundzwanzig", "-21"}, {"minus null", nullptr},
      {"minus", nullptr}, {"zwei drei", nullptr}, {"zwei drei hundert", "500"}, {"hundert und", nullptr},
      {"und zwanzig", nullptr}, {"eins zwei drei vier", nullptr}, {"", nullptr}, {"   ", nullptr},
      {"  Zwanzig  ", "20"}, {"zwanzig äpfel", nullptr},
  });
}

TEST(ItnDeCardinal, OverflowDeclinesInsteadOfWrapping) {
  // Each "hundert" multiplies what was said since the last larger scale:
  // forty of them leave 128 bits far behind.
  std::string hundreds = "neun";
  // The product would be 9 x 10^80, while a signed 128-bit integer ends near 1.7 x 10^38.
  for (int i = 0; i < 40; ++i) hundreds += " hundert";
  EXPECT_FALSE(de_words_to_number(hundreds).has_value());
  EXPECT_FALSE(itn_de_cardinal(hundreds).has_value());
  // The signed path is checked on its own, since a wrapped value could otherwise hide behind the
  // "-" written in front.
  EXPECT_FALSE(itn_de_cardinal("minus " + hundreds).has_value());
  // A count of trillions that itself overflows when multiplied.
  std::string count = "neun";
  // Eighteen times "hundert" gives 9 x 10^36, which still fits. The overflow therefore has to be
  // caught in the step that multiplies by the trillion, 10^18, and not while the count is built.
  for (int i = 0; i < 18; ++i) count += " hundert";
  EXPECT_FALSE(de_words_to_number(count + " trillionen").has_value());
  // Scale words after a scale word add one of that scale each.
  EXPECT_EQ(number_text(de_words_to_number("neun trillionen trillionen")), "10000000000000000000");
  // Near the top of the range a value is still read.
  std::string near = "neun";
  for (int i = 0; i < 18; ++i) near += " hundert";
  // This is the last count that fits: a nineteenth "hundert" would make 9 x 10^38. Together with
  // the declines above it pins the limit from both sides, so a guard that is too strict fails
  // here.
  EXPECT_EQ(number_text(de_words_to_number(near)), "9" + std::string(36, '0'));
}

TEST(ItnDeOrdinal, Cases) {
  // The endings -te, -ter and -tes are read, with or without the s of "zwanzigste", but -ten
  // declines. Ordinals below ten come back as lower-cased words when alone and decline after an
  // article. A leading word is kept in lower case: "Die Zwanzigste" gives "die 20.". As with the
  // cardinals, "hundertste" declines and "einhundertste" gives "100.".
  check(itn_de_ordinal, {
      {"einundzwanzigste", "21."}, {"zwanzigster", "20."}, {"zwanzigstes", "20."}, {"elfter", "11."},
      {"zwölftes", "12."}, {"neunzehnte", "19."}, {"der einundzwanzigste", "der 21."}, {"Die Zwanzigste", "die 20."},
      {"erste", "erste"}, {"dritte", "dritte"}, {"Achtes", "achtes"}, {"siebente", nullptr}, {"der erste", nullptr},
      {"zwanzigsten", nullptr}, {"am zwanzigsten", nullptr}, {"am ersten", nullptr}, {"hundertste", nullptr},
      {"tausendste", nullptr}, {"einhundertste", "100."}, {"beim zehnten", nullptr}, {"zum zehnter", "zum 10."},
      {"", nullptr},
  });
}

TEST(ItnDeFraction, Cases) {
  // A denominator needs a numerator, so "halb" and "viertel" alone decline. Number words before
  // the ending can belong to the denominator: "ein hundert zwanzigstel" is 1/120, not 100/20. A
  // whole number may come first without "und", as in "zwei ein halb", and a sign goes before the
  // whole. Nothing is reduced or evaluated: "null drittel" stays "0/3".
  check(itn_de_fraction, {
      {"drei viertel", "3/4"}, {"ein halb", "1/2"}, {"null drittel", "0/3"}, {"drei zwanzigstel", "3/20"},
      {"ein hundert zwanzigstel", "1/120"}, {"drei einundzwanzigstel", nullptr}, {"zwei ein halb", "2 1/2"},
      {"zwei drei viertel", "2 3/4"}, {"minus drei viertel", "-3/4"}, {"minus zwei ein halb", "-2 1/2"},
      {"viertel", nullptr}, {"halb", nullptr}, {"eineinhalb", nullptr}, {"Drei Achtel", "3/8"}, {"", nullptr},
  });
}

TEST(ItnDeDecimal, Cases) {
  // Digits after "komma" are read one by one, which keeps a spoken final zero ("2,50") and makes
  // "fünfzig" there decline. A missing whole part becomes 0. A closing scale word stays a word, as
  // in "2,5 millionen", but only if the number before it holds no scale as large:
  // "dreihunderttausend millionen" passes because thousand is below million.
  check(itn_de_decimal, {
      {"zwei komma fünf", "2,5"}, {"null komma fünf", "0,5"}, {"komma fünf", "0,5"}, {"zwei komma fünf null", "2,50"},
      {"minus drei komma eins vier", "-3,14"}, {"eins komma zwei komma drei", nullptr}, {"zwei komma", nullptr},
      {"zwei komma fünfzig", nullptr}, {"zwei komma fünf millionen", "2,5 millionen"},
      {"eine milliarde", "1 milliarde"}, {"zwei millionen", "2 millionen"}, {"zwei billiarden", nullptr},
      {"minus zwei millionen", nullptr}, {"zwei millionen dreihunderttausend", nullptr},
      // A number part holding a scale as large as the last is the cardinal's.
      {"eine milliarde zwei millionen", nullptr}, {"zwei millionen drei millionen", nullptr},
      {"dreihunderttausend millionen", "300000 millionen"},
  });
  // The decimal grammar declined these two phrases in the table above; the cardinal has to read
  // them, here as 2 x 1000000 + 300000. If both declined, such numbers would stay words.
  EXPECT_EQ(itn_de_cardinal("zwei millionen dreihunderttausend"), "2300000");
  EXPECT_EQ(itn_de_cardinal("eine milliarde zwei millionen"), "1002000000");
}

TEST(ItnDeMoney, Cases) {
  // Cents are padded to two places, so "zwei euro fünf" is "€2,05", whereas digits after "komma"
  // are copied as said and give "€2,5". A hundred cents or more cannot be a fraction of a euro, so
  // they keep their own number: "€2 und 150 cent". After "und" the cent word is required. A scale
  // stays a word only when it closes the amount: "€5 millionen", but "€1200000".
  check(itn_de_money, {
      {"zwanzig euro", "€20"}, {"ein euro", "€1"}, {"fünf dollars", "$5"}, {"drei pfund", "£3"},
      {"zwei euro fünfzig", "€2,50"}, {"zwei euro und fünfzig cent", "€2,50"}, {"zwei euro fünfzig cent", "€2,50"},
      {"zwei euro fünf", "€2,05"}, {"zwei dollar und fünfzig cents", "$2,50"},
      {"zwei euro und hundertfünfzig cent", "€2 und 150 cent"}, {"zwei euro und fünfzig", nullptr},
      {"zwei komma fünf null euro", "€2,50"}, {"zwei komma fünf euro", "€2,5"}, {"zwei komma fünfzig euro", nullptr},
      {"fünf millionen euro", "€5 millionen"}, {"zwei komma fünf milliarden dollar", "$2,5 milliarden"},
      {"eine million zweihunderttausend euro", "€1200000"}, {"fünfzig cent", "€0,50"}, {"fünf cent", "€0,05"},
      {"zehn pence", "£0,10"}, {"hundertfünfzig cent", "150 cent"}, {"euro", nullptr}, {"zwanzigeuro", nullptr},
      {"minus fünf euro", nullptr}, {"eine milliarde zwei millionen euro", "€1002000000"},
      {"Zwanzig Euro", "€20"}, {"drei pfund zehn pence", "£3,10"},
  });
}

TEST(ItnDeMeasure, Cases) {
  // Numbers here follow other rules than the plain cardinal, which leaves "fünf" and "null" as
  // words: before a unit they become "5 km" and "0 m". A bare "hundert" still declines. "quadrat"
  // and "kubik" are read as separate words, and the joined "quadratmeter" declines. Rates hold for
  // certain units only: kilometres per hour pass, litres per hour do not.
  check(itn_de_measure, {
      {"fünf kilometer", "5 km"}, {"minus fünf meter", "-5 m"}, {"zwei komma fünf kilogramm", "2,5 kg"},
      {"drei viertel liter", "3/4 l"}, {"null meter", "0 m"}, {"fünfzig kilometer pro stunde", "50 km/h"},
      {"zehn meter pro sekunde", "10 m/s"}, {"drei quadrat meter", "3 m²"}, {"fünf kubik meter", "5 m³"},
      {"zwanzig prozent", "20 %"}, {"zwei millionen meter", "2 millionen m"}, {"fünf pro stunde", "5 /h"},
      {"hundert kilometer pro stunde", nullptr}, {"einhundert kilometer pro stunde", "100 km/h"},
      {"fünf liter pro stunde", nullptr}, {"fünf quadratmeter", nullptr}, {"drei mikrometer", "3 μm"},
      {"zwei kilowattstunden", "2 kwh"}, {"acht fuß", "8 ft"}, {"meter", nullptr}, {"", nullptr},
  });
}

TEST(ItnDeTime, Cases) {
  // A full hour is written unpadded, "3 Uhr", but spoken minutes, even "null", switch to the
  // padded form, "03:00 Uhr". "halb" and "vor" count back from the named hour: "halb eins" is 1 -
  // 1 = 0, so "00:30", and "zehn vor drei" is hour 2 and 60 - 10 = 50. Spelled zone letters are
  // joined. Without "uhr", "zwölf dreißig" declines here and is read as a year by the date
  // grammar.
  check(itn_de_time, {
      {"drei uhr", "3 Uhr"}, {"drei uhr zwanzig", "03:20 Uhr"}, {"null uhr", "0 Uhr"}, {"ein uhr", "1 Uhr"},
      {"dreiundzwanzig uhr fünfundvierzig", "23:45 Uhr"}, {"zwölf uhr mittags", "12 Uhr mittags"},
      {"acht uhr abends", "8 Uhr abends"}, {"drei uhr m e z", "3 Uhr mez"}, {"drei uhr a", nullptr},
      {"drei uhr siebzig", nullptr}, {"fünfundzwanzig uhr", "25 Uhr"},
      {"zwölf uhr dreißig minuten fünfzehn sekunden", "12:30:15 Uhr"}, {"halb drei", "02:30 Uhr"},
      {"halb eins", "00:30 Uhr"}, {"viertel vor acht", "07:45 Uhr"}, {"viertel vor acht abends", "07:45 Uhr abends"},
      {"viertel nach drei", "03:15 Uhr"}, {"zehn vor drei", "02:50 Uhr"}, {"zwanzig nach acht", "08:20 Uhr"},
      {"dreiuhr", "3 Uhr"}, {"dreiuhrzwanzig", "03:20 Uhr"}, {"dreiuhrzwanzigest", "03:20 Uhr est"},
      {"zwölf dreißig", nullptr}, {"drei uhr null", "03:00 Uhr"}, {"drei uhr zwanzig m e z", "03:20 Uhr mez"},
      {"viertel nach drei u t c", "03:15 Uhr utc"}, {"halb", nullptr}, {"", nullptr},
      // Counts of an hour or more are no minutes of the clock.
      {"siebzig vor drei", nullptr}, {"sechzig nach drei", nullptr}, {"neunundfünfzig nach drei", "03:59 Uhr"},
  });
}

TEST(ItnDeDate, Cases) {
  // Here small ordinals do turn into figures, also with the ending -ten that the ordinal grammar
  // refuses, because a month follows; the days stop at 31. A month alone is no date, but a year
  // alone is: "neunzehn neunzig" is 19 x 100 + 90 = 1990. "zwölf" and "tausend" are not taken as
  // years.
  check(itn_de_date, {
      {"dritter oktober neunzehnhundertneunzig", "3. Okt. 1990"},
      {"zwanzigster juli zweitausendzwanzig", "20. Jul. 2020"}, {"erster mai", "1. Mai"},
      {"ersten januar", "1. Jan."}, {"erster märz", "1. Mär."}, {"januar zweitausendzwanzig", "Jan. 2020"},
      {"mai", nullptr}, {"am ersten mai", nullptr}, {"neunzehnhundertneunzig", "1990"}, {"neunzehn neunzig", "1990"},
      {"zweitausend", "2000"}, {"zwölf", nullptr}, {"tausend", nullptr},
      {"neunzehnhundert achtziger", "1900 achtziger"}, {"achtziger", nullptr}, {"die achtziger", nullptr},
      {"zweiunddreißigster mai", nullptr}, {"zwölf dreißig", "1230"}, {"Dritter Oktober", "3. Okt."},
      // Every day number reads, also the sixth and the seventh.
      {"sechster juni", "6. Jun."}, {"sechsten juni", "6. Jun."}, {"siebter august", "7. Aug."},
      {"achter dezember", "8. Dez."}, {"einunddreißigster dezember", "31. Dez."},
  });
}

TEST(ItnDeWords, Whitelist) {
  // A phrase is replaced wherever it stands in the text, in any letter case, and the rest keeps
  // its own spelling. The rows with "Über" and "ÄRGER" put two-byte letters before the match, so
  // the cut has to land on the right byte. Matches respect word ends: "missing" and "doktorarbeit"
  // decline.
  check(itn_de_whitelist, {
      {"zum beispiel", "z.B."}, {"Zum Beispiel", "z.B."}, {"das heißt", "d.h."}, {"das heisst", "d.h."},
      {"nummer fünf", "Nr. fünf"}, {"Professor Beispiel", "Prof. Beispiel"}, {"misses smith", "Mrs. smith"},
      {"missing", nullptr}, {"Doktor Müller", "Dr. Müller"}, {"das ist zum beispiel gut", "das ist z.B. gut"},
      {"gut und so weiter", "gut usw."}, {"Über Doktor Müller", "Über Dr. Müller"},
      {"ÄRGER UND SO WEITER", "ÄRGER usw."}, {"doktorarbeit", nullptr}, {"", nullptr},
  });
  // The span form takes a phrase only as the whole span.
  check(itn_de_whitelist_span, {
      {"Doktor", "Dr."}, {"zum beispiel", "z.B."}, {"Doktor Müller", nullptr}, {"gut und so weiter", nullptr},
  });
}

TEST(ItnDeWords, Punctuation) {
  // The whole input has to be the name of a mark; inside a phrase, as in "ein komma", the word is
  // left alone.
  check(itn_de_punctuation, {
      {"komma", ","}, {"Fragezeichen", "?"}, {"gedankenstrich", "—"}, {"ein komma", nullptr},
      {"anführungszeichen", "\""}, {"punkt", "."}, {"", nullptr},
  });
}

TEST(ItnDeWords, Electronic) {
  // This form takes the whole input as one address and removes the spaces, so "schreib an max" is
  // glued into the part before "@". That suits a single expression but not running text, which is
  // why the span form below exists. Digit words become digits, and "punkt" needs something in
  // front of it.
  check(itn_de_electronic, {
      {"eins at zwei", "1@2"}, {"eins zwei at drei", "12@3"}, {"a punkt b", "a.b"}, {"punkt b", nullptr},
      {"a.b", nullptr}, {"x doppelpunkt slash slash y punkt z", "x://y.z"}, {"a punkt b at c", "a.b@c"},
      {"schreib an max at beispiel punkt de", "schreibanmax@beispiel.de"},
  });
  // Any extra word at either end makes the span form decline, so the sentence around an address is
  // never swallowed. Spelled letters are joined to words: "m a x" gives "max".
  check(itn_de_electronic_span, {
      {"max at beispiel punkt de", "max@beispiel.de"}, {"m a x at beispiel punkt d e", "max@beispiel.de"},
      {"an max at beispiel punkt de", nullptr}, {"max at beispiel punkt de bitte", nullptr},
      {"at beispiel punkt de", nullptr},
  });
}

TEST(ItnDeWords, Telephone) {
  // The grouping depends on the number of digits: seven split 3-4, eight 4-4 and nine 4-5. With a
  // leading zero, the first four digits go into brackets and the remaining six, seven or eight
  // split 3-3, 3-4 or 4-4. Six digits are too few, and one word that is no digit, such as "einer",
  // makes the whole input decline.
  check(itn_de_telephone, {
      {"eins zwei drei vier fünf sechs sieben", "123-4567"},
      {"eins zwei drei vier fünf sechs sieben acht", "1234-5678"},
      {"eins zwei drei vier fünf sechs sieben acht neun", "1234-56789"},
      {"null drei null eins zwei drei vier fünf sechs sieben", "(0301) 234-567"},
      {"null drei null eins zwei drei vier fünf sechs sieben acht", "(0301) 234-5678"},
      {"null drei null eins zwei drei vier fünf sechs sieben acht neun", "(0301) 2345-6789"},
      {"eins zwei drei vier fünf sechs", nullptr}, {"eins zwei drei vier fünf sechs einer", nullptr},
  });
}

}  // namespace
}  // namespace textnorm::itn::de
