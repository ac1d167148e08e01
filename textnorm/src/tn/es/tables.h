// The Spanish vocabulary of the written-to-spoken grammars, each table
// once and in ordinary spelling ("dieciséis", "millón", "señor"): the
// hand-written classes fold what they take to ASCII ("dieciseis",
// "millon", "senor") and the grammar builder makes the Spanish FST
// grammars from the same rows. C++17.
#pragma once

#include <array>
#include <string_view>

namespace textnorm::tn::es::tables {

// A spelling as it appears in the input, and the words said for it.
struct word_pair {
  std::string_view written, spoken;
};
// `feminine` only for the FST grammars, which say "una hora".
struct unit_row {
  // The symbol is compared as written, case included, so it has to be spelled just as the input
  // has it. Each symbol should appear once, because es_unit_table keeps only the first row of a
  // repeated one.
  std::string_view symbol, singular, plural;
  bool feminine;
};
// The major unit is feminine: one is "una" and counts are not shortened.
struct currency_row {
  // The sign may be several bytes long, so code that takes it off an amount has to use its size
  // and not assume one character.
  std::string_view sign, major_one, major_other, minor_one, minor_other;
  bool feminine;
};
// The exponent is the power of ten the word stands for. es_positive_number_to_words raises it in
// 64 bits, so it can't go above 19, and neighbouring rows may be at most six apart or the count
// would pass 999999.
struct scale_row {
  int exponent;
  std::string_view singular, plural;
};

// Number words: 0 to 29, the hundreds 100 to 900, the tens 30 to 90.
inline constexpr std::array<std::string_view, 30> units = {
    "cero",       "uno",         "dos",        "tres",        "cuatro",    "cinco",
    "seis",       "siete",       "ocho",       "nueve",       "diez",      "once",
    "doce",       "trece",       "catorce",    "quince",      "dieciséis", "diecisiete",
    "dieciocho",  "diecinueve",  "veinte",     "veintiuno",   "veintidós", "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
// Indexed by the hundreds digit less one. The first entry serves 101 to 199 only, since 100 alone
// has its own word.
inline constexpr std::array<std::string_view, 9> hundreds = {"ciento",      "doscientos", "trescientos",
                                                             "cuatrocientos", "quinientos", "seiscientos",
                                                             "setecientos", "ochocientos", "novecientos"};
// Said for exactly 100, also as a count: 100000 is "cien mil".
inline constexpr std::string_view one_hundred = "cien";
// Indexed by the tens digit less three, as everything below 30 comes from units.
inline constexpr std::array<std::string_view, 7> tens = {"treinta", "cuarenta", "cincuenta", "sesenta",
                                                         "setenta", "ochenta",  "noventa"};
// Has no plural: 2000 is "dos mil". es_words_below_million uses it without folding, so it has to
// stay plain ASCII.
inline constexpr std::string_view thousand = "mil";
// Largest first; 10^9 is said as "mil millones".
inline constexpr std::array<scale_row, 3> scales = {{
    {18, "trillón", "trillones"},
    {12, "billón", "billones"},
    {6, "millón", "millones"},
}};
// First to twentieth, at index n - 1. tn_es_ordinal turns to cardinal words above 20, so a longer
// table needs that limit raised with it.
inline constexpr std::array<std::string_view, 20> ordinals_masculine = {
    "primero",  "segundo",  "tercero",     "cuarto",       "quinto",        "sexto",        "séptimo",
    "octavo",   "noveno",   "décimo",      "undécimo",     "duodécimo",     "decimotercero", "decimocuarto",
    "decimoquinto", "decimosexto", "decimoséptimo", "decimoctavo", "decimonoveno", "vigésimo"};
// Has to keep the order of the masculine table, since both are read with the same index.
inline constexpr std::array<std::string_view, 20> ordinals_feminine = {
    "primera",  "segunda",  "tercera",     "cuarta",       "quinta",        "sexta",        "séptima",
    "octava",   "novena",   "décima",      "undécima",     "duodécima",     "decimotercera", "decimocuarta",
    "decimoquinta", "decimosexta", "decimoséptima", "decimoctava", "decimonovena", "vigésima"};
// Magnitude words after a number in money and decimals (written without
// accents, as the input writes them), in the order tried.
inline constexpr std::array<std::string_view, 6> magnitude_words = {"billones", "billon", "mil millones",
                                                                    "millones", "millon", "mil"};

// Signs outside ASCII are spelled as UTF-8 bytes, so they don't depend on the encoding of the
// source file. A word that doesn't change, such as "sen", still fills both of its columns.
inline constexpr std::array<currency_row, 4> currencies = {{
    {"$", "dólar", "dólares", "centavo", "centavos", false},
    {"\xE2\x82\xAC", "euro", "euros", "céntimo", "céntimos", false},
    {"\xC2\xA3", "libra", "libras", "penique", "peniques", true},
    {"\xC2\xA5", "yen", "yenes", "sen", "sen", false},
}};
// The first entry has the same bytes as the sign in the euro row of currencies, so the two have to
// change together.
inline constexpr std::array<std::string_view, 2> euro_suffixes = {"\xE2\x82\xAC", "EUR"};

// Case tells symbols apart, which is why "l" and "L" each have a row. The degree literals are
// split in two because a hex escape runs on over any hex digit, and the C or F after it would be
// swallowed. The size must equal the number of rows: a spare one would have an empty symbol, which
// es_unit_suffix_matches accepts after any digit, so a bare "25" would pass as a measure. "%" has
// the same words in both columns, giving "un por ciento" and "dos por ciento".
inline constexpr std::array<unit_row, 35> units_of_measure = {{
    {"mm", "milímetro", "milímetros", false},
    {"cm", "centímetro", "centímetros", false},
    {"m", "metro", "metros", false},
    {"km", "kilómetro", "kilómetros", false},
    {"in", "pulgada", "pulgadas", true},
    {"ft", "pie", "pies", false},
    {"mi", "milla", "millas", true},
    {"mg", "miligramo", "miligramos", false},
    {"g", "gramo", "gramos", false},
    {"kg", "kilogramo", "kilogramos", false},
    {"lb", "libra", "libras", true},
    {"oz", "onza", "onzas", true},
    {"t", "tonelada", "toneladas", true},
    {"ml", "mililitro", "mililitros", false},
    {"l", "litro", "litros", false},
    {"L", "litro", "litros", false},
    {"km/h", "kilómetro por hora", "kilómetros por hora", false},
    {"mph", "milla por hora", "millas por hora", true},
    {"m/s", "metro por segundo", "metros por segundo", false},
    {"s", "segundo", "segundos", false},
    {"sec", "segundo", "segundos", false},
    {"min", "minuto", "minutos", false},
    {"h", "hora", "horas", true},
    {"hr", "hora", "horas", true},
    {"\xC2\xB0" "C", "grado celsius", "grados celsius", false},
    {"\xC2\xB0" "F", "grado fahrenheit", "grados fahrenheit", false},
    {"KB", "kilobyte", "kilobytes", false},
    {"MB", "megabyte", "megabytes", false},
    {"GB", "gigabyte", "gigabytes", false},
    {"TB", "terabyte", "terabytes", false},
    {"%", "por ciento", "por ciento", false},
    {"Hz", "hercio", "hercios", false},
    {"kHz", "kilohercio", "kilohercios", false},
    {"MHz", "megahercio", "megahercios", false},
    {"GHz", "gigahercio", "gigahercios", false},
}};

// In calendar order, so a month's number is its index plus one.
inline constexpr std::array<std::string_view, 12> months = {"enero",      "febrero", "marzo",     "abril",
                                                            "mayo",       "junio",   "julio",     "agosto",
                                                            "septiembre", "octubre", "noviembre", "diciembre"};
// Lower case, so input has to be lowered before it's compared. The order is that of months, and
// the same index names the same month in both.
inline constexpr std::array<std::string_view, 12> english_months = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
// Fixed words of dates and times.
inline constexpr std::string_view decades = "los años";
// Stands for the whole time, and only at 0:00; 0:30 is read "cero treinta".
inline constexpr std::string_view midnight = "medianoche";
// Likewise for 12:00 alone, while 12:30 is "doce treinta".
inline constexpr std::string_view noon = "mediodía";
// Follows the hour when the minutes are zero, as in "quince en punto" for 15:00. The hours 0 and
// 12 don't reach it.
inline constexpr std::string_view on_the_hour = "en punto";

// tn_es_whitelist looks up the whole trimmed token and doesn't take off a final dot, so the dotted
// and undotted spellings each need a row. One with a single row, such as "etc.", is known only in
// that form.
inline constexpr std::array<word_pair, 43> whitelist = {{
    {"Dr.", "doctor"},      {"Dr", "doctor"},        {"Dra.", "doctora"},     {"Dra", "doctora"},
    {"Sr.", "señor"},       {"Sr", "señor"},         {"Sra.", "señora"},      {"Sra", "señora"},
    {"Srta.", "señorita"},  {"Srta", "señorita"},    {"Prof.", "profesor"},   {"Prof", "profesor"},
    {"Profa.", "profesora"}, {"Profa", "profesora"}, {"Ud.", "usted"},        {"Ud", "usted"},
    {"Uds.", "ustedes"},    {"Uds", "ustedes"},      {"etc.", "etcétera"},    {"p.ej.", "por ejemplo"},
    {"Av.", "avenida"},     {"Av", "avenida"},       {"Blvd.", "bulevar"},    {"Blvd", "bulevar"},
    {"Col.", "colonia"},    {"Col", "colonia"},      {"Dept.", "departamento"}, {"Dept", "departamento"},
    {"No.", "número"},      {"No", "número"},        {"Cia.", "compañía"},    {"Cia", "compañía"},
    {"Ltda.", "limitada"},  {"Ltda", "limitada"},    {"S.A.", "sociedad anónima"}, {"Gral.", "general"},
    {"Gral", "general"},    {"Ing.", "ingeniero"},   {"Ing", "ingeniero"},    {"Lic.", "licenciado"},
    {"Lic", "licenciado"},  {"Arq.", "arquitecto"},  {"Arq", "arquitecto"},
}};

// Every written form here is one ASCII character. The dot, the at sign and the plus aren't listed,
// as their words are the separate constants below.
inline constexpr std::array<word_pair, 5> character_names = {{
    {":", "dos puntos"}, {"_", "guion bajo"}, {"~", "tilde"}, {"-", "guion"}, {"/", "barra"},
}};
inline constexpr std::string_view dot_word = "punto";
inline constexpr std::string_view at_word = "arroba";
// Said before the first group of a telephone number with a leading plus, folded to "mas".
inline constexpr std::string_view plus_word = "más";

}  // namespace textnorm::tn::es::tables
