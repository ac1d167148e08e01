#include "Tirlow/Editor/SoundPanel.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Tirlow/Editor/CoralControls.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/PanelText.h"
#include "Tirlow/Shared/SegmentedChoice.h"
#include "Tirlow/Shared/SharedControls.h"

namespace tirlow {

// "Switch while playing:" and a key cap with the letter O, drawn as one
// element: screen readers hear one sentence.
class ListenHint final : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kSpacing = 6, kCapPadX = 5, kCapPadY = 1, kCapRadius = 4;

  explicit ListenHint(QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  // Where the key cap is drawn.
  QRectF capRect() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

namespace {

using Property = EditSession::Property;


QLabel* wrappingLine(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(uiFont(12));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  keepSecondaryText(label);
  return label;
}

QFont capFont() { return uiFont(11, QFont::Medium); }

class HintAccessible final : public QAccessibleWidget {
 public:
  explicit HintAccessible(QWidget* hint) : QAccessibleWidget(hint, QAccessible::StaticText) {}
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
};

QAccessibleInterface* hintFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tirlow::ListenHint") && object && object->isWidgetType())
    return new HintAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

ListenHint::ListenHint(QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(hintFactory);
    return true;
  }();
  (void)installed;
  setObjectName("listen-hint");
  //: Under the Original and Cleaned choice: the key that switches between them, shown after this text.
  text_ = QCoreApplication::translate("SoundPanel", "Switch while playing:");
  //: VoiceOver text of the hint under the Original and Cleaned choice.
  setAccessibleName(QCoreApplication::translate("SoundPanel", "Press O to switch while playing"));
  setFont(uiFont(12));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QRectF ListenHint::capRect() const {
  const QFontMetricsF text(font()), cap(capFont());
  const QSizeF size(cap.horizontalAdvance(QStringLiteral("O")) + 2 * kCapPadX, cap.height() + 2 * kCapPadY);
  return {std::ceil(text.horizontalAdvance(text_)) + kSpacing, (height() - size.height()) / 2, size.width(),
          size.height()};
}

QSize ListenHint::sizeHint() const {
  const QFontMetricsF text(font()), cap(capFont());
  const double capWidth = cap.horizontalAdvance(QStringLiteral("O")) + 2 * kCapPadX;
  const double height = std::max(text.height(), cap.height() + 2 * kCapPadY);
  return QSizeF(std::ceil(text.horizontalAdvance(text_)) + kSpacing + std::ceil(capWidth) + 1, std::ceil(height))
      .toSize();
}

void ListenHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor grey = Palette::resolve(Palette::secondaryText(), palette());
  p.setPen(grey);
  p.setFont(font());
  const QRectF cap = capRect();
  p.drawText(QRectF(0, 0, cap.left() - kSpacing, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Palette::separator(palette()), 1));
  p.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), kCapRadius - 0.5, kCapRadius - 0.5);
  p.setPen(grey);
  p.setFont(capFont());
  // The letter is the key's, the same in every language.
  p.drawText(cap, Qt::AlignCenter, QStringLiteral("O"));
}

SoundPanel::SoundPanel(ProjectEditor* editor, QWidget* parent) : KeyedPanel(parent), editor_(editor) {
  setObjectName("sound-tab");
  setFocusPolicy(Qt::StrongFocus);

  QScrollArea* scroll = addScrollArea("sound-scroll");
  auto* stack = static_cast<QVBoxLayout*>(layout());

  auto* padding = new QWidget;
  padding->setAutoFillBackground(false);
  auto* sections = new QVBoxLayout(padding);
  sections->setContentsMargins(20, 0, 20, 12);
  sections->setSpacing(18);
  scroll->setWidget(padding);

  const auto switchRow = [padding](QVBoxLayout* section, const QString& heading, const char* id) {
    auto* row = new CoralSwitch(heading, padding);
    row->setObjectName(id);
    row->setAccessibleName(heading);
    row->setFont(uiFont(15, QFont::DemiBold));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    section->addWidget(row);
    return row;
  };

  // Noise.
  auto* noise = new QVBoxLayout;
  noise->setSpacing(8);
  //: Heading and switch of the noise section of the Sound tab.
  noise_ = switchRow(noise, QCoreApplication::translate("SoundPanel", "Reduce background noise"), "noise-reduction");
  //: One line under the noise reduction switch of the Sound tab.
  noise->addWidget(wrappingLine(QCoreApplication::translate("SoundPanel", "Removes steady background noise (hum, hiss, fans) and lowers background chatter. Voices stay natural."), padding));
  //: Under the noise reduction switch of the Sound tab when this copy of Tirlow has no noise model.
  noiseMissing_ = wrappingLine(QCoreApplication::translate("SoundPanel", "Noise reduction isn\u2019t available: the noise model is missing from this copy of Tirlow."), padding);
  noiseMissing_->setObjectName("noise-model-missing");
  noiseMissing_->hide();
  noise->addWidget(noiseMissing_);
  noise->addSpacing(4);
  strength_ = new CoralSlider(padding);
  strength_->setObjectName("noise-strength");
  //: VoiceOver label of the slider that sets how strongly background noise is reduced.
  strength_->setAccessibleName(QCoreApplication::translate("SoundPanel", "Noise reduction strength, Light to Strong"));
  strength_->setRange(0, 1);
  noise->addWidget(strength_);
  auto* ends = new QHBoxLayout;
  //: Left end of the noise reduction slider.
  auto* light = new PanelText(QCoreApplication::translate("SoundPanel", "Light"), uiFont(11), PanelText::Colour::secondary, padding);
  //: Right end of the noise reduction slider.
  auto* strong = new PanelText(QCoreApplication::translate("SoundPanel", "Strong"), uiFont(11), PanelText::Colour::secondary, padding);
  light->setObjectName("strength-light");
  strong->setObjectName("strength-strong");
  strengthLight_ = light;
  strengthStrong_ = strong;
  for (auto* end : {light, strong}) {
    end->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    end->setHiddenFromScreenReaders(true);
  }
  ends->addWidget(light);
  ends->addStretch(1);
  ends->addWidget(strong);
  noise->addLayout(ends);
  sections->addLayout(noise);
  sections->addWidget(new Divider(padding));

  // Voices.
  auto* voices = new QVBoxLayout;
  voices->setSpacing(8);
  //: Heading and switch of the voices section of the Sound tab.
  voices_ = switchRow(voices, QCoreApplication::translate("SoundPanel", "Even out voices"), "even-voices");
  //: One line under the even out voices switch of the Sound tab.
  voices->addWidget(wrappingLine(QCoreApplication::translate("SoundPanel", "Makes every speaker equally loud and softens sudden loud moments."), padding));
  levelsArea_ = new QWidget(padding);
  levelsArea_->setObjectName("levels-area");
  levelsLayout_ = new QVBoxLayout(levelsArea_);
  levelsLayout_->setContentsMargins(0, 4, 0, 0);
  levelsLayout_->setSpacing(0);
  voices->addWidget(levelsArea_);
  sections->addLayout(voices);
  sections->addWidget(new Divider(padding));

  // Room tone.
  auto* room = new QVBoxLayout;
  room->setSpacing(8);
  //: Heading and switch of the room tone section of the Sound tab.
  roomTone_ = switchRow(room, QCoreApplication::translate("SoundPanel", "Fill cuts with room tone"), "room-tone");
  //: One line under the room tone switch of the Sound tab.
  room->addWidget(wrappingLine(
      QCoreApplication::translate("SoundPanel", "Where a cut leaves silence, the quiet sound of the room is added, so no one hears the cut."), padding));
  sections->addLayout(room);
  sections->addStretch(1);

  // The listening footer, not scrolled.
  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(20, 14, 20, 14);
  footer->setSpacing(8);
  //: Heading of the choice between the original and the cleaned sound in the Sound tab.
  auto* heading = new PanelText(QCoreApplication::translate("SoundPanel", "Listen to"), uiFont(13, QFont::DemiBold), PanelText::Colour::secondary, this);
  heading->setObjectName("listen-heading");
  heading->setHiddenFromScreenReaders(true);
  footer->addWidget(heading);
  listen_ = new SegmentedChoice(false, this);
  listen_->setObjectName("listen-to");
  listen_->setAccessibleName(QCoreApplication::translate("SoundPanel", "Listen to"));
  //: Choice in the Sound tab: play the recording without the sound changes.
  listen_->addSegment(QCoreApplication::translate("SoundPanel", "Original"), "listen-original");
  //: Choice in the Sound tab: play the recording with the sound changes.
  listen_->addSegment(QCoreApplication::translate("SoundPanel", "Cleaned"), "listen-cleaned");
  footer->addWidget(listen_, 0, Qt::AlignLeft);
  footer->addWidget(new ListenHint(this), 0, Qt::AlignLeft);
  stack->addLayout(footer);

  connect(noise_, &QAbstractButton::clicked, this, [this](bool on) {
    if (editor_) editor_->setNoiseReduction(on);
  });
  connect(voices_, &QAbstractButton::clicked, this, [this](bool on) {
    if (editor_) editor_->setEvenVoices(on);
  });
  connect(roomTone_, &QAbstractButton::clicked, this, [this](bool on) {
    if (editor_) editor_->setRoomTone(on);
  });
  connect(strength_, &CoralSlider::onDragging, this, &SoundPanel::strengthDragging);
  connect(strength_, &CoralSlider::valueEdited, this, &SoundPanel::strengthEdited);
  connect(listen_, &SegmentedChoice::chosen, this, [this](int index) {
    if (!editor_ || !editor_->playback()) return;
    editor_->playback()->setMode(index == 0 ? RenderMode::original : RenderMode::cleaned);
  });

  sessionSubscription_ = editor->session()->observe({Property::project}, [this](Property) { scheduleRefresh(); });
  connect(editor, &ProjectEditor::playbackChanged, this, [this] {
    watchEngine();
    scheduleRefresh();
  });
  connect(editor, &ProjectEditor::playbackFailureChanged, this, &SoundPanel::scheduleRefresh);
  connect(editor, &ProjectEditor::playbackStateChanged, this, &SoundPanel::scheduleRefresh);
  watchEngine();
  refreshNow();
}

SoundPanel::~SoundPanel() = default;

void SoundPanel::watchEngine() {
  engineSubscription_ = {};
  if (!editor_ || !editor_->playback()) return;
  engineSubscription_ = editor_->playback()->observation().observe(
      {PlaybackEngine::modeProperty, PlaybackEngine::levelsProperty}, [this](auto) { scheduleRefresh(); });
}

void SoundPanel::refreshNow() {
  refreshStarted();
  if (!editor_) return;
  const EditSession& session = *editor_->session();
  const RenderSettings& settings = session.project().settings;
  // Without a model the switch shows what plays (no reduction); the
  // project keeps its own choice for a copy that has one.
  const bool missing = editor_->noiseModelMissing();
  noise_->setChecked(settings.noiseReduction && !missing);
  noise_->setEnabled(!missing);
  noiseMissing_->setVisible(missing);
  voices_->setChecked(settings.evenVoices);
  roomTone_->setChecked(settings.roomTone);
  strength_->setValue(settings.noiseStrength);
  strength_->setEnabled(settings.noiseReduction && !missing);
  // Without a model the whole section is out of use, its slider's ends too
  // (faded as the disabled controls are); the controls tell why on hover.
  // With noise reduction only switched off the ends stay as they are.
  for (auto* end : {strengthLight_, strengthStrong_}) end->setColour(PanelText::Colour::secondary, missing ? 0.4 : 1.0);
  const QString why = missing ? noiseMissing_->text() : QString();
  noise_->setToolTip(why);
  strength_->setToolTip(why);

  const auto& engine = editor_->playback();
  listen_->setEnabled(engine != nullptr);
  listen_->setSelected(engine && engine->mode() == RenderMode::original ? 0 : 1);

  static const std::optional<LevelPlan> none;
  showLevels(SoundLevels::make(engine ? engine->levels() : none, editor_->listedSpeakers(), settings.evenVoices,
                               session),
             settings.evenVoices, editor_->playbackFailure().has_value());
}

void SoundPanel::showLevels(SoundLevels levels, bool evened, bool failed) {
  if (levels == levels_ && levelsEvened_ == evened && levelsFailed_ == failed) return;
  const bool sameKind = levelsEvened_ && levels.kind == levels_.kind && levelsFailed_ == failed &&
                        levels.bars.size() == levels_.bars.size();
  levels_ = std::move(levels);
  levelsEvened_ = evened;
  levelsFailed_ = failed;
  if (sameKind && levels_.kind == SoundLevels::Kind::bars) {
    // The same speakers: the bars follow in place.
    auto bars = levelsArea_->findChildren<LevelBar*>();
    std::sort(bars.begin(), bars.end(), [](LevelBar* a, LevelBar* b) { return a->y() < b->y(); });
    for (std::size_t i = 0; i < levels_.bars.size() && i < std::size_t(bars.size()); ++i)
      bars[qsizetype(i)]->setBar(levels_.bars[i], evened);
    return;
  }
  while (auto* item = levelsLayout_->takeAt(0)) {
    // Nothing in the levels area takes input, so it can go at once.
    delete item->widget();
    delete item;
  }
  levelsArea_->setVisible(true);
  switch (levels_.kind) {
    case SoundLevels::Kind::bars: {
      auto* group = new QWidget(levelsArea_);
      group->setObjectName("level-bars");
      auto* column = new QVBoxLayout(group);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(10);
      for (const auto& bar : levels_.bars) column->addWidget(new LevelBar(bar, evened, group));
      levelsLayout_->addWidget(group);
      break;
    }
    case SoundLevels::Kind::oneSpeaker: {
      //: Under the even out voices switch of the Sound tab when the recording has one speaker.
      auto* note = wrappingLine(QCoreApplication::translate("SoundPanel", "With one speaker, it only softens sudden loud moments."), levelsArea_);
      note->setObjectName("levels-one-speaker");
      levelsLayout_->addWidget(note);
      break;
    }
    case SoundLevels::Kind::notMeasured: {
      if (failed) {
        levelsArea_->setVisible(false);
        break;
      }
      //: Where the level bars of the Sound tab go while the loudness of the speakers is being measured.
      auto* note = new PanelText(QCoreApplication::translate("SoundPanel", "Measuring the voices\u2026"), uiFont(12), PanelText::Colour::secondary, levelsArea_);
      note->setColour(PanelText::Colour::secondary, 0.8);
      note->setObjectName("levels-measuring");
      levelsLayout_->addWidget(note);
      break;
    }
  }
}

// ---- strength slider ----

void SoundPanel::strengthDragging(bool dragging) {
  if (!editor_) return;
  auto& session = *editor_->session();
  if (dragging) {
    // A sensitivity drag of the clean-up panel left open is committed first.
    if (editor_->draggingSensitivity()) {
      editor_->setDraggingSensitivity(false);
      session.setSensitivity(session.project().sensitivity);
    }
    editor_->setDraggingNoiseStrength(true);
    return;
  }
  // Closed already by an operation that ended the drag (a switch).
  if (!editor_->draggingNoiseStrength()) return;
  editor_->setDraggingNoiseStrength(false);
  session.setNoiseStrength(session.project().settings.noiseStrength);
}

void SoundPanel::strengthEdited(double value) {
  if (!editor_) return;
  if (editor_->draggingNoiseStrength())
    editor_->session()->dragNoiseStrength(value);
  else
    editor_->session()->setNoiseStrength(value);
}

// ---- focus and keys ----

bool SoundPanel::handleKey(const QKeyEvent& event, bool perform) {
  if (!editor_) return false;
  const bool down = !event.isAutoRepeat();
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  if (event.key() == Qt::Key_Space && modifiers == Qt::NoModifier && !editor_->renamingBlock()) {  // 1
    if (perform && down) editor_->togglePlayback();
    return true;
  }
  if (modifiers & ~Qt::ShiftModifier) return false;  // 2
  const QString letter = event.text().toLower();
  if (letter != "j" && letter != "o") return false;  // 3
  if (editor_->renamingBlock()) return false;        // 4
  if (perform && down) {                             // 5
    if (letter == "j")
      editor_->backFiveSeconds();
    else
      editor_->toggleListening();
  }
  return true;
}

}  // namespace tirlow

#include "SoundPanel.moc"

#include "moc_SoundPanel.cpp"
