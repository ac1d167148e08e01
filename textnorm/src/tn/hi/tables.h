// The Hindi vocabulary of the written-to-spoken grammars, each table once:
// a row holds the romanised word that the hand-written classes say and its
// Devanagari word (NFC) that the FST grammars write and the spoken-to-written
// grammars read. C++17 (the grammar builder compiles as C++17).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace textnorm::tn::hi::tables {

// Both members are views that own nothing; the rows here point at string literals, which live as
// long as the program, so views and pointers to them stay valid.
struct word_pair {
  std::string_view spoken, native;
};
// For words looked up by their written form, which tn_hi_whitelist compares with the whole trimmed
// token.
struct word_row {
  std::string_view written, spoken, native;
};

// Every number below a hundred has a word of its own; index = value.
inline constexpr std::array<word_pair, 100> numbers = {{
    {"shunya", "शुन्य"},
    {"ek", "एक"},
    {"do", "दो"},
    {"teen", "तीन"},
    {"chaar", "चार"},
    {"paanch", "पाँच"},
    {"chhah", "छः"},
    {"saat", "सात"},
    {"aath", "आठ"},
    {"nau", "नौ"},
    {"das", "दस"},
    {"gyaarah", "ग्यारह"},
    {"baarah", "बारह"},
    {"terah", "तेरह"},
    {"chaudah", "चौदह"},
    {"pandrah", "पंडरह"},
    {"solah", "सोलह"},
    {"satrah", "सत्रह"},
    {"atthaarah", "अठारह"},
    {"unees", "उन्नीस"},
    {"bees", "बीस"},
    {"ikkees", "इक्कीस"},
    {"baees", "बाईस"},
    {"teis", "तेईस"},
    {"chaubees", "चौबीस"},
    {"pachchees", "पच्चीस"},
    {"chhabees", "छब्बीस"},
    {"sattaees", "सत्ताईस"},
    {"atthaees", "अट्ठाईस"},
    {"untees", "उनतीस"},
    {"tees", "तीस"},
    {"ikattees", "इकतीस"},
    {"battees", "बत्तीस"},
    {"taintees", "तैंतीस"},
    {"chautees", "चौंतीस"},
    {"paintees", "पैंतिस"},
    {"chhattees", "छतीस"},
    {"saintees", "सैंतीस"},
    {"adtees", "अड़तीस"},
    {"untaalees", "उनतालीस"},
    {"chaalis", "चालीस"},
    {"iktaalees", "इकतालीस"},
    {"bayaalees", "बयालीस"},
    {"taintaalees", "तैंतालीस"},
    {"chauvaalees", "चौवालीस"},
    {"paintaalees", "पैंतालिस"},
    {"chhiyaalees", "छियालीस"},
    {"saintaalees", "सैंतालीस"},
    {"adtaalees", "अड़तालीस"},
    {"unchaas", "उनचास"},
    {"pachaas", "पचास"},
    {"ikyaavan", "इक्यावन"},
    {"baavan", "बावन"},
    {"tirpan", "तिरपन"},
    {"chauvan", "चौवन"},
    {"pachpan", "पचपन"},
    {"chhappan", "छप्पन"},
    {"sattaavan", "सत्तावन"},
    {"atthaavan", "अट्ठावन"},
    {"unsath", "उनसठ"},
    {"saath", "साठ"},
    {"iksath", "इकसठ"},
    {"baasath", "बासठ"},
    {"tirsath", "तिरसठ"},
    {"chausath", "चौंसठ"},
    {"painsath", "पैंसठ"},
    {"chhiyaasath", "छियासठ"},
    {"sarsath", "सरसठ"},
    {"adsath", "अड़सठ"},
    {"unhattar", "उनहत्तर"},
    {"sattar", "सत्तर"},
    {"ikhattar", "इकहत्तर"},
    {"bahattar", "बहत्तर"},
    {"tihattar", "तिहत्तर"},
    {"chauhattar", "चौहत्तर"},
    {"pachahattar", "पचहत्तर"},
    {"chhihattar", "छिहत्तर"},
    {"satahattar", "सतत्तर"},
    {"athahattar", "अठत्तर"},
    {"unyaasi", "उनासी"},
    {"assi", "अस्सी"},
    {"ikyaasi", "इक्यासी"},
    {"bayaasi", "बयासी"},
    {"tiraasi", "तिरासी"},
    {"chauraasi", "चौरासी"},
    {"pachaasi", "पचासी"},
    {"chhiyaasi", "छियासी"},
    {"sataasi", "सत्तासी"},
    {"athaasi", "अठासी"},
    {"navaasi", "नवासी"},
    {"nabbe", "नब्बे"},
    {"ikyaanbe", "इक्यानबे"},
    {"baanbe", "बानवे"},
    {"tiraanbe", "तिरानवे"},
    {"chauraanbe", "चौरानवे"},
    {"pachaanbe", "पंचानवे"},
    {"chhiyaanbe", "छियानवे"},
    {"sataanbe", "सत्तानवे"},
    {"athaanbe", "अट्ठानवे"},
    {"ninyaanbe", "निन्यानवे"},
}};

// Further spellings of the numbers below a hundred that spoken input uses
// beside the words above (read, never written).
struct number_variant {
  // The number meant, which is also its index in numbers. Values may repeat, as 15 does with three
  // spellings, so the mapping runs one way, from spelling to value.
  int value;
  std::string_view native;
};
// Keep the array size in step with the rows: too many fail to compile, but too few leave empty
// rows at the end with value 0, which would look like extra spellings of zero.
inline constexpr std::array<number_variant, 24> number_variants = {{
    {0, "शून्य"},
    {5, "पांच"},
    {5, "पांचो"},
    {6, "छह"},
    {6, "छे"},
    {15, "पंदरह"},
    {15, "पंद्रह"},
    {15, "पन्द्रह"},
    {18, "अठाहर"},
    {18, "अठाहरवीं"},
    {31, "इकत्तीस"},
    {35, "पैंतीस"},
    {36, "छत्तीस"},
    {45, "पैंतालीस"},
    {53, "तिरेपन"},
    {54, "चौंवन"},
    {67, "सड़सठ"},
    {75, "पिछत्तर"},
    {78, "अठहत्तर"},
    {79, "उन्नासी"},
    {85, "पच्चासी"},
    {91, "इक्यानवे"},
    {95, "पिचानवे"},
    {99, "निन्यानवें"},
}};
// Spellings of scale words and months read beside the rows above.
inline constexpr std::string_view thousand_without_nukta = "हजार";
// The months row spells this with a nukta, the dot under the first letter. The two strings differ
// in bytes, so an exact comparison with that row alone would miss the bare spelling.
inline constexpr std::string_view february_without_nukta = "फरवरी";

// Scale words from a hundred up, with the value each multiplies.
struct scale_row {
  // Must not be zero, since hi_unsigned_to_words divides by it. The largest value here,
  // 100000000000, does not fit in 32 bits.
  std::uint64_t value;
  word_pair word;
};
// Rows must run from the largest value down, because hi_unsigned_to_words takes each remainder on
// to the next row. It stops at the row for 100, so a scale placed after that one would never be
// reached. From kharab to hazaar each step is a factor of 100, which keeps every multiplier below
// kharab under 100: 1234567 is 12 lakh, 34 hazaar and 567.
inline constexpr std::array<scale_row, 6> scales = {{
    {100000000000u, {"kharab", "खरब"}},
    {1000000000u, {"arab", "अरब"}},
    {10000000u, {"crore", "करोड़"}},
    {100000u, {"lakh", "लाख"}},
    {1000u, {"hazaar", "हज़ार"}},
    {100u, {"sau", "सौ"}},
}};

// The romanised form is also written as a literal, with a space after it, in hi_number_to_words,
// tn_hi_decimal and the measure reading; a new spelling has to be changed there too.
inline constexpr word_pair minus_word = {"rhin", "ऋण"};
// point_words has the romanised form as a literal of its own, so the two must be kept the same.
inline constexpr word_pair point_word = {"dashmlav", "दशमलव"};

// Ordinals 1 to 10; from 11 on the cardinal with "vaan" written on.
inline constexpr std::array<word_pair, 10> ordinals = {{
    {"pehla", "पहला"},
    {"doosra", "दूसरा"},
    {"teesra", "तीसरा"},
    {"chautha", "चौथा"},
    {"paanchvaan", "पाँचवाँ"},
    {"chhathvaan", "छठवाँ"},
    {"saatvaan", "सातवाँ"},
    {"aathvaan", "आठवाँ"},
    {"nauvaan", "नौवाँ"},
    {"dasvaan", "दसवाँ"},
}};
// Joined to the cardinal with no space between, as in "gyaarahvaan" for 11. tn_hi_ordinal writes
// the same ending as a literal and also accepts it after digits in its input.
inline constexpr word_pair ordinal_ending = {"vaan", "वाँ"};

// Money: major singular and plural, minor singular and plural.
struct currency_row {
  // All four forms must be filled, even where singular and plural are the same, because
  // hi_money_words copies whichever the amount calls for without testing for an empty one. Amounts
  // with a scale word use major_other only.
  word_pair major_one, major_other, minor_one, minor_other;
};
// Rows are found by position, so their order must match currency_index below: a row inserted here
// without its enumerator in the same place would give amounts the wrong currency name.
inline constexpr std::array<currency_row, 5> currencies = {{
    {{"rupaya", "रुपया"}, {"rupaye", "रुपये"}, {"paisa", "पैसा"}, {"paise", "पैसे"}},
    {{"dollar", "डॉलर"}, {"dollar", "डॉलर"}, {"cent", "सेंट"}, {"cents", "सेंट"}},
    {{"euro", "यूरो"}, {"euro", "यूरो"}, {"cent", "सेंट"}, {"cents", "सेंट"}},
    {{"pound", "पाउंड"}, {"pound", "पाउंड"}, {"penny", "पेनी"}, {"pence", "पेंस"}},
    {{"yen", "येन"}, {"yen", "येन"}, {"sen", "सेन"}, {"sen", "सेन"}},
}};
// An unscoped enum, so an enumerator converts to an array index without a cast. The values count
// from 0 in the order of the currencies rows.
enum currency_index : std::size_t { rupee, dollar, euro, pound, yen };
// Stands between major and minor units when both are spoken; hi_money_words spells the romanised
// form out itself.
inline constexpr word_pair and_word = {"aur", "और"};

// Units: key, singular, plural (most are said the same either way).
struct unit_row {
  // Matched against the end of the token. Its length matters twice: longer keys are tried first,
  // and a key of one letter is accepted only after a space or as the whole token.
  std::string_view key;
  word_pair one, other;
};
// Rows may stand in any order of length, since tn_hi_measure sorts its matches. Only "h" and "hr"
// have a plural of their own, so "1 h" is "ek ghanta" and "2 h" is "do ghante". The degree keys
// are split into two literals because C and F are hex digits and would otherwise be read as part
// of the \xB0 escape.
inline constexpr std::array<unit_row, 35> units = {{
    {"mm", {"millimetre", "मिलीमीटर"}, {"millimetre", "मिलीमीटर"}},
    {"cm", {"centimetre", "सेंटीमीटर"}, {"centimetre", "सेंटीमीटर"}},
    {"m", {"metre", "मीटर"}, {"metre", "मीटर"}},
    {"km", {"kilometre", "किलोमीटर"}, {"kilometre", "किलोमीटर"}},
    {"in", {"inch", "इंच"}, {"inch", "इंच"}},
    {"ft", {"feet", "फ़ीट"}, {"feet", "फ़ीट"}},
    {"mi", {"mile", "मील"}, {"mile", "मील"}},
    {"mg", {"milligram", "मिलीग्राम"}, {"milligram", "मिलीग्राम"}},
    {"g", {"gram", "ग्राम"}, {"gram", "ग्राम"}},
    {"kg", {"kilogram", "किलोग्राम"}, {"kilogram", "किलोग्राम"}},
    {"lb", {"pound", "पाउंड"}, {"pound", "पाउंड"}},
    {"oz", {"aunce", "औंस"}, {"aunce", "औंस"}},
    {"t", {"tan", "टन"}, {"tan", "टन"}},
    {"ml", {"millilitre", "मिलीलीटर"}, {"millilitre", "मिलीलीटर"}},
    {"l", {"litre", "लीटर"}, {"litre", "लीटर"}},
    {"L", {"litre", "लीटर"}, {"litre", "लीटर"}},
    {"km/h", {"kilometre prati ghanta", "किलोमीटर प्रति घंटा"}, {"kilometre prati ghanta", "किलोमीटर प्रति घंटा"}},
    {"mph", {"mile prati ghanta", "मील प्रति घंटा"}, {"mile prati ghanta", "मील प्रति घंटा"}},
    {"m/s", {"metre prati second", "मीटर प्रति सेकंड"}, {"metre prati second", "मीटर प्रति सेकंड"}},
    {"s", {"second", "सेकंड"}, {"second", "सेकंड"}},
    {"sec", {"second", "सेकंड"}, {"second", "सेकंड"}},
    {"min", {"minat", "मिनट"}, {"minat", "मिनट"}},
    {"h", {"ghanta", "घंटा"}, {"ghante", "घंटे"}},
    {"hr", {"ghanta", "घंटा"}, {"ghante", "घंटे"}},
    {"\xC2\xB0"
     "C",
     {"digri selsiyas", "डिग्री सेल्सियस"},
     {"digri selsiyas", "डिग्री सेल्सियस"}},
    {"\xC2\xB0"
     "F",
     {"digri farenheit", "डिग्री फ़ारेनहाइट"},
     {"digri farenheit", "डिग्री फ़ारेनहाइट"}},
    {"KB", {"kilobyte", "किलोबाइट"}, {"kilobyte", "किलोबाइट"}},
    {"MB", {"megabyte", "मेगाबाइट"}, {"megabyte", "मेगाबाइट"}},
    {"GB", {"gigabyte", "गीगाबाइट"}, {"gigabyte", "गीगाबाइट"}},
    {"TB", {"terabyte", "टेराबाइट"}, {"terabyte", "टेराबाइट"}},
    {"%", {"pratishat", "प्रतिशत"}, {"pratishat", "प्रतिशत"}},
    {"Hz", {"hertz", "हर्ट्ज़"}, {"hertz", "हर्ट्ज़"}},
    {"kHz", {"kilohertz", "किलोहर्ट्ज़"}, {"kilohertz", "किलोहर्ट्ज़"}},
    {"MHz", {"megahertz", "मेगाहर्ट्ज़"}, {"megahertz", "मेगाहर्ट्ज़"}},
    {"GHz", {"gigahertz", "गीगाहर्ट्ज़"}, {"gigahertz", "गीगाहर्ट्ज़"}},
}};

// Dates and times: English month names and their Hindi names.
struct month_row {
  // Full names in lower case, so an exact comparison needs its input lower-cased first.
  std::string_view english;
  word_pair hindi;
};
// In calendar order, so the row for month n is at index n - 1: march, month 3, is at index 2.
inline constexpr std::array<month_row, 12> months = {{
    {"january", {"janvari", "जनवरी"}},
    {"february", {"farvari", "फ़रवरी"}},
    {"march", {"march", "मार्च"}},
    {"april", {"aprail", "अप्रैल"}},
    {"may", {"mai", "मई"}},
    {"june", {"june", "जून"}},
    {"july", {"julai", "जुलाई"}},
    {"august", {"agast", "अगस्त"}},
    {"september", {"sitambar", "सितंबर"}},
    {"october", {"aktubar", "अक्टूबर"}},
    {"november", {"navambar", "नवंबर"}},
    {"december", {"disambar", "दिसंबर"}},
}};
inline constexpr word_pair decade_words = {"ka dashak", "का दशक"};
// Follows the hour when there are no minutes, as in "paanch baje". The time class also accepts
// this word in its input.
inline constexpr word_pair oclock_word = {"baje", "बजे"};
// Two words when romanised but one in Devanagari, so the two forms cannot be matched word for
// word.
inline constexpr word_pair past_word = {"baj kar", "बजकर"};
// The same word as in the "min" row of units; the time class takes it off the end of the minutes
// before reading them.
inline constexpr word_pair minute_word = {"minat", "मिनट"};

// The point is part of the written form, so a word accepted with and without it needs two rows:
// "Dr" is found, but "St" is not, having only "St.". No written form repeats and the whole token
// must match, so the order of rows does not affect the result.
inline constexpr std::array<word_row, 21> whitelist = {{
    {"Dr.", "daaktor", "डॉक्टर"},
    {"Dr", "daaktor", "डॉक्टर"},
    {"Mr.", "shri", "श्री"},
    {"Mr", "shri", "श्री"},
    {"Shri", "shri", "श्री"},
    {"Mrs.", "shreemati", "श्रीमती"},
    {"Mrs", "shreemati", "श्रीमती"},
    {"Smt.", "shreemati", "श्रीमती"},
    {"Ms.", "sushri", "सुश्री"},
    {"Ms", "sushri", "सुश्री"},
    {"Prof.", "pradhyaapak", "प्राध्यापक"},
    {"St.", "sant", "संत"},
    {"Jr.", "kanishth", "कनिष्ठ"},
    {"Sr.", "varishth", "वरिष्ठ"},
    {"etc.", "ityaadi", "इत्यादि"},
    {"vs.", "banam", "बनाम"},
    {"vs", "banam", "बनाम"},
    {"No.", "sankhya", "संख्या"},
    {"Km", "kilometre", "किलोमीटर"},
    {"Rs.", "rupaye", "रुपये"},
    {"Rs", "rupaye", "रुपये"},
}};

// Electronic addresses and telephone numbers.
struct symbol_row {
  // One char, so only a single-byte symbol fits; a multi-byte UTF-8 sign would need another type.
  char symbol;
  word_pair words;
};
// The point and the at sign are not rows here but the constants below, so a search of this table
// alone does not find them.
inline constexpr std::array<symbol_row, 5> address_symbols = {{
    {':', {"colon", "कोलन"}},
    {'_', {"underscore", "अंडरस्कोर"}},
    {'~', {"tilde", "टिल्डे"}},
    {'-', {"dash", "डैश"}},
    {'/', {"slash", "स्लैश"}},
}};
inline constexpr word_pair address_dot = {"dot", "डॉट"};
inline constexpr word_pair address_at = {"at", "एट"};
// Spoken once, before the first group of a telephone number that starts with a plus.
inline constexpr word_pair phone_plus = {"plus", "प्लस"};

}  // namespace textnorm::tn::hi::tables
