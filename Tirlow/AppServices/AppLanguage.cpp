/*
 * Reads the list of languages from the bundle and finds names to show for language codes. all
 * loads the file once and passes its text to decodeList, which builds the entries with fromJson
 * and gives up the whole list at the first bad one. The naming functions do not consult that list:
 * they ask ICU for a name in the given locale and fall back to the code.
 */
#include "Tirlow/AppServices/AppLanguage.h"

#include <fstream>
#include <memory>
#include <sstream>

#include <QObject>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Tirlow/AppServices/Bundle.h"

namespace tirlow {

nlohmann::json AppLanguage::toJson() const { return {{"code", code}, {"beta", beta}, {"pack", pack}}; }

AppLanguage AppLanguage::fromJson(const nlohmann::json& value) {
  // at throws for a missing key, and the type error below shares its base class, so one catch in
  // decodeList covers both.
  const auto& code = value.at("code");
  const auto& beta = value.at("beta");
  const auto& pack = value.at("pack");
  if (!code.is_string() || !beta.is_boolean() || !pack.is_string())
    throw nlohmann::json::type_error::create(302, "AppLanguage: a value of the wrong type", &value);
  return {code.get<std::string>(), beta.get<bool>(), pack.get<std::string>()};
}

std::vector<AppLanguage> AppLanguage::decodeList(std::string_view text) {
  // With exceptions turned off, a syntax error comes back as a discarded value.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<AppLanguage> list;
  try {
    for (const auto& entry : value) {
      if (!entry.is_object()) return {};
      list.push_back(fromJson(entry));
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return list;
}

const std::vector<AppLanguage>& AppLanguage::all() {
  // An empty list from a missing or unreadable file is kept too; the file is not tried again in
  // this process.
  static const std::vector<AppLanguage> list = [] {
    auto path = Bundle::resource("languages", "json");
    if (!path) return std::vector<AppLanguage>{};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::vector<AppLanguage>{};
    std::stringstream text;
    text << in.rdbuf();
    return decodeList(text.str());
  }();
  return list;
}

std::string appDisplayLocale() { return Bundle::preferredLocalization().value_or("en"); }

QString languageDisplayName(const std::string& code, const std::string& locale) {
  if (code.empty()) {
    //: The language of a recording could not be detected.
    return QObject::tr("Not detected");
  }
  const icu::Locale language(code.c_str());
  const icu::Locale display(locale.c_str());
  if (language.isBogus() || std::string(language.getLanguage()).empty()) return QString::fromStdString(code);
  icu::UnicodeString name;
  language.getDisplayLanguage(display, name);
  std::string utf8;
  name.toUTF8String(utf8);
  // ICU answers with the code itself when it has no name for it.
  if (utf8.empty() || utf8 == code || utf8 == language.getLanguage()) return QString::fromStdString(code);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(display, status));
  // Without a word iterator the name stays as ICU gave it; with one, "français" becomes
  // "Français".
  if (U_SUCCESS(status)) name.toTitle(words.get(), display);
  // toUTF8String appends, so the earlier spelling has to be cleared first.
  utf8.clear();
  name.toUTF8String(utf8);
  return QString::fromStdString(utf8);
}

QString noAlignmentPackText(const std::string& code, const std::string& locale) {
  //: Where a language has no pack to download: in the Welcome window, the Languages tab and the preparing window.
  return QObject::tr("No alignment pack can be had for %1 yet; Tirlow can prepare it without word alignment.")
      .arg(languageDisplayName(code, locale));
}

}  // namespace tirlow
