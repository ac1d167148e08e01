/*
 * Phonemizes a French and a Spanish paragraph and compares the results with complete expected
 * lines, so a change in one rule shows up in its sentence context. The fixture sends each lexicon
 * through a real file and KokoroAneLexicon::load before it reaches a front end. French combines
 * the lexicon with a callback that answers for further words, while Spanish runs once on rules
 * alone and once with a lexicon. Paragraph, tables and expected lines belong together: editing one
 * usually means working out the others again.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Dezerezizi/TtsLanguages/French/FrenchG2P.h"
#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"
#include "Dezerezizi/TtsLanguages/Spanish/SpanishG2P.h"
#include "Dezerezizi/tests/TtsLanguages/KokoroLexiconFile.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

// Paragraphs of about 600 characters through the whole front ends, with
// lexicons loaded from files in the cache form.

constexpr const char* frenchParagraph =
    "Aujourd'hui, tout le monde est à la campagne. Les amis de Marie arrivent en TGV vers la côte : ils sont très "
    "heureux ! Le petit chat dort sous la table, puisqu'il fait chaud. Les héros de l'histoire, etc. Quand on aime, "
    "on ne compte pas. Vous êtes les bienvenus chez nous ; est-ce que vous voulez un café ? Parce que la vie est "
    "belle, les enfants chantent, et les oiseaux aussi. Dix-huit personnes attendent le bus depuis une heure, mais "
    "personne ne dit rien. Qu'est-ce qu'il a dit ? Il a dit oui, merci !";

// The text mixes cases that take different routes: ONU is read as a word (ˈonu) but TV by its
// letters (tˌeˈuβe), and the u is heard in pingüino (piŋɡwˈino) but silent in guerra (ɣˈera).
constexpr const char* spanishParagraph =
    "Hola, ¿qué tal? Madrid es grande y la casa de Pedro está cerca del parque. El perro y el gato duermen juntos "
    "cuando llueve, pero el pingüino prefiere el agua fría. Un beso para ti, con ganas de verte pronto. La ONU y la "
    "TV hablan rápidamente de la guerra; el ferrocarrilero trabaja hasta la noche. «¡Qué bien!», dijo el cliente, "
    "apto para el examen. Mi hermano come chocolate con churros, y nosotros bebemos café con leche. Hoy hace muy "
    "buen tiempo en la ciudad, y los niños juegan en la plaza desde las nueve. Dos-tres veces al año vamos al campo.";

// The expected lines, worked out by hand from the rules once, then kept.
constexpr const char* frenchExpected =
    "oʒuʁdyˈi, tulmˈɔ̃d ɛt a la kɑ̃pˈanj. lez amˈi də maʁˈi aʁˈivt ɑ̃ "
    "tˌeʒˌevˈe vɛʁ la kˈoːt : il sˈɔ̃ tʁɛz øʁˈø ! lə pətˈi ʃˈa dˈɔʁ su la "
    "tˈablə, pyiskil fˈɛ ʃˈo. le eʁˈo də listwˈaʁ, ɛtseteʁˈa. kɑ̃t ɔ̃n ˈɛm, ɔ̃ "
    "nə kˈɔ̃t pˈa. vuz ˈɛt le bjɛ̃vənˈy ʃe nˈu ; ɛs kə vu vulˈez œ̃ kafˈe ? "
    "paʁskˌə la vˈi ɛ bˈɛl, lez ɑ̃fˈɑ̃ ʃˈɑ̃t, e lez wazˈoz osˈi. dˈizyˈit "
    "pɛʁsˈɔnz atˈɑ̃d lə dəpyˌiz yn ˈœʁ, mɛ pɛʁsˈɔn nə dˈi ʁjˈɛ̃. kɛs kil a "
    "dˈi ? il a dˈi wˈi, mɛʁsˈi !";

// Sounds depend on the neighbouring word, so words cannot be checked in isolation: "Un beso" gives
// ˈum bˈeso and "con ganas" gives koŋ ɡˈanas, the n adapting to the next consonant. Punctuation
// changes too: «» become curly quotes, and the hyphen of "Dos-tres" gets a space on each side.
constexpr const char* spanishExpected =
    "ˈola, ¿kˈe tˈal? maðɾˈið ˈes ɣɾˈande i la kˈasa ðe pˈeðɾo estˈa θˈeɾka "
    "ðel pˈaɾke. el pˈero i el ɣˈato ðwˈeɾmeŋ xˈuntos kwˌando ʎwˈeβe, pˌeɾo el "
    "piŋɡwˈino pɾefjˈeɾe el ˈaɣwa fɾˈia. ˈum bˈeso pˌaɾa tˈi, koŋ ɡˈanas ðe "
    "βˈeɾte pɾˈonto. la ˈonu i la tˌeˈuβe ˈaβlan rˈapiðamˈente ðe la ɣˈera; el "
    "fˌerokˌarilˈeɾo tɾaβˈaxa ˌasta la nˈoʧe. “¡kˈe βjˈen!”, dˈixo el kliˈɛnte, "
    "ˈapːto pˌaɾa el eksˈamen. mi eɾmˈano kˈome ʧˌokolˈate kon ʧˈuros, i nosˈotɾos "
    "βeβˈemos kafˈe kon lˈeʧe. ˈoɪ ˈaθe mˈuj βwˈen tjˈempo en la θjuðˈad, i los "
    "nˈiɲos xwˈeɣan en la plˈaθa ðˌesðe las nwˈeβe. dˈos - tɾˈes βˈeθes al ˈaɲo "
    "βˈamos al kˈampo.";

// With the lexicon only its entries change: chocolate and ciudad as stored.
constexpr const char* spanishLexiconExpected =
    "ˈola, ¿kˈe tˈal? maðɾˈið ˈes ɣɾˈande i la kˈasa ðe pˈeðɾo estˈa θˈeɾka "
    "ðel pˈaɾke. el pˈero i el ɣˈato ðwˈeɾmeŋ xˈuntos kwˌando ʎwˈeβe, pˌeɾo el "
    "piŋɡwˈino pɾefjˈeɾe el ˈaɣwa fɾˈia. ˈum bˈeso pˌaɾa tˈi, koŋ ɡˈanas ðe "
    "βˈeɾte pɾˈonto. la ˈonu i la tˌeˈuβe ˈaβlan rˈapiðamˈente ðe la ɣˈera; el "
    "fˌerokˌarilˈeɾo tɾaβˈaxa ˌasta la nˈoʧe. “¡kˈe βjˈen!”, dˈixo el kliˈɛnte, "
    "ˈapːto pˌaɾa el eksˈamen. mi eɾmˈano kˈome ʧokolˈate kon ʧˈuros, i nosˈotɾos "
    "βeβˈemos kafˈe kon lˈeʧe. ˈoɪ ˈaθe mˈuj βwˈen tjˈempo en la θjuðˈað, i los "
    "nˈiɲos xwˈeɣan en la plˈaθa ðˌesðe las nwˈeβe. dˈos - tɾˈes βˈeθes al ˈaɲo "
    "βˈamos al kˈampo.";

class KokoroEuropeanFrontEnds : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call in one test overwrites the first file. The lexicon
  // returned earlier is a separate value.
  KokoroAneLexicon load(const testing::KokoroLexiconFile& file) {
    const auto path = folder_.path() / "lexicon_cache.json";
    testing::writeKokoroLexicon(path, file);
    return KokoroAneLexicon::load(path);
  }

 private:
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("dezerezizi-european-");
};

TEST_F(KokoroEuropeanFrontEnds, FrenchParagraph) {
  testing::KokoroLexiconFile file;
  // Stored forms are a starting point, since the sentence can still change them. "vers" is stored
  // with stress but comes out as vɛʁ, "pas" is stored without it and gains it before the full stop
  // (pˈa), and "quand" gains a linking t before "on" (kɑ̃t ɔ̃n).
  file.lower = testing::KokoroLexiconEntries{{"tout", {"t", "ˈu"}},
                                             {"le", {"lə"}},
                                             {"monde", {"mˈɔ̃d"}},
                                             {"à", {"a"}},
                                             {"la", {"la"}},
                                             {"les", {"le"}},
                                             {"amis", {"amˈi"}},
                                             {"de", {"də"}},
                                             {"marie", {"maʁˈi"}},
                                             {"arrivent", {"aʁˈiv"}},
                                             {"en", {"ɑ̃"}},
                                             {"vers", {"vˈɛʁ"}},
                                             {"ils", {"il"}},
                                             {"sont", {"sˈɔ̃"}},
                                             {"très", {"tʁˈɛ"}},
                                             {"heureux", {"øʁˈø"}},
                                             {"chat", {"ʃˈa"}},
                                             {"dort", {"dˈɔʁ"}},
                                             {"sous", {"su"}},
                                             {"table", {"tˈablə"}},
                                             {"il", {"il"}},
                                             {"fait", {"fˈɛ"}},
                                             {"chaud", {"ʃˈo"}},
                                             {"héros", {"eʁˈo"}},
                                             {"histoire", {"istwˈaʁ"}},
                                             {"quand", {"kɑ̃"}},
                                             {"on", {"ɔ̃"}},
                                             {"aime", {"ˈɛm"}},
                                             {"ne", {"nə"}},
                                             {"compte", {"kˈɔ̃t"}},
                                             {"pas", {"pa"}},
                                             {"vous", {"vu"}},
                                             {"êtes", {"ˈɛt"}},
                                             {"bienvenus", {"bjɛ̃vənˈy"}},
                                             {"chez", {"ʃe"}},
                                             {"nous", {"nu"}},
                                             {"voulez", {"vulˈe"}},
                                             {"café", {"kafˈe"}},
                                             {"vie", {"vˈi"}},
                                             {"belle", {"bˈɛl"}}};
  // Blocks the linking z: "Les héros" stays le eʁˈo, while "Les amis" becomes lez amˈi.
  file.hAspire = std::vector<std::string>{"héros"};
  const KokoroAneLexicon lexicon = load(file);
  // One entry for each of the 40 distinct keys. A key typed twice would overwrite its earlier
  // entry in the JSON object and lower the count.
  ASSERT_EQ(lexicon.lower.size(), 40u);

  // Answers carry no stress marks, and the front end adds them: "kot" for côte ends up as kˈoːt.
  // They are also adapted, as "pti" for petit becomes pətˈi. "Aujourd'hui" has no entry of its
  // own, only its parts aujourd and hui, which come out joined as oʒuʁdyˈi.
  const std::map<std::string, std::string> answers = {
      {"aujourd", "oʒuʁd"},  {"hui", "ɥi"},       {"campagne", "kɑ̃paɲ"},
      {"côte", "kot"},       {"petit", "pti"},    {"enfants", "ɑ̃fɑ̃"},
      {"chantent", "ʃɑ̃t"},   {"et", "e"},         {"oiseaux", "wazo"},
      {"aussi", "osi"},      {"huit", "ɥit"},     {"personnes", "pɛʁsɔn"},
      {"attendent", "atɑ̃d"}, {"depuis", "dəpɥi"}, {"une", "yn"},
      {"heure", "œʁ"},       {"mais", "mɛ"},      {"personne", "pɛʁsɔn"},
      {"dit", "di"},         {"rien", "ʁjɛ̃"},     {"a", "a"},
      {"oui", "wi"},         {"merci", "mɛʁsi"}};
  // The callback holds answers by reference, so the map must outlive g2p. It returns nullopt for a
  // word it does not know. "bus" is in neither table, and the expected line passes straight from
  // lə to dəpyˌiz; adding it to either would change that line.
  FrenchG2P g2p(lexicon, [&](const std::string& word) -> std::optional<std::string> {
    const auto found = answers.find(word);
    return found == answers.end() ? std::nullopt : std::optional<std::string>(found->second);
  });
  EXPECT_EQ(g2p.phonemize(frenchParagraph), frenchExpected);
}

TEST_F(KokoroEuropeanFrontEnds, SpanishParagraph) {
  // With the empty lexicon the whole line has to come from the Spanish rules.
  EXPECT_EQ(SpanishG2P::phonemize(spanishParagraph, KokoroAneLexicon::empty()), spanishExpected);

  testing::KokoroLexiconFile file;
  // Eight of the ten entries leave the line as the rules made it. "gato" is stored with ɡ yet
  // still appears as ɣˈato after "el", which shows that sound changes between words also apply to
  // lexicon entries. "agua" comes in two pieces that must join to ˈaɣwa.
  file.lower = testing::KokoroLexiconEntries{
      {"madrid", {"maðɾˈið"}}, {"pedro", {"pˈeðɾo"}}, {"parque", {"pˈaɾke"}}, {"agua", {"ˈa", "ɣwa"}},
      {"gato", {"ɡˈato"}},     {"beso", {"bˈeso"}},   {"noche", {"nˈoʧe"}},   {"chocolate", {"ʧokolˈate"}},
      {"ciudad", {"θjuðˈað"}}, {"plaza", {"plˈaθa"}}};
  const KokoroAneLexicon lexicon = load(file);
  // Stops here if an entry was lost, since a lost "gato" or "plaza" would not show in the
  // phonemes.
  ASSERT_EQ(lexicon.lower.size(), 10u);
  EXPECT_EQ(SpanishG2P::phonemize(spanishParagraph, lexicon), spanishLexiconExpected);
}

}  // namespace
}  // namespace dezerezizi
