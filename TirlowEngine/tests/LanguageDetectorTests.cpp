#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "TirlowEngine/Analysis/LanguageDetector.h"
#include "platform/foundation/Logging/Log.h"

using namespace tirlow;

namespace {

// Answers a fixed hypothesis and counts how often it was made.
class FixedRecognizer : public platform::LanguageRecognizer {
 public:
  FixedRecognizer(std::string language, double probability) : language_(std::move(language)), probability_(probability) {}
  void setLanguageConstraints(std::vector<std::string> languages) override { constraints = languages.size(); }
  void processString(std::string_view) override {}
  std::vector<Hypothesis> languageHypotheses(int) const override { return {{language_, probability_}}; }
  std::size_t constraints = 0;

 private:
  std::string language_;
  double probability_;
};

std::optional<std::string> detectWith(const std::string& text, const std::string& language, double probability,
                                      int* made = nullptr) {
  return LanguageDetector::detect(text, [&]() -> std::unique_ptr<platform::LanguageRecognizer> {
    if (made) ++*made;
    return std::make_unique<FixedRecognizer>(language, probability);
  });
}

}  // namespace

TEST(LanguageDetector, CountsWords) {
  EXPECT_EQ(LanguageDetector::countWords(""), 0);
  EXPECT_EQ(LanguageDetector::countWords("12 34 56"), 0);
  EXPECT_EQ(LanguageDetector::countWords("one - two"), 2);
  EXPECT_EQ(LanguageDetector::countWords("one, 7 two\n\tthree four"), 3);
  EXPECT_EQ(LanguageDetector::countWords("  один  два  "), 2);
  EXPECT_EQ(LanguageDetector::countWords("a b c"), 3);
}

// Danish that the recogniser's model on its own takes for Norwegian.
TEST(LanguageDetector, DanishIsNotLostToALanguageOutsideTheList) {
  for (const char* text : {"Han kom hjem sent i går og spiste middag med familien før han gik i seng",
                           "Hun sagde at hun ville komme i morgen tidlig",
                           "Hun sagde at hun ville komme i morgen tidlig, og han kom hjem sent i går og spiste middag "
                           "med familien før han gik i seng. Thank you",
                           "Han kom hjem sent i går og spiste middag med familien før han gik i seng, hun sagde at hun "
                           "ville komme i morgen tidlig. Welcome back to the podcast"}) {
    EXPECT_EQ(LanguageDetector::detect(text), "da") << text;
  }
}

// A text that gets no language is warned of in the log; a detected one is not.
TEST(LanguageDetector, NoLanguageIsLogged) {
  const auto sink = std::make_shared<platform::log::MemorySink>();
  const auto before = platform::log::sinks();
  platform::log::setSinks({sink});
  const auto warnings = [&] {
    std::size_t n = 0;
    for (const auto& entry : sink->entries()) {
      if (entry.category == "LanguageDetector" && entry.type == platform::log::LogType::error &&
          entry.message.starts_with("No supported language recognised")) {
        ++n;
      }
    }
    sink->clear();
    return n;
  };
  EXPECT_EQ(detectWith("three whole words", "de", 0.49), std::nullopt);
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(detectWith("three whole words", "ja", 0.9), std::nullopt);
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(LanguageDetector::detect("昨日の午後 祖母と 市場へ 行きました 野菜を 買うために"), std::nullopt);
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(detectWith("three whole words", "de", 0.5), "de");
  EXPECT_EQ(warnings(), 0u);
  platform::log::setSinks(before);
}

TEST(LanguageDetector, ProbabilityEdgeAndShortTexts) {
  int made = 0;
  EXPECT_EQ(detectWith("three whole words", "de", 0.5, &made), "de");
  EXPECT_EQ(detectWith("three whole words", "de", 0.49, &made), std::nullopt);
  EXPECT_EQ(detectWith("three whole words", "ja", 0.9, &made), std::nullopt);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(detectWith("two words", "de", 0.9, &made), std::nullopt);
  EXPECT_EQ(detectWith("1 2 3 , .", "de", 0.9, &made), std::nullopt);
  EXPECT_EQ(made, 3);
}

TEST(LanguageDetector, DetectsParagraphsInEveryLanguage) {
  const std::map<std::string, std::string> paragraphs = {
      {"bg", "Вчера следобед отидохме с баба до пазара, за да купим домати, краставици и малко сирене за вечеря. "
             "Продавачката ни разказа, че тази година лятото е било много горещо и реколтата е по-малка от обикновено."},
      {"cs", "Včera odpoledne jsme se s babičkou vydali na trh, abychom koupili rajčata, okurky a trochu sýra k večeři. "
             "Prodavačka nám vyprávěla, že letošní léto bylo velmi horké a úroda je menší než obvykle."},
      {"da", "I går eftermiddags tog vi med bedstemor ned på torvet for at købe tomater, agurker og lidt ost til aftensmaden. "
             "Sælgeren fortalte os, at sommeren i år havde været meget varm, og at høsten var mindre end sædvanligt."},
      {"de", "Gestern Nachmittag sind wir mit der Großmutter auf den Markt gegangen, um Tomaten, Gurken und etwas Käse "
             "für das Abendessen zu kaufen. Die Verkäuferin erzählte uns, dass der Sommer dieses Jahr sehr heiß war."},
      {"el", "Χθες το απόγευμα πήγαμε με τη γιαγιά στη λαϊκή αγορά για να αγοράσουμε ντομάτες, αγγούρια και λίγο τυρί "
             "για το βραδινό. Η πωλήτρια μας είπε ότι φέτος το καλοκαίρι ήταν πολύ ζεστό και η σοδειά ήταν μικρότερη."},
      {"en", "Yesterday afternoon we went to the market with grandmother to buy tomatoes, cucumbers and a little cheese "
             "for dinner. The woman at the stall told us that this summer had been very hot and the harvest was smaller."},
      {"es", "Ayer por la tarde fuimos al mercado con la abuela para comprar tomates, pepinos y un poco de queso para la "
             "cena. La vendedora nos contó que este verano había sido muy caluroso y que la cosecha era más pequeña."},
      {"et", "Eile pärastlõunal läksime vanaemaga turule, et osta õhtusöögiks tomateid, kurke ja natuke juustu. "
             "Müüja rääkis meile, et tänavune suvi oli olnud väga kuum ja saak oli tavalisest väiksem."},
      {"fi", "Eilen iltapäivällä menimme isoäidin kanssa torille ostamaan tomaatteja, kurkkuja ja vähän juustoa "
             "illalliseksi. Myyjä kertoi meille, että tämän vuoden kesä oli ollut todella kuuma ja sato tavallista pienempi."},
      {"fr", "Hier après-midi, nous sommes allés au marché avec grand-mère pour acheter des tomates, des concombres et un "
             "peu de fromage pour le dîner. La vendeuse nous a raconté que cet été avait été très chaud cette année."},
      {"hr", "Jučer poslijepodne otišli smo s bakom na tržnicu kupiti rajčice, krastavce i malo sira za večeru. "
             "Prodavačica nam je ispričala da je ovogodišnje ljeto bilo jako vruće i da je urod manji nego inače."},
      {"hu", "Tegnap délután a nagymamával kimentünk a piacra, hogy paradicsomot, uborkát és egy kis sajtot vegyünk "
             "vacsorára. Az eladó elmesélte, hogy idén nagyon forró volt a nyár, és a termés kisebb a szokásosnál."},
      {"it", "Ieri pomeriggio siamo andati al mercato con la nonna per comprare pomodori, cetrioli e un po' di formaggio "
             "per la cena. La venditrice ci ha raccontato che quest'estate è stata molto calda e il raccolto più scarso."},
      {"lt", "Vakar po pietų su močiute nuėjome į turgų nusipirkti pomidorų, agurkų ir šiek tiek sūrio vakarienei. "
             "Pardavėja mums papasakojo, kad šių metų vasara buvo labai karšta, o derlius mažesnis nei paprastai."},
      {"lv", "Vakar pēcpusdienā mēs ar vecmāmiņu devāmies uz tirgu nopirkt tomātus, gurķus un nedaudz siera vakariņām. "
             "Pārdevēja mums pastāstīja, ka šogad vasara bijusi ļoti karsta un raža ir mazāka nekā parasti."},
      {"mt", "Il-bieraħ waranofsinhar morna s-suq man-nanna biex nixtru t-tadam, il-ħjar u ftit ġobon għall-ikla ta' "
             "filgħaxija. Il-bejjiegħa qaltilna li dan is-sajf kien sħun ħafna u li l-ħsad kien iżgħar mis-soltu."},
      {"nl", "Gistermiddag zijn we met oma naar de markt gegaan om tomaten, komkommers en een beetje kaas voor het "
             "avondeten te kopen. De verkoopster vertelde ons dat de zomer dit jaar erg warm was geweest."},
      {"pl", "Wczoraj po południu poszliśmy z babcią na targ, żeby kupić pomidory, ogórki i trochę sera na kolację. "
             "Sprzedawczyni opowiedziała nam, że tegoroczne lato było bardzo gorące, a zbiory są mniejsze niż zwykle."},
      {"pt", "Ontem à tarde fomos ao mercado com a avó para comprar tomates, pepinos e um pouco de queijo para o jantar. "
             "A vendedora contou-nos que este verão tinha sido muito quente e que a colheita foi menor do que o habitual."},
      {"ro", "Ieri după-amiază am mers cu bunica la piață ca să cumpărăm roșii, castraveți și puțină brânză pentru cină. "
             "Vânzătoarea ne-a povestit că vara aceasta a fost foarte călduroasă și că recolta a fost mai mică decât de obicei."},
      {"ru", "Вчера днём мы с бабушкой пошли на рынок, чтобы купить помидоры, огурцы и немного сыра к ужину. "
             "Продавщица рассказала нам, что этим летом было очень жарко и урожай оказался меньше обычного."},
      {"sk", "Včera popoludní sme sa s babkou vybrali na trh, aby sme kúpili paradajky, uhorky a trochu syra na večeru. "
             "Predavačka nám porozprávala, že tohtoročné leto bolo veľmi horúce a úroda je menšia ako zvyčajne."},
      {"sl", "Včeraj popoldne smo šli z babico na tržnico, da bi kupili paradižnik, kumare in malo sira za večerjo. "
             "Prodajalka nam je povedala, da je bilo letošnje poletje zelo vroče in da je pridelek manjši kot običajno."},
      {"sv", "I går eftermiddag gick vi med mormor till torget för att köpa tomater, gurkor och lite ost till middagen. "
             "Försäljaren berättade att sommaren i år hade varit väldigt varm och att skörden blev mindre än vanligt."},
      {"uk", "Учора після обіду ми з бабусею пішли на базар, щоб купити помідори, огірки та трохи сиру на вечерю. "
             "Продавчиня розповіла нам, що цього року літо було дуже спекотним, а врожай виявився меншим, ніж зазвичай."},
  };
  ASSERT_EQ(paragraphs.size(), LanguageDetector::supported.size());
  for (const auto& [language, text] : paragraphs) EXPECT_EQ(LanguageDetector::detect(text), language) << language;
  EXPECT_EQ(LanguageDetector::detect("12, 34 und 56"), std::nullopt);
  // Japanese is outside the list and never answered.
  EXPECT_EQ(LanguageDetector::detect("昨日の午後 祖母と 市場へ 行きました 野菜を 買うために"), std::nullopt);
}
