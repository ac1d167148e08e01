// The whole front end through the real runtime: the scripted spell model
// with the generated data file, over a paragraph per language.
#include <gtest/gtest.h>

#include <set>

#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/Paradee/models/ParadeeSymbols.h"
#include "Dezerezizi/tests/Paradee/ParadeeTestSupport.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using paradee_test::Predictions;

const char* const kFrench =
    "\u00ABBonjour\u00BB, dit Marie : il est 15 heures. Le village dort encore sous la brume, et les enfants "
    "attendent le car devant la mairie. Selon le maire, 40 % des familles ont quitt\u00E9 la vall\u00E9e depuis "
    "1998 ; pourtant, chaque printemps, une fanfare joue sur la place. \u00ABNous restons ici\u00BB, r\u00E9pond "
    "Paul, qui tient la boulangerie avec sa s\u0153ur depuis 12 ans. Il pr\u00E9pare 350 baguettes chaque matin, "
    "parfois davantage le dimanche. Les clients arrivent t\u00F4t : le facteur, deux infirmi\u00E8res, un "
    "professeur de musique et quelques randonneurs perdus. On parle du temps, des r\u00E9coltes, du prix du pain "
    "qui a grimp\u00E9 de 8% cette ann\u00E9e. Personne ne se plaint vraiment ; chacun sait que la farine vient "
    "de loin et que le four consomme beaucoup. Le soir, quand la lumi\u00E8re baisse derri\u00E8re les "
    "collines, Paul ferme la porte, compte la caisse et note les chiffres dans un vieux cahier. Vingt-cinq "
    "ann\u00E9es de notes remplissent d\u00E9j\u00E0 trois \u00E9tag\u00E8res. Sa s\u0153ur rit de cette "
    "habitude, mais elle lit parfois les pages anciennes pour retrouver une date, un nom ou une recette "
    "oubli\u00E9e. Demain, la fanfare r\u00E9p\u00E9tera pour la f\u00EAte du 14 juillet, et tout le village "
    "viendra \u00E9couter, m\u00EAme ceux qui pr\u00E9tendent d\u00E9tester la musique. Apr\u00E8s le concert, "
    "on partagera une soupe, du fromage et 2 500 croissants offerts par la boulangerie. Les anciens "
    "raconteront leurs histoires, les jeunes danseront jusqu'\u00E0 minuit, et personne ne pensera au "
    "d\u00E9part.";
// The guillemets come out as curly quotes and Marie loses its capital, while the comma, the colon
// and the full stop stay. The number 15 is replaced by its spoken form.
const char* const kFrenchFirst =
    "\u201Cb\u0254\u0303\u0292\u02C8u\u0281\u201D, dit marie : il \u025B si\u02C8k\u0254 heures.";

// Here the percent form is attached ("40%"), while "90 por ciento" writes the words out, so those
// two count as ordinary words. "15 000" again has a space inside the number.
const char* const kSpanish =
    "El 21 de mayo, la ciudad celebr\u00F3 su fiesta con un 40% de descuento. Las calles del centro se "
    "llenaron de m\u00FAsica desde muy temprano, y los vecinos colgaron banderas de colores en cada "
    "balc\u00F3n. \u00ABEste a\u00F1o viene m\u00E1s gente que nunca\u00BB, explic\u00F3 la alcaldesa, que "
    "calcula unos 15 000 visitantes. En la plaza mayor, doce cocineros prepararon una paella enorme para 800 "
    "personas, mientras los ni\u00F1os corr\u00EDan entre los puestos de dulces. Un grupo de m\u00FAsicos "
    "lleg\u00F3 desde el norte con guitarras, tambores y una vieja trompeta. Tocaron canciones antiguas que "
    "los abuelos conoc\u00EDan de memoria. Por la tarde, el viento cambi\u00F3 y algunas nubes cubrieron el "
    "sol, pero nadie se fue a casa. Los comerciantes vendieron casi el 90 por ciento de sus productos antes de "
    "las siete. Una panader\u00EDa ofreci\u00F3 pan dulce gratis a quienes llevaban sombrero, y la fila "
    "lleg\u00F3 hasta la estaci\u00F3n. Al caer la noche, encendieron farolillos de papel y los soltaron sobre "
    "el r\u00EDo. Muchos pidieron un deseo en silencio; otros cantaban y re\u00EDan sin parar. La alcaldesa "
    "prometi\u00F3 repetir la fiesta el pr\u00F3ximo a\u00F1o, quiz\u00E1 con m\u00E1s escenarios y "
    "m\u00E1s comida. Los vecinos, cansados pero felices, recogieron las mesas despu\u00E9s de la "
    "medianoche. Alguien dej\u00F3 una nota en la puerta del ayuntamiento: \u00ABgracias por este d\u00EDa "
    "tan bonito\u00BB. Nadie sabe qui\u00E9n la escribi\u00F3, pero todos la leyeron con una sonrisa.";
const char* const kSpanishFirst =
    "el \u03B2ino de mayo, la kiudad kelebro su fiesta kon un \u02C8dure por \u03B8j\u02C8ento de deskuento.";

const char* const kHindi =
    "\u092D\u093E\u0930\u0924 \u092E\u0947\u0902 \u0968\u096B% \u0932\u094B\u0917 \u0917\u093E\u0901\u0935 "
    "\u092E\u0947\u0902 \u0930\u0939\u0924\u0947 \u0939\u0948\u0902\u0964 "
    "\u0939\u092E\u093E\u0930\u093E \u0917\u093E\u0901\u0935 \u090F\u0915 \u091B\u094B\u091F\u0940 "
    "\u0928\u0926\u0940 \u0915\u0947 \u0915\u093F\u0928\u093E\u0930\u0947 \u0939\u0948\u0964 "
    "\u0938\u0941\u092C\u0939 \u0938\u092C \u0932\u094B\u0917 \u091C\u0932\u094D\u0926\u0940 "
    "\u0909\u0920\u0924\u0947 \u0939\u0948\u0902 \u0914\u0930 \u0916\u0947\u0924\u094B\u0902 "
    "\u092E\u0947\u0902 \u0915\u093E\u092E \u0915\u0930\u0924\u0947 \u0939\u0948\u0902\u0964 "
    "\u092C\u091A\u094D\u091A\u0947 \u0938\u094D\u0915\u0942\u0932 \u091C\u093E\u0924\u0947 "
    "\u0939\u0948\u0902 \u0914\u0930 \u0936\u093E\u092E \u0915\u094B \u092E\u0948\u0926\u093E\u0928 "
    "\u092E\u0947\u0902 \u0916\u0947\u0932\u0924\u0947 \u0939\u0948\u0902\u0964 "
    "\u0917\u093E\u0901\u0935 \u092E\u0947\u0902 \u0967\u0968\u0966 \u0918\u0930 \u0939\u0948\u0902, "
    "\u090F\u0915 \u092E\u0902\u0926\u093F\u0930 \u0939\u0948 \u0914\u0930 \u090F\u0915 "
    "\u092A\u0941\u0930\u093E\u0928\u093E \u0915\u0941\u0906\u0901 \u092D\u0940 \u0939\u0948\u0964 "
    "\u201C\u092F\u0939 \u0939\u092E\u093E\u0930\u093E \u0918\u0930 \u0939\u0948\u201D, "
    "\u0926\u093E\u0926\u0940 \u0939\u092E\u0947\u0936\u093E \u0915\u0939\u0924\u0940 \u0939\u0948\u0902\u0964 "
    "\u0935\u0947 \u0969\u0966 \u0938\u093E\u0932 \u0938\u0947 \u092F\u0939\u093E\u0901 "
    "\u0930\u0939\u0924\u0940 \u0939\u0948\u0902 \u0914\u0930 \u0939\u0930 \u092A\u0947\u0921\u093C "
    "\u0915\u093E \u0928\u093E\u092E \u091C\u093E\u0928\u0924\u0940 \u0939\u0948\u0902\u0964 "
    "\u092C\u093E\u0930\u093F\u0936 \u0915\u0947 \u092E\u094C\u0938\u092E \u092E\u0947\u0902 "
    "\u0928\u0926\u0940 \u092D\u0930 \u091C\u093E\u0924\u0940 \u0939\u0948 \u0914\u0930 "
    "\u0938\u0921\u093C\u0915 \u092C\u0902\u0926 \u0939\u094B \u091C\u093E\u0924\u0940 "
    "\u0939\u0948\u0964 \u0924\u092C \u0932\u094B\u0917 \u0928\u093E\u0935 \u0938\u0947 "
    "\u0936\u0939\u0930 \u091C\u093E\u0924\u0947 \u0939\u0948\u0902\u0964 "
    "\u092A\u093F\u091B\u0932\u0947 \u0938\u093E\u0932 \u0967\u0966% \u092B\u0938\u0932 "
    "\u0916\u0930\u093E\u092C \u0939\u094B \u0917\u0908, \u092B\u093F\u0930 \u092D\u0940 "
    "\u0915\u093F\u0938\u093E\u0928 \u0928\u093F\u0930\u093E\u0936 \u0928\u0939\u0940\u0902 "
    "\u0939\u0941\u090F\u0964 \u0909\u0928\u094D\u0939\u094B\u0902\u0928\u0947 \u0928\u090F "
    "\u092C\u0940\u091C \u0916\u0930\u0940\u0926\u0947 \u0914\u0930 \u092B\u093F\u0930 "
    "\u0938\u0947 \u092C\u0941\u0935\u093E\u0908 \u0915\u0940\u0964 "
    "\u0907\u0938 \u0938\u093E\u0932 \u092E\u094C\u0938\u092E \u0905\u091A\u094D\u091B\u093E "
    "\u0939\u0948 \u0914\u0930 \u0938\u092C \u0916\u0941\u0936 \u0939\u0948\u0902\u0964 "
    "\u0936\u093E\u092E \u0915\u094B \u091A\u094C\u092A\u093E\u0932 \u092A\u0930 \u0932\u094B\u0917 "
    "\u091A\u093E\u092F \u092A\u0940\u0924\u0947 \u0939\u0948\u0902, \u0916\u092C\u0930\u0947\u0902 "
    "\u0938\u0941\u0928\u0924\u0947 \u0939\u0948\u0902 \u0914\u0930 \u0926\u0947\u0930 "
    "\u0924\u0915 \u092C\u093E\u0924\u0947\u0902 \u0915\u0930\u0924\u0947 \u0939\u0948\u0902\u0964 "
    "\u092E\u0947\u0932\u0947 \u0915\u0947 \u0926\u093F\u0928 \u0968\u0966\u0966\u0966 "
    "\u0938\u0947 \u091C\u093C\u094D\u092F\u093E\u0926\u093E \u092E\u0947\u0939\u092E\u093E\u0928 "
    "\u0906\u0924\u0947 \u0939\u0948\u0902 \u0914\u0930 \u092A\u0942\u0930\u093E \u0917\u093E\u0901\u0935 "
    "\u0930\u094B\u0936\u0928\u0940 \u0938\u0947 \u091C\u0917\u092E\u0917\u093E "
    "\u0909\u0920\u0924\u093E \u0939\u0948\u0964 \u092C\u091A\u094D\u091A\u0947 "
    "\u091D\u0942\u0932\u0947 \u091D\u0942\u0932\u0924\u0947 \u0939\u0948\u0902, "
    "\u0914\u0930\u0924\u0947\u0902 \u0917\u0940\u0924 \u0917\u093E\u0924\u0940 \u0939\u0948\u0902 "
    "\u0914\u0930 \u092C\u0942\u0922\u093C\u0947 \u0915\u0939\u093E\u0928\u093F\u092F\u093E\u0901 "
    "\u0938\u0941\u0928\u093E\u0924\u0947 \u0939\u0948\u0902\u0964 "
    "\u0915\u094B\u0908 \u092D\u0940 \u091C\u0932\u094D\u0926\u0940 \u0918\u0930 "
    "\u0928\u0939\u0940\u0902 \u091C\u093E\u0928\u093E \u091A\u093E\u0939\u0924\u093E\u0964";
// 25% gives one number word and one percent word, and the danda is kept as the sentence end.
const char* const kHindiFirst =
    "\u03B2art me\u0303 po\u02D0 pr\u0259t\u026A\u0283\u0259t lo\u0261 \u0261a\u0303\u028B me\u0303 r\u0266te "
    "\u0266\u025B\u0303\u0964";

// Turns UTF-8 into one char32_t per code point. The loop has no increment of its own because
// decodeNext moves i forward; empty text gives an empty string.
std::u32string scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(platform::unicode::decodeNext(text, i));
  return out;
}

// The letter words of a paragraph that its lexicon lacks, told apart by a
// rule of the test's own: chunks between spaces, punctuation taken off the
// ends; chunks with digits or a percent sign hold no letter word.
std::size_t unresolvedWords(std::string_view text, const ParadeeG2PData::Lexicon& lexicon,
                            std::string_view percentWord) {
  // Only the ends of a chunk are tested against this set, so a hyphen or apostrophe inside a word
  // stays. Punctuation newly used next to a word in a paragraph must be added here, or the word
  // would be looked up with the mark attached.
  static const std::u32string punctuation = U",.;:!?\u00AB\u00BB\u201C\u201D\u0964";
  std::size_t count = 0;
  std::u32string all = scalars(text);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(U' ', start);
    if (end == std::u32string::npos) end = all.size();
    std::u32string word = all.substr(start, end - start);
    start = end + 1;
    while (!word.empty() && punctuation.find(word.front()) != std::u32string::npos) word.erase(0, 1);
    while (!word.empty() && punctuation.find(word.back()) != std::u32string::npos) word.pop_back();
    // Empty chunks come from two spaces in a row or from a mark standing alone, like the " ; " in
    // the French text.
    if (word.empty()) continue;
    // A percent sign brings the percent words ("40%", or "40 %" whose
    // sign joins the number).
    const auto percentWords = [&] {
      // Counts the words of percentWord that the lexicon lacks, once per percent sign. For "por
      // ciento", from = 0 finds the space at 3, then from = 4 runs to the end at 10, and from = 11
      // ends the loop.
      std::size_t from = 0;
      while (from <= percentWord.size()) {
        std::size_t to = percentWord.find(' ', from);
        if (to == std::string_view::npos) to = percentWord.size();
        if (!lexicon.words.contains(std::string(percentWord.substr(from, to - from)))) ++count;
        from = to + 1;
      }
    };
    // This is the "40 %" case: the number was an earlier chunk that added nothing, so the percent
    // words are counted here.
    if (word == U"%") {
      percentWords();
      continue;
    }
    // One digit or percent sign anywhere makes the whole chunk a number. "15" adds nothing, "40%"
    // adds the missing percent words, and "2 500" arrives as two chunks that both add nothing.
    bool number = false;
    for (const char32_t c : word) number = number || platform::unicode::isDecimalDigit(c) || c == U'%';
    if (number) {
      if (word.back() == U'%') percentWords();
      continue;
    }
    // The lexicon is keyed by UTF-8 strings, so the chunk is encoded again. It is looked up as
    // written, with capitals and inner marks, and "Vingt-cinq" is a single lookup. Repeated words
    // are counted each time they occur.
    std::string utf8;
    for (const char32_t c : word) platform::unicode::appendUtf8(utf8, c);
    if (!lexicon.words.contains(utf8)) ++count;
  }
  return count;
}

// Both pointers refer to string literals, which live for the whole program, so copies of a
// Paragraph stay valid.
struct Paragraph {
  ParadeeLanguage language;
  const char* text;
  const char* first;
};

class ParadeeFrontEnd : public ::testing::TestWithParam<Paragraph> {};

// Runs once per paragraph. The text goes through phonemizeText one time, and the test then checks
// its opening, the batch sizes recorded in predictions, and the characters of the output. A second
// call, with lexicon words only, must record nothing.
TEST_P(ParadeeFrontEnd, AParagraphBecomesPhonemesInSharedPredictions) {
  const Paragraph& paragraph = GetParam();
  // Declared before g2p, which is built from it, so it is destroyed after g2p.
  Predictions predictions;
  const ParadeeG2P g2p = paradee_test::counted(predictions, "spell");
  const std::string phonemes = g2p.phonemizeText(paragraph.text, paragraph.language);

  // The first sentence, written out by hand from the spell table, the
  // lexicon and the number table of the generator.
  const std::string first = paragraph.first;
  // Sizes and comparison are in bytes. Only the opening is compared; the rest of the paragraph is
  // covered by the character check below.
  EXPECT_EQ(phonemes.substr(0, first.size()), first);

  // One prediction per 64 unresolved words.
  const auto& lexicon = g2p.data().lexicon.at(std::string(rawValue(paragraph.language)));
  const std::string percent = ParadeeG2P::percentWords().at(paragraph.language);
  const std::size_t unresolved = unresolvedWords(paragraph.text, lexicon, percent);
  // More than 64 words are needed to have at least two batches, otherwise splitting would go
  // untested. ASSERT ends the test here, as the checks that follow would prove little.
  ASSERT_GT(unresolved, 64u);
  std::vector<std::int64_t> batches;
  // The first dimension of a recorded input shape is the number of words in that prediction.
  for (const auto& shape : *predictions.shapes) batches.push_back(shape[0]);
  // With 150 unresolved words, 150 / 64 gives two full batches and the remainder 22 gives a third:
  // 64, 64, 22. With exactly 128 there is no remainder and no empty batch is expected. The
  // parentheses matter, as braces would make a two-element list. Since the count includes repeats,
  // a word that occurs twice must also be sent twice.
  std::vector<std::int64_t> expected(unresolved / 64, 64);
  if (unresolved % 64) expected.push_back(static_cast<std::int64_t>(unresolved % 64));
  EXPECT_EQ(batches, expected);

  // Only output symbols and the text's own punctuation.
  std::set<char32_t> allowed = {U' ', U'\u201C', U'\u201D'};
  // Symbols can be longer than one code point, so they are broken up and allowed piece by piece.
  // The curly quotes are in the set from the start because guillemets are turned into them and the
  // French and Spanish texts do not contain them.
  for (const auto symbol : paradee_models::paradeeSymbols) {
    for (const char32_t c : scalars(symbol)) allowed.insert(c);
  }
  // Letters and digits of the text are left out on purpose: one that reaches the output passes
  // only if it also occurs in a Paradee symbol.
  for (const char32_t c : scalars(paragraph.text)) {
    if (platform::unicode::isPunctuation(c) || platform::unicode::isSymbol(c)) allowed.insert(c);
  }
  // Needs its own check, because the hyphen of "Vingt-cinq" is punctuation and so enters the
  // allowed set for French.
  EXPECT_EQ(phonemes.find('-'), std::string::npos);
  for (const char32_t c : scalars(phonemes)) {
    // Prints the code point in hex; the cast is needed because C++20 deletes the operator<< that
    // would send a char32_t to a narrow stream.
    EXPECT_TRUE(allowed.contains(c)) << std::hex << static_cast<unsigned>(c);
  }

  // Words of the lexicon alone never reach the model.
  predictions.shapes->clear();
  // The recorded shapes were cleared just above, so whatever appears from here on comes from the
  // second call alone.
  std::string lexiconText;
  for (const auto& [word, value] : lexicon.words) lexiconText += word + " ";
  // The returned phonemes are ignored; what counts is whether this call recorded a prediction.
  g2p.phonemizeText(lexiconText, paragraph.language);
  EXPECT_TRUE(predictions.shapes->empty());
}

// The last argument names the instances by language. GoogleTest accepts only letters, digits and
// underscores there and requires unique names, so a language whose raw value has a hyphen, like
// "en-gb", could not be added without changing this function.
INSTANTIATE_TEST_SUITE_P(Paragraphs, ParadeeFrontEnd,
                         ::testing::Values(Paragraph{ParadeeLanguage::french, kFrench, kFrenchFirst},
                                           Paragraph{ParadeeLanguage::spanish, kSpanish, kSpanishFirst},
                                           Paragraph{ParadeeLanguage::hindi, kHindi, kHindiFirst}),
                         [](const auto& info) { return std::string(rawValue(info.param.language)); });

}  // namespace
}  // namespace dezerezizi
