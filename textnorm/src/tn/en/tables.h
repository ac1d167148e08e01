// The English vocabulary of the written-to-spoken grammars, each table
// once: the hand-written classes build their lookups from these rows and
// the grammar builder builds the English FST grammars from the same rows.
// C++17 (the grammar builder compiles as C++17).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace textnorm::tn::en::tables {

// Holds views, not copies: the rows below point at string literals, which live for the whole run,
// whereas a row made from a temporary string would dangle. The first column is not always written
// text, as ordinal_words and decade_plurals map one spoken word to another. A new row needs the
// count in its array type raised too: a count too small fails to compile, and one too large leaves
// empty rows at the end.
struct word_pair {
  std::string_view written, spoken;
};
// Both spoken forms are stored because the plural cannot be derived from the singular: "foot"
// becomes "feet", "degree Celsius" changes its first word, and "hertz" stays as it is. Several
// symbols may share one reading, as "lb" and "lbs" do, so the spoken form does not lead back to a
// single symbol.
struct unit_row {
  std::string_view symbol, singular, plural;
};
// Each amount has a major and a minor part with its own singular and plural, again spelled out
// because some are irregular ("penny", "pence") or do not change ("yen", "yen"). A sign may take
// several bytes, three for the euro, so its length has to come from the view and not be assumed to
// be one.
struct currency_row {
  std::string_view sign, major_one, major_other, minor_one, minor_other;
};

// Number words.
inline constexpr std::array<std::string_view, 20> units_and_teens = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
// Indexed 2 to 9 (0 and 1 unused).
inline constexpr std::array<std::string_view, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                                          "fifty", "sixty", "seventy", "eighty", "ninety"};
// Scale words from 10^36 down to 10^3; the last six serve 64-bit values.
inline constexpr std::array<std::string_view, 12> scale_words = {
    "undecillion", "decillion",   "nonillion", "octillion", "septillion", "sextillion",
    "quintillion", "quadrillion", "trillion",  "billion",   "million",    "thousand"};

// Ordinal words by the last cardinal word.
inline constexpr std::array<word_pair, 32> ordinal_words = {{
    {"one", "first"},         {"two", "second"},          {"three", "third"},         {"four", "fourth"},
    {"five", "fifth"},        {"six", "sixth"},           {"seven", "seventh"},       {"eight", "eighth"},
    {"nine", "ninth"},        {"ten", "tenth"},           {"eleven", "eleventh"},     {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"}, {"sixteen", "sixteenth"},
    {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"}, {"nineteen", "nineteenth"},
    {"twenty", "twentieth"},  {"thirty", "thirtieth"},    {"forty", "fortieth"},      {"fifty", "fiftieth"},
    {"sixty", "sixtieth"},    {"seventy", "seventieth"},  {"eighty", "eightieth"},    {"ninety", "ninetieth"},
    {"hundred", "hundredth"}, {"thousand", "thousandth"}, {"million", "millionth"},   {"billion", "billionth"},
    {"trillion", "trillionth"},
}};

// Whitelist: exact, case-sensitive keys.
inline constexpr std::array<word_pair, 37> whitelist = {{
    {"Dr.", "doctor"},        {"Dr", "doctor"},          {"Mrs.", "misses"},     {"Mrs", "misses"},
    {"Mr.", "mister"},        {"Mr", "mister"},          {"Ms.", "miss"},        {"Ms", "miss"},
    {"Prof.", "professor"},   {"Jr.", "junior"},         {"Sr.", "senior"},      {"Gen.", "general"},
    {"Gov.", "governor"},     {"Sgt.", "sergeant"},      {"Capt.", "captain"},   {"Lt.", "lieutenant"},
    {"Rev.", "reverend"},     {"e.g.", "for example"},   {"i.e.", "that is"},    {"etc.", "et cetera"},
    {"vs.", "versus"},        {"vs", "versus"},          {"ft.", "feet"},        {"oz.", "ounces"},
    {"lb.", "pounds"},        {"lbs.", "pounds"},        {"Ave.", "avenue"},     {"Blvd.", "boulevard"},
    {"Dept.", "department"},  {"Inc.", "incorporated"},  {"Corp.", "corporation"}, {"Ltd.", "limited"},
    {"Co.", "company"},       {"approx.", "approximately"}, {"tv", "TV"},        {"ssn", "SSN"},
    {"401(k)", "four oh one k"},
}};

// Symbol words of the symbol class.
inline constexpr std::array<word_pair, 23> symbol_words = {{
    {"#", "hash"},        {"$", "dollar"},       {"%", "percent"},    {"&", "and"},
    {"*", "asterisk"},    {"+", "plus"},         {"/", "slash"},      {"=", "equal sign"},
    {"@", "at"},          {"^", "circumflex"},   {"_", "underscore"}, {"|", "vertical bar"},
    {"~", "tilde"},       {"\xC2\xA3", "pound"}, {"\xC2\xA5", "yen"}, {"\xC2\xA7", "section"},
    {"\xC2\xA9", "copyright"}, {"\xC2\xAE", "registered trademark"}, {"\xC2\xB0", "degree"},
    {"\xC2\xBA", "degree"}, {"\xE2\x82\xA9", "won"}, {"\xE2\x82\xAC", "euro"}, {"\xE2\x84\xA2", "trademark"},
}};

// Symbol words of the alphanumeric-code class.
inline constexpr std::array<word_pair, 12> code_symbol_words = {{
    {"#", "hash"}, {"$", "dollar"}, {"%", "percent"}, {"&", "and"}, {"*", "asterisk"}, {"+", "plus"},
    {"=", "equals"}, {"@", "at"}, {"\xC2\xA3", "pound"}, {"\xC2\xA5", "yen"}, {"\xE2\x82\xA9", "won"},
    {"\xE2\x82\xAC", "euro"},
}};

// Currencies, in the order their signs are tried.
inline constexpr std::array<currency_row, 6> currencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
    {"\xC2\xA5", "yen", "yen", "sen", "sen"},
    {"\xE2\x82\xA9", "won", "won", "jeon", "jeon"},
}};

// Rate units after a "/" of an amount of money.
inline constexpr std::array<word_pair, 7> rate_units = {{
    {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"}, {"hr", "hour"}, {"sec", "second"},
    {"min", "minute"},
}};

// Magnitude letters of amounts of money (lower case; the class folds).
inline constexpr std::array<word_pair, 4> money_magnitude_letters = {{
    {"b", "billion"}, {"k", "thousand"}, {"m", "million"}, {"t", "trillion"},
}};

// Measure units, case-sensitive symbols.
inline constexpr std::array<unit_row, 57> units = {{
    {"mm", "millimeter", "millimeters"},
    {"cm", "centimeter", "centimeters"},
    {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"},
    {"in", "inch", "inches"},
    {"ft", "foot", "feet"},
    {"yd", "yard", "yards"},
    {"mi", "mile", "miles"},
    {"mg", "milligram", "milligrams"},
    {"g", "gram", "grams"},
    {"kg", "kilogram", "kilograms"},
    {"lb", "pound", "pounds"},
    {"lbs", "pound", "pounds"},
    {"oz", "ounce", "ounces"},
    {"t", "ton", "tons"},
    {"ml", "milliliter", "milliliters"},
    {"l", "liter", "liters"},
    {"L", "liter", "liters"},
    {"gal", "gallon", "gallons"},
    {"km/h", "kilometer per hour", "kilometers per hour"},
    {"kmh", "kilometer per hour", "kilometers per hour"},
    {"mph", "mile per hour", "miles per hour"},
    {"m/s", "meter per second", "meters per second"},
    {"kph", "kilometer per hour", "kilometers per hour"},
    {"mbps", "megabit per second", "megabits per second"},
    {"gbps", "gigabit per second", "gigabits per second"},
    {"kbps", "kilobit per second", "kilobits per second"},
    {"s", "second", "seconds"},
    {"sec", "second", "seconds"},
    {"min", "minute", "minutes"},
    {"h", "hour", "hours"},
    {"hr", "hour", "hours"},
    {"hrs", "hour", "hours"},
    {"\xC2\xB0", "degree", "degrees"},
    {"\xC2\xB0" "C", "degree Celsius", "degrees Celsius"},
    {"\xC2\xB0" "F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"\xC2\xB0" "K", "kelvin", "kelvin"},
    {"C", "degree Celsius", "degrees Celsius"},
    {"F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"KB", "kilobyte", "kilobytes"},
    {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"},
    {"TB", "terabyte", "terabytes"},
    {"sq ft", "square foot", "square feet"},
    {"sq m", "square meter", "square meters"},
    {"sq km", "square kilometer", "square kilometers"},
    {"mm\xC2\xB3", "cubic millimeter", "cubic millimeters"},
    {"cm\xC2\xB3", "cubic centimeter", "cubic centimeters"},
    {"m\xC2\xB3", "cubic meter", "cubic meters"},
    {"km\xC2\xB3", "cubic kilometer", "cubic kilometers"},
    {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"},
    {"MHz", "megahertz", "megahertz"},
    {"GHz", "gigahertz", "gigahertz"},
    {"psi", "p s i", "p s i"},
    {"atm", "atmosphere", "atmospheres"},
    {"%", "percent", "percent"},
}};

// Area and volume units of the "by" reading (always the plural).
inline constexpr std::array<word_pair, 13> area_units = {{
    {"m2", "square meters"},       {"m\xC2\xB2", "square meters"},        {"m3", "cubic meters"},
    {"m\xC2\xB3", "cubic meters"}, {"km2", "square kilometers"},         {"km\xC2\xB2", "square kilometers"},
    {"cm2", "square centimeters"}, {"cm\xC2\xB2", "square centimeters"}, {"mm2", "square millimeters"},
    {"mm\xC2\xB2", "square millimeters"}, {"ft2", "square feet"},         {"km3", "cubic kilometers"},
    {"km\xC2\xB3", "cubic kilometers"},
}};

// Lower-case words, each a thousand times the one before it. None of them is the tail of another
// ("million" does not end "billion"), so a search for one at the end of a text finds the same word
// in whatever order the entries are tried.
inline constexpr std::array<std::string_view, 4> measure_magnitudes = {"thousand", "million", "billion",
                                                                       "trillion"};

// Months and the month words accepted on input.
inline constexpr std::array<std::string_view, 12> months = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
// Keys are lower case and have no closing dot, so the input must be folded and stripped to match.
// September has two keys, which makes thirteen rows for twelve months. Since "sep" also begins
// "sept", keys have to be compared whole: a prefix search would stop at "sep" and leave a stray
// "t". The values are spelled as in months.
inline constexpr std::array<word_pair, 13> month_abbreviations = {{
    {"jan", "january"}, {"feb", "february"}, {"mar", "march"},     {"apr", "april"},   {"may", "may"},
    {"jun", "june"},    {"jul", "july"},     {"aug", "august"},    {"sep", "september"},
    {"sept", "september"}, {"oct", "october"}, {"nov", "november"}, {"dec", "december"},
}};
// The position is the day less one: day 21 is at index 20, "twenty first". Day 0 and days above 31
// have no entry, so a day must be checked against 1 to 31 before it is used as an index. Compound
// ordinals are written with a space, not a hyphen.
inline constexpr std::array<std::string_view, 31> day_ordinals = {
    "first",         "second",         "third",         "fourth",        "fifth",        "sixth",
    "seventh",       "eighth",         "ninth",         "tenth",         "eleventh",     "twelfth",
    "thirteenth",    "fourteenth",     "fifteenth",     "sixteenth",     "seventeenth",  "eighteenth",
    "nineteenth",    "twentieth",      "twenty first",  "twenty second", "twenty third", "twenty fourth",
    "twenty fifth",  "twenty sixth",   "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first"};
// Keys are number words, not digits, so a reading can be made plural through its last word:
// "nineteen eighty" becomes "nineteen eighties". The plurals are stored because "y" turns into
// "ies" while "ten", "hundred" and "thousand" just take an "s". There are no rows for one to nine
// or for the teens, and a lookup of those finds nothing.
inline constexpr std::array<word_pair, 11> decade_plurals = {{
    {"ten", "tens"},         {"twenty", "twenties"}, {"thirty", "thirties"}, {"forty", "forties"},
    {"fifty", "fifties"},    {"sixty", "sixties"},   {"seventy", "seventies"}, {"eighty", "eighties"},
    {"ninety", "nineties"},  {"hundred", "hundreds"}, {"thousand", "thousands"},
}};

// Time zones (lower-case written forms, dotted before plain) and markers.
inline constexpr std::array<word_pair, 12> time_zones = {{
    {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"}, {"cst", "CST"},
    {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"},
}};
// tn_en_time compares these keys with the end of its lower-cased text, hence the lower case. The
// forms with and without the last dot both need a row, because a text ending in "a.m." does not
// end in "a.m". The values are the upper-case markers that are put after the clock words.
inline constexpr std::array<word_pair, 6> day_periods = {{
    {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"},
}};

// Street addresses.
inline constexpr std::array<word_pair, 16> street_types = {{
    {"st", "Street"},    {"ave", "Avenue"},   {"blvd", "Boulevard"}, {"rd", "Road"},     {"dr", "Drive"},
    {"ln", "Lane"},      {"ct", "Court"},     {"pl", "Place"},       {"ter", "Terrace"}, {"cir", "Circle"},
    {"way", "Way"},      {"pkwy", "Parkway"}, {"hwy", "Highway"},    {"expy", "Expressway"},
    {"sq", "Square"},    {"trl", "Trail"},
}};
// Keys are upper case and must be matched whole. The single letters come first and are also parts
// of the pairs: a prefix test in this order would take "NE" for "N" and leave an "E", and a suffix
// test would find "E" in it.
inline constexpr std::array<word_pair, 8> directions = {{
    {"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"},
    {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"},
}};
// The case of the keys carries meaning. Folded to lower case, "IN", "OR", "ME", "OK" and "HI"
// would equal ordinary English words, and "CT" for Connecticut would equal the "ct" that
// street_types reads as "Court". Some names have two words, such as "New York", so a value is not
// always a single word.
inline constexpr std::array<word_pair, 50> states = {{
    {"AL", "Alabama"},       {"AK", "Alaska"},        {"AZ", "Arizona"},        {"AR", "Arkansas"},
    {"CA", "California"},    {"CO", "Colorado"},      {"CT", "Connecticut"},    {"DE", "Delaware"},
    {"FL", "Florida"},       {"GA", "Georgia"},       {"HI", "Hawaii"},         {"ID", "Idaho"},
    {"IL", "Illinois"},      {"IN", "Indiana"},       {"IA", "Iowa"},           {"KS", "Kansas"},
    {"KY", "Kentucky"},      {"LA", "Louisiana"},     {"ME", "Maine"},          {"MD", "Maryland"},
    {"MA", "Massachusetts"}, {"MI", "Michigan"},      {"MN", "Minnesota"},      {"MS", "Mississippi"},
    {"MO", "Missouri"},      {"MT", "Montana"},       {"NE", "Nebraska"},       {"NV", "Nevada"},
    {"NH", "New Hampshire"}, {"NJ", "New Jersey"},    {"NM", "New Mexico"},     {"NY", "New York"},
    {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},           {"OK", "Oklahoma"},
    {"OR", "Oregon"},        {"PA", "Pennsylvania"},  {"RI", "Rhode Island"},   {"SC", "South Carolina"},
    {"SD", "South Dakota"},  {"TN", "Tennessee"},     {"TX", "Texas"},          {"UT", "Utah"},
    {"VT", "Vermont"},       {"VA", "Virginia"},      {"WA", "Washington"},     {"WV", "West Virginia"},
    {"WI", "Wisconsin"},     {"WY", "Wyoming"},
}};

// Electronic addresses: the word sets (lower case) and the spoken marks.
inline constexpr std::array<std::string_view, 4> scheme_words = {"http", "https", "www", "ftp"};
// Stored in lower case without the dot, so the text must be cut at its dots before it is compared.
// A label has to match whole: "info" and "int" both begin with "in", which is an entry of
// country_codes. The two lists have no entry in common, so a label belongs to one of them at most.
inline constexpr std::array<std::string_view, 10> generic_domains = {"com", "org", "net", "edu", "gov",
                                                                     "mil", "int", "info", "biz", "io"};
// Two-letter labels, in lower case and without the dot. Several are also common English words
// ("it", "us", "in", "no", "at", "be"), so a match means something only where the text is already
// known to be the end of a host name. The order follows no sorting, which rules out a binary
// search.
inline constexpr std::array<std::string_view, 36> country_codes = {
    "de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es", "nl", "se", "no", "fi", "dk", "pl",
    "br", "in", "mx", "kr", "ch", "at", "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
// All five words also stand in segmentation_words. The two arrays are written out separately, so a
// word added, renamed or removed here has to be changed there as well if they are to stay in step.
inline constexpr std::array<std::string_view, 5> brand_words = {"revero", "ruzo", "daz", "vod", "zorudur"};
// Lower case and without the dot, like the domain lists. "html" stands before "htm", which is its
// beginning, so a prefix scan from the front meets the longer one first; in the other order "html"
// would be taken as "htm" with an "l" left over.
inline constexpr std::array<std::string_view, 8> file_extensions = {"html", "htm", "xml", "css",
                                                                    "json", "php", "asp", "sql"};
// Order matters to a scan that takes the first entry beginning a text, because "pro" also begins
// "program". With "program" first, "programhelp" divides into "program" and "help"; with "pro"
// first, "gramhelp" would remain, which no entry begins. A new word that begins another one
// therefore belongs after it.
inline constexpr std::array<std::string_view, 16> segmentation_words = {
    "drive", "sim",   "early",      "access",   "program", "vod", "developer", "zorudur",
    "ruzo",  "cv",    "enterprise", "services", "revero",  "daz", "pro",       "help"};
// These readings differ from symbol_words, so the tables cannot be merged: "&" is "ampersand" here
// but "and" there, and "-" has a row here alone of the two. Each key is a single ASCII byte. The
// dot, the slash and "@" have no row, so they must be dealt with before or apart from a lookup
// here.
inline constexpr std::array<word_pair, 5> name_marks = {{
    {"&", "ampersand"}, {"+", "plus"}, {"-", "dash"}, {"_", "underscore"}, {"~", "tilde"},
}};

// Roman numerals: the heading words of the class.
inline constexpr std::array<std::string_view, 6> roman_headings = {"part",    "class",   "chapter",
                                                                   "article", "section", "paragraph"};

}  // namespace textnorm::tn::en::tables
