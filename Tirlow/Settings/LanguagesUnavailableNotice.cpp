/*
 * Lays out a warning glyph beside one wrapping sentence; text() supplies both the visible label
 * and the accessible names, so what is read aloud matches what is shown.
 */
#include "Tirlow/Settings/LanguagesUnavailableNotice.h"

#include <QHBoxLayout>

#include "Tirlow/Settings/SettingsLook.h"
#include "Tirlow/Shared/Glyphs.h"

namespace tirlow {

QString LanguagesUnavailableNotice::text() {
  return tr("Tirlow could not load its list of languages. Reinstall Tirlow to fix this.");
}

LanguagesUnavailableNotice::LanguagesUnavailableNotice(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* glyph = new GlyphView(Glyph::warningTriangle, GlyphView::Tone::accent, 14, this);
  auto* label = look::toneLabel(text(), look::Tone::accent, 12, this);
  label->setObjectName("languages-unavailable");
  label->setWordWrap(true);
  row->addWidget(glyph, 0, Qt::AlignTop);
  // The label takes all the spare width, while the glyph stays level with the first line when the
  // sentence wraps.
  row->addWidget(label, 1);
  // One accessibility element: the sentence.
  setAccessibleName(text());
  label->setAccessibleName(text());
}

}  // namespace tirlow

#include "moc_LanguagesUnavailableNotice.cpp"
