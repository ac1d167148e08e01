// The French vocabulary of the written-to-spoken grammars, each table
// once and in ordinary spelling ("zéro", "mètre", "février"): the
// hand-written classes fold what they take to ASCII ("zero", "metre",
// "fevrier") and the grammar builder makes the French FST grammars from
// the same rows. C++17.
#pragma once

#include <array>
#include <string_view>

namespace textnorm::tn::fr::tables {

struct word_pair {
  std::string_view written, spoken;
};
// `feminine` only for the FST grammars, which say "une heure".
struct unit_row {
  std::string_view symbol, singular, plural;
  bool feminine;
};
// The major unit is feminine: one is "une".
struct currency_row {
  std::string_view sign, major_one, major_other, minor_one, minor_other;
  bool feminine;
};
struct scale_row {
  int exponent;
  std::string_view word;
};

// Number words: 0 to 19 and the tens 20 to 60.
inline constexpr std::array<std::string_view, 20> units = {
    "zéro", "un",   "deux",  "trois",    "quatre", "cinq",  "six",  "sept",     "huit",     "neuf",
    "dix",  "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
inline constexpr std::array<std::string_view, 5> tens = {"vingt", "trente", "quarante", "cinquante", "soixante"};
// Largest first.
inline constexpr std::array<scale_row, 6> scales = {{
    {18, "trillion"}, {15, "billiard"}, {12, "billion"}, {9, "milliard"}, {6, "million"}, {3, "mille"},
}};
// Magnitude words after a number in decimals (in the order tried; the
// plural "milliards" only after a longer token) and in money.
inline constexpr std::array<std::string_view, 7> decimal_magnitudes = {
    "billiard", "billion", "milliard", "milliards", "million", "millions", "mille"};
inline constexpr std::array<std::string_view, 7> money_magnitudes = {
    "billiard", "billion", "milliards", "milliard", "millions", "million", "mille"};

// Ordinal words: 1 and 2, and the endings built on the cardinal words.
inline constexpr std::string_view first_masculine = "premier";
inline constexpr std::string_view first_feminine = "première";
inline constexpr std::string_view second_masculine = "second";
inline constexpr std::string_view second_feminine = "seconde";
inline constexpr std::string_view ordinal_ending = "ième";

inline constexpr std::array<currency_row, 4> currencies = {{
    {"$", "dollar", "dollars", "cent", "cents", false},
    {"\xE2\x82\xAC", "euro", "euros", "centime", "centimes", false},
    {"\xC2\xA3", "livre", "livres", "penny", "pence", true},
    {"\xC2\xA5", "yen", "yens", "sen", "sen", false},
}};
inline constexpr std::array<std::string_view, 2> euro_suffixes = {"\xE2\x82\xAC", "EUR"};

inline constexpr std::array<unit_row, 35> units_of_measure = {{
    {"mm", "millimètre", "millimètres", false},
    {"cm", "centimètre", "centimètres", false},
    {"m", "mètre", "mètres", false},
    {"km", "kilomètre", "kilomètres", false},
    {"in", "pouce", "pouces", false},
    {"ft", "pied", "pieds", false},
    {"mi", "mile", "miles", false},
    {"mg", "milligramme", "milligrammes", false},
    {"g", "gramme", "grammes", false},
    {"kg", "kilogramme", "kilogrammes", false},
    {"lb", "livre", "livres", true},
    {"oz", "once", "onces", true},
    {"t", "tonne", "tonnes", true},
    {"ml", "millilitre", "millilitres", false},
    {"l", "litre", "litres", false},
    {"L", "litre", "litres", false},
    {"km/h", "kilomètre par heure", "kilomètres par heure", false},
    {"mph", "mile par heure", "miles par heure", false},
    {"m/s", "mètre par seconde", "mètres par seconde", false},
    {"s", "seconde", "secondes", true},
    {"sec", "seconde", "secondes", true},
    {"min", "minute", "minutes", true},
    {"h", "heure", "heures", true},
    {"hr", "heure", "heures", true},
    {"\xC2\xB0" "C", "degré celsius", "degrés celsius", false},
    {"\xC2\xB0" "F", "degré fahrenheit", "degrés fahrenheit", false},
    {"KB", "kilooctet", "kilooctets", false},
    {"MB", "mégaoctet", "mégaoctets", false},
    {"GB", "gigaoctet", "gigaoctets", false},
    {"TB", "téraoctet", "téraoctets", false},
    {"%", "pour cent", "pour cent", false},
    {"Hz", "hertz", "hertz", false},
    {"kHz", "kilohertz", "kilohertz", false},
    {"MHz", "mégahertz", "mégahertz", false},
    {"GHz", "gigahertz", "gigahertz", false},
}};

inline constexpr std::array<std::string_view, 12> months = {"janvier", "février", "mars",      "avril",
                                                            "mai",     "juin",    "juillet",   "août",
                                                            "septembre", "octobre", "novembre", "décembre"};
inline constexpr std::array<std::string_view, 12> english_months = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
// Fixed words of dates and times.
inline constexpr std::string_view decades = "les années";
inline constexpr std::string_view first_day = "premier";
inline constexpr std::string_view midnight = "minuit";
inline constexpr std::string_view noon = "midi";
inline constexpr std::string_view hours_word = "heures";

inline constexpr std::array<word_pair, 23> whitelist = {{
    {"M.", "monsieur"},      {"M", "monsieur"},        {"Mme", "madame"},       {"Mme.", "madame"},
    {"Mlle", "mademoiselle"}, {"Mlle.", "mademoiselle"}, {"Dr", "docteur"},     {"Dr.", "docteur"},
    {"Prof.", "professeur"}, {"St", "saint"},          {"St.", "saint"},        {"Jr.", "junior"},
    {"Sr.", "senior"},       {"c.-\xC3\xA0-d.", "c'est-à-dire"}, {"c-\xC3\xA0-d", "c'est-à-dire"},
    {"etc.", "et cetera"},   {"p.ex.", "par exemple"}, {"Av.", "avenue"},       {"Bd.", "boulevard"},
    {"Cie", "compagnie"},    {"Ste", "société"},       {"No", "numéro"},        {"no", "numéro"},
}};

inline constexpr std::array<word_pair, 5> character_names = {{
    {"-", "tiret"}, {"/", "barre oblique"}, {":", "deux-points"}, {"_", "tiret bas"}, {"~", "tilde"},
}};
inline constexpr std::string_view dot_word = "point";
inline constexpr std::string_view at_word = "arobase";
inline constexpr std::string_view plus_word = "plus";

}  // namespace textnorm::tn::fr::tables
