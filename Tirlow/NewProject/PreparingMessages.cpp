/*
 * Turns the exception that ended a run into a plain value and then into words. from() sorts the
 * error by its type and kind and copies out what the texts need: byte counts, a language or a file
 * name. title(), detail() and remedies() work from that value alone, so the exception is not
 * needed afterwards. The three must agree for each kind, since the sentences refer to the remedy,
 * as in "try again".
 */
#include "Tirlow/NewProject/PreparingMessages.h"

#include <QObject>

#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/NewProject/PreparingTexts.h"
#include "TirlowEngine/Analysis/CtcAlignerError.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/PrepareStep.h"

namespace tirlow {

PreparingIssue PreparingIssue::from(const std::exception_ptr& error, const std::vector<AppLanguage>& languages) {
  PreparingIssue issue;
  // A null error gives the default issue, whose kind is failed. A PrepareError or AudioError of a
  // kind not listed below keeps that default too.
  if (!error) return issue;
  // Whichever write met it (the mix, a step's record, the lock, a folder).
  if (isDiskFull(error)) {
    issue.kind = Kind::diskFull;
    return issue;
  }
  try {
    std::rethrow_exception(error);
  } catch (const PrepareError& e) {
    switch (e.kind()) {
      case PrepareError::Kind::notEnoughSpace:
        issue.kind = Kind::notEnoughSpace;
        issue.needed = e.needed();
        issue.free = e.free();
        break;
      case PrepareError::Kind::missingPack:
        issue.kind = Kind::missingPack;
        issue.language = e.language();
        // The first entry with the same code is copied into the issue. If none matches, pack stays
        // empty, and title() and detail() then say that no pack exists rather than that it is not
        // installed.
        for (const auto& language : languages)
          if (language.code == e.language()) {
            issue.pack = language;
            break;
          }
        break;
      case PrepareError::Kind::noSpeech: issue.kind = Kind::noSpeech; break;
      case PrepareError::Kind::cancelled: issue.kind = Kind::stopped; break;
    }
  } catch (const CTCAlignerError& e) {
    // An invalid pack is the one aligner error with its own advice, to download it again; the
    // others become a general failure.
    issue.kind = e.errorCase() == CTCAlignerError::Case::invalidPack ? Kind::brokenPack : Kind::failed;
  } catch (const AudioError& e) {
    switch (e.kind()) {
      case AudioError::Kind::unsupported:
      case AudioError::Kind::damaged:
      case AudioError::Kind::sampleRateTooLow:
        // Three causes share one message, since detail() says "damaged or is not audio" for all of
        // them; the payload becomes the file name in the title.
        issue.kind = Kind::unreadableFile;
        issue.fileName = e.payload();
        break;
      case AudioError::Kind::missing:
        issue.kind = Kind::missingFile;
        issue.fileName = e.payload();
        break;
      case AudioError::Kind::diskFull: issue.kind = Kind::diskFull; break;
      case AudioError::Kind::cancelled: issue.kind = Kind::stopped; break;
    }
  } catch (...) {
    issue.kind = Kind::failed;
  }
  return issue;
}

QString PreparingIssue::title(const std::string& locale) const {
  // A lambda, so the display name is looked up only for the two titles that contain it.
  const auto name = [&] { return languageDisplayName(language, locale); };
  switch (kind) {
    case Kind::notEnoughSpace: return QObject::tr("Not enough free space");
    case Kind::missingPack:
      if (pack) return QObject::tr("The %1 language pack is not installed").arg(name());
      return QObject::tr("There is no language pack for %1").arg(name());
    case Kind::missingFile: return QObject::tr("\u201c%1\u201d can\u2019t be found").arg(QString::fromStdString(fileName));
    case Kind::unreadableFile: return QObject::tr("\u201c%1\u201d can\u2019t be read").arg(QString::fromStdString(fileName));
    case Kind::brokenPack: return QObject::tr("The language pack can\u2019t be used");
    case Kind::noSpeech: return QObject::tr("No speech found");
    case Kind::diskFull: return QObject::tr("The disk is full");
    // Both kinds share this title; detail() tells them apart.
    case Kind::stopped:
    case Kind::failed: return QObject::tr("Preparing stopped");
  }
  return {};
}

QString PreparingIssue::detail(const std::string& locale) const {
  switch (kind) {
    case Kind::notEnoughSpace:
      // One arg() call with both texts fills %1 and %2 in a single pass, so a percent sign in the
      // first text is not taken for a placeholder.
      return QObject::tr("Preparing this recording needs %1 on this computer, and %2 is free. Free up some space, then "
                         "try again.")
          .arg(QString::fromStdString(byteCountText(needed, locale)), QString::fromStdString(byteCountText(free, locale)));
    case Kind::missingPack:
      if (pack)
        return QObject::tr("It finds the word edges and the filler words of %1. Without it, cuts may be less precise "
                           "and fillers are found by sound only.")
            .arg(languageDisplayName(language, locale));
      return QObject::tr("Tirlow can still prepare it: cuts may be less precise in this language, and fillers are "
                         "found by sound only.");
    case Kind::missingFile:
      return QObject::tr("The file is no longer there. Check that its drive is connected, then try again.");
    case Kind::unreadableFile: return QObject::tr("The file is damaged or is not audio.");
    case Kind::brokenPack:
      return QObject::tr("Remove the language in Settings > Languages and download it again, then try again.");
    case Kind::noSpeech: return QObject::tr("Tirlow found no words in this recording.");
    case Kind::diskFull: return QObject::tr("Free up some space, then try again.");
    case Kind::stopped: return QObject::tr("Try again to continue where it stopped.");
    case Kind::failed: return QObject::tr("Something went wrong. Try again to continue where it stopped.");
  }
  return {};
}

PreparingIssue::Remedies PreparingIssue::remedies() const {
  if (kind == Kind::noSpeech) return Remedies::none;
  if (kind == Kind::missingPack) return Remedies::packChoice;
  // Every other kind lands here, including stopped and brokenPack, whose sentences ask for another
  // try. A new kind gets this remedy unless it is added above.
  return Remedies::tryAgain;
}

}  // namespace tirlow
