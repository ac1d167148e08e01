#include "Tirlow/NewProject/PreparingTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QObject>

namespace tirlow {

QString stepTitle(PrepareStep step) {
  switch (step) {
    //: Preparing step 1.
    case PrepareStep::reading: return QObject::tr("Reading the audio");
    //: Preparing step 2.
    case PrepareStep::transcribing: return QObject::tr("Writing the text");
    //: Preparing step 3.
    case PrepareStep::aligning: return QObject::tr("Finding word edges");
    //: Preparing step 4.
    case PrepareStep::findingFillers: return QObject::tr("Finding filler sounds and pauses");
    //: Preparing step 5.
    case PrepareStep::labellingSpeakers: return QObject::tr("Telling the speakers apart");
  }
  return {};
}

QString spokenLabel(const PreparingStepState& state) {
  //: State of a preparing step, for the screen reader.
  switch (state.kind) {
    case PreparingStepState::Kind::active: return QObject::tr("In progress");
    case PreparingStepState::Kind::waiting: return QObject::tr("Waiting");
    case PreparingStepState::Kind::done: return QObject::tr("Done");
  }
  return {};
}

QString lengthText(double seconds) {
  const std::int64_t c = clampedInteger(std::round(std::isnan(seconds) ? 0 : seconds));
  const std::int64_t d = c > 1 ? c : 1;
  if (c >= 3600) {
    //: Length of a recording in hours and minutes.
    return QObject::tr("%1 h %2 min").arg(integerText(d / 3600), integerText((d % 3600) / 60));
  }
  if (d < 60) {
    //: Length of a recording in seconds.
    return QObject::tr("%1 s").arg(integerText(d));
  }
  //: Length of a recording in minutes and seconds.
  return QObject::tr("%1 min %2 s").arg(integerText(d / 60), integerText(d % 60));
}

QString readingSummaryText(double seconds, std::int64_t tracks) {
  //: What reading the audio found: the length of the recording and the number of tracks.
  return QObject::tr("%1, %n track(s)", nullptr, int(std::clamp<std::int64_t>(tracks, 0, 1 << 30)))
      .arg(lengthText(seconds));
}

std::vector<std::string> languageChoices(const std::string& language, const std::vector<AppLanguage>& languages) {
  std::vector<std::string> codes;
  for (const auto& entry : languages) codes.push_back(entry.code);
  if (!language.empty() && std::find(codes.begin(), codes.end(), language) == codes.end()) codes.push_back(language);
  return codes;
}

}  // namespace tirlow
