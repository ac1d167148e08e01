// The German vocabulary of the written-to-spoken grammars, each table once
// and in ordinary spelling ("fünf", "dreißig", "märz"): the hand-written
// classes fold what they take to ASCII ("fuenf", "dreissig", "maerz") and
// the grammar builder makes the German FST grammars from the same rows.
// C++17 (the grammar builder compiles as C++17).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace textnorm::tn::de::tables {

struct word_pair {
  std::string_view written, spoken;
};
// `feminine` only for the FST grammars, which say "eine tonne".
struct unit_row {
  std::string_view symbol, singular, plural;
  bool feminine;
};
struct currency_row {
  std::string_view sign, major_one, major_other, minor_one, minor_other;
};
struct scale_row {
  int exponent;
  std::string_view singular, plural;
};

// Number words.
inline constexpr std::array<std::string_view, 13> small = {"null", "eins", "zwei", "drei",   "vier",
                                                           "fünf", "sechs", "sieben", "acht", "neun",
                                                           "zehn", "elf",  "zwölf"};
inline constexpr std::array<std::string_view, 7> teens = {"dreizehn", "vierzehn", "fünfzehn", "sechzehn",
                                                          "siebzehn", "achtzehn", "neunzehn"};
// 20 to 90.
inline constexpr std::array<std::string_view, 8> tens = {"zwanzig", "dreißig", "vierzig", "fünfzig",
                                                         "sechzig", "siebzig", "achtzig", "neunzig"};
// 1 to 9 inside compounds, before "und" and "hundert".
inline constexpr std::array<std::string_view, 9> compound_ones = {"ein",   "zwei",   "drei", "vier", "fünf",
                                                                  "sechs", "sieben", "acht", "neun"};
// Largest first; "tausend" (10^3) stands apart.
inline constexpr std::array<scale_row, 5> scales = {{
    {18, "trillion", "trillionen"},
    {15, "billiarde", "billiarden"},
    {12, "billion", "billionen"},
    {9, "milliarde", "milliarden"},
    {6, "million", "millionen"},
}};
// Ordinals 1 to 8 of the ordinal class, and 0 to 8 of the date days.
inline constexpr std::array<std::string_view, 8> ordinals_e = {"erste",  "zweite",  "dritte", "vierte",
                                                               "fünfte", "sechste", "siebte", "achte"};
inline constexpr std::array<std::string_view, 9> ordinals_er = {"nullter", "erster",   "zweiter",
                                                                "dritter", "vierter",  "fünfter",
                                                                "sechster", "siebter", "achter"};
// Scale words after a number in money and decimals, in the order tried.
inline constexpr std::array<std::string_view, 9> scale_words = {"billiarden", "billiarde", "billionen",
                                                                "billion",    "milliarden", "milliarde",
                                                                "millionen",  "million",    "tausend"};

// Currencies: the prefix signs, and the euro also after the amount.
inline constexpr std::array<currency_row, 4> currencies = {{
    {"$", "dollar", "dollar", "cent", "cent"},
    {"\xE2\x82\xAC", "euro", "euro", "cent", "cent"},
    {"\xC2\xA3", "pfund", "pfund", "penny", "pence"},
    {"\xC2\xA5", "yen", "yen", "sen", "sen"},
}};
inline constexpr std::array<std::string_view, 2> euro_suffixes = {"\xE2\x82\xAC", "EUR"};

// Measure units, case-sensitive symbols.
inline constexpr std::array<unit_row, 35> units = {{
    {"mm", "millimeter", "millimeter", false},
    {"cm", "zentimeter", "zentimeter", false},
    {"m", "meter", "meter", false},
    {"km", "kilometer", "kilometer", false},
    {"in", "zoll", "zoll", false},
    {"ft", "fuß", "fuß", false},
    {"mi", "meile", "meilen", true},
    {"mg", "milligramm", "milligramm", false},
    {"g", "gramm", "gramm", false},
    {"kg", "kilogramm", "kilogramm", false},
    {"lb", "pfund", "pfund", false},
    {"oz", "unze", "unzen", true},
    {"t", "tonne", "tonnen", true},
    {"ml", "milliliter", "milliliter", false},
    {"l", "liter", "liter", false},
    {"L", "liter", "liter", false},
    {"km/h", "kilometer pro stunde", "kilometer pro stunde", false},
    {"mph", "meile pro stunde", "meilen pro stunde", true},
    {"m/s", "meter pro sekunde", "meter pro sekunde", false},
    {"s", "sekunde", "sekunden", true},
    {"sec", "sekunde", "sekunden", true},
    {"min", "minute", "minuten", true},
    {"h", "stunde", "stunden", true},
    {"hr", "stunde", "stunden", true},
    {"\xC2\xB0" "C", "grad celsius", "grad celsius", false},
    {"\xC2\xB0" "F", "grad fahrenheit", "grad fahrenheit", false},
    {"KB", "kilobyte", "kilobyte", false},
    {"MB", "megabyte", "megabyte", false},
    {"GB", "gigabyte", "gigabyte", false},
    {"TB", "terabyte", "terabyte", false},
    {"%", "prozent", "prozent", false},
    {"Hz", "hertz", "hertz", false},
    {"kHz", "kilohertz", "kilohertz", false},
    {"MHz", "megahertz", "megahertz", false},
    {"GHz", "gigahertz", "gigahertz", false},
}};

// Months 1 to 12 (the written month word is its folded form, "maerz").
inline constexpr std::array<std::string_view, 12> months = {"januar", "februar",   "märz",    "april",
                                                            "mai",    "juni",      "juli",    "august",
                                                            "september", "oktober", "november", "dezember"};
inline constexpr std::array<std::string_view, 12> english_months = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Whitelist: exact, case-sensitive keys.
inline constexpr std::array<word_pair, 25> whitelist = {{
    {"Dr.", "doktor"},       {"Dr", "doktor"},         {"Hr.", "herr"},          {"Hr", "herr"},
    {"Fr.", "frau"},         {"Fr", "frau"},           {"Prof.", "professor"},   {"Prof", "professor"},
    {"St.", "sankt"},        {"St", "sankt"},          {"Jr.", "junior"},        {"Sr.", "senior"},
    {"z.B.", "zum beispiel"}, {"d.h.", "das heißt"},   {"usw.", "und so weiter"}, {"etc.", "et cetera"},
    {"bzw.", "beziehungsweise"}, {"evtl.", "eventuell"}, {"ca.", "circa"},      {"Nr.", "nummer"},
    {"Str.", "straße"},      {"GmbH", "gesellschaft mit beschränkter haftung"},  {"AG", "aktiengesellschaft"},
    {"Abt.", "abteilung"},   {"Tel.", "telefon"},
}};

// Electronic addresses: the spoken characters and the schemes.
inline constexpr std::array<word_pair, 5> character_names = {{
    {":", "doppelpunkt"}, {"_", "unterstrich"}, {"~", "tilde"}, {"-", "bindestrich"}, {"/", "schrägstrich"},
}};
inline constexpr std::string_view dot_word = "punkt";
inline constexpr std::string_view at_word = "at";

}  // namespace textnorm::tn::de::tables
