// The application's translations: tirlow_<language>.qm among the resources,
// built from Tirlow/Resources/*.ts. English has one too, for the plural
// forms of counted texts ("1 speaker", "2 speakers").
#pragma once

namespace tirlow {

// Installs the translation of the current locale's language on the running
// application, else the English one; once per process. False when none was
// found (the texts then show their source forms).
bool installTranslations();

}  // namespace tirlow
