/*
 * Checks how a failure met while preparing turns into what the user reads. An exception goes
 * through PreparingIssue::from together with the app's language list, and the resulting issue then
 * gives its title, detail and remedies. Most failures are built by hand, but one comes from a real
 * checkpoint save with an injected disk error. The remaining tests call the plain text functions
 * for language names, time left, lengths and step labels, which need no issue.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Tirlow/NewProject/PreparingMessages.h"
#include "Tirlow/NewProject/PreparingTexts.h"
#include "TirlowEngine/Analysis/CtcAlignerError.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/PrepareRun.h"
#include "TirlowEngine/Preparing/PrepareStep.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow {
namespace {

// Order matters here: the tests take German as kLanguages[1], and languageChoices is expected to
// give "en" before "de".
const std::vector<AppLanguage> kLanguages = {{"en", false, "align-en"}, {"de", true, "align-de"}};

template <class E>
std::exception_ptr error(E e) {
  // make_exception_ptr stores the static type E, so each error must be passed as its concrete
  // type. Passed as a base class it would be sliced, and from could no longer tell it apart.
  return std::make_exception_ptr(std::move(e));
}

TEST(PreparingMessages, IssueFromEachError) {
  using K = PreparingIssue::Kind;
  struct Case {
    std::exception_ptr error;
    PreparingIssue issue;
  };
  // The first figure is the space needed and the second the space free, in the same order as the
  // error's arguments.
  PreparingIssue space{K::notEnoughSpace, 95, 10};
  PreparingIssue german{K::missingPack, 0, 0, "de", kLanguages[1]};
  // "tlh" is not in kLanguages, so the issue keeps the code but has no pack to offer.
  PreparingIssue klingon{K::missingPack, 0, 0, "tlh", std::nullopt};
  // Several errors fold into one kind: three audio errors become unreadableFile, and both
  // cancelled errors become stopped. One error type can also split: of the CTCAlignerError cases
  // only invalidPack is brokenPack, the others are failed. The payload carries the file name or
  // format, which the title quotes.
  const std::vector<Case> cases = {
      {error(PrepareError::notEnoughSpace(95, 10)), space},
      {error(PrepareError::missingPack("de")), german},
      {error(PrepareError::missingPack("tlh")), klingon},
      {error(PrepareError::noSpeech()), {K::noSpeech}},
      {error(PrepareError::cancelled()), {K::stopped}},
      {error(CTCAlignerError::invalidPack("/m/align-de", "no vocabulary")), {K::brokenPack}},
      {error(CTCAlignerError::packNotInstalled("de", "/m")), {K::failed}},
      {error(CTCAlignerError::unexpectedModelOutput("shape")), {K::failed}},
      {error(AudioError::unsupported("ogg")), {K::unreadableFile, 0, 0, {}, {}, "ogg"}},
      {error(AudioError::damaged("a.wav")), {K::unreadableFile, 0, 0, {}, {}, "a.wav"}},
      {error(AudioError::sampleRateTooLow("low.wav")), {K::unreadableFile, 0, 0, {}, {}, "low.wav"}},
      {error(AudioError::missing("gone.wav")), {K::missingFile, 0, 0, {}, {}, "gone.wav"}},
      {error(AudioError::diskFull()), {K::diskFull}},
      {error(AudioError::cancelled()), {K::stopped}},
      {error(std::runtime_error("recogniser")), {K::failed}},
      // A step's record, the lock or the folder meeting a full disk.
      {error(platform::PlatformError::fromErrno(ENOSPC, platform::FileOperation::write, "/c/a.json")), {K::diskFull}},
      {error(platform::PlatformError::fromErrno(EDQUOT, platform::FileOperation::write, "/c/a.json")), {K::diskFull}},
      {error(platform::PlatformError::posix(ENOSPC, "/c/a.lock")), {K::diskFull}},
      {error(platform::PlatformError::posix(EDQUOT, "/c/a.lock")), {K::diskFull}},
      {error(std::filesystem::filesystem_error("mkdir", "/c", std::make_error_code(std::errc::no_space_on_device))),
       {K::diskFull}},
      {error(platform::PlatformError::fromErrno(EACCES, platform::FileOperation::write, "/c/a.json")), {K::failed}},
      {error(platform::PlatformError::posix(EIO, "/c/a.lock")), {K::failed}},
  };
  // The cases have no names, so a failure prints the index, counted from zero.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(PreparingIssue::from(cases[i].error, kLanguages), cases[i].issue) << "case " << i;
  // Payloads tell issues of one case apart.
  EXPECT_NE((PreparingIssue{K::missingFile, 0, 0, {}, {}, "a"}), (PreparingIssue{K::missingFile, 0, 0, {}, {}, "b"}));
  // Only the free space differs, 2 against 3, so equality must compare both figures.
  EXPECT_NE((PreparingIssue{K::notEnoughSpace, 1, 2}), (PreparingIssue{K::notEnoughSpace, 1, 3}));
  // The two differ only in the flag inside the language, true in kLanguages and false here, so
  // equality has to reach into the pack's own fields.
  EXPECT_NE(german, (PreparingIssue{K::missingPack, 0, 0, "de", AppLanguage{"de", false, "align-de"}}));
}

TEST(PreparingMessages, AStepRecordThatMeetsAFullDiskIsToldAsOne) {
  const auto scratch = platform::PrivateTempFolder::create("tirlow-preparing-messages-");
  const Checkpoints folder{scratch.path() / std::string(64, 'b')};
  for (const int number : {ENOSPC, EDQUOT}) {
    // The hook answers with an errno for the write step and 0 for the others, so only the write
    // fails. It takes the number by value because it is stored and called later, from inside save.
    platform::files::setFaultHookForTesting([number](platform::files::WriteStep step, const std::filesystem::path&) {
      return step == platform::files::WriteStep::write ? number : 0;
    });
    std::exception_ptr failure;
    try {
      folder.save(PrepareRun::Reading{16000, 1.0, 1}, PrepareStep::reading);
    } catch (...) {
      // Keeps whatever save threw with its concrete type, so from meets the error that the real
      // write path raises and not one built by hand.
      failure = std::current_exception();
    }
    // Cleared before the checks: the hook is not bound to this folder, so left in place it would
    // fail later writes as well.
    platform::files::setFaultHookForTesting({});
    const auto issue = PreparingIssue::from(failure, kLanguages);
    EXPECT_EQ(issue.kind, PreparingIssue::Kind::diskFull) << number;
    EXPECT_EQ(issue.title("en").toStdString(), "The disk is full");
    EXPECT_EQ(issue.detail("en").toStdString(), "Free up some space, then try again.");
    EXPECT_EQ(issue.remedies(), PreparingIssue::Remedies::tryAgain);
  }
}

TEST(PreparingMessages, TitlesDetailsAndRemedies) {
  using K = PreparingIssue::Kind;
  // Takes each error through the same conversion as the app's language list would, so the texts
  // below are tested together with the mapping.
  auto issue = [](std::exception_ptr e) { return PreparingIssue::from(e, kLanguages); };
  auto stopped = issue(error(PrepareError::cancelled()));
  EXPECT_EQ(stopped.title("en"), "Preparing stopped");
  EXPECT_EQ(stopped.detail("en"), "Try again to continue where it stopped.");
  // A plain failure shares its title with a stop the user asked for; only the detail tells them
  // apart.
  auto failed = issue(error(std::runtime_error("x")));
  EXPECT_EQ(failed.title("en"), "Preparing stopped");
  EXPECT_EQ(failed.detail("en"), "Something went wrong. Try again to continue where it stopped.");

  auto german = issue(error(PrepareError::missingPack("de")));
  EXPECT_EQ(german.title("en"), "The German language pack is not installed");
  EXPECT_EQ(german.detail("en"),
            "It finds the word edges and the filler words of German. Without it, cuts may be less precise and fillers "
            "are found by sound only.");
  // A missing pack gets its own remedy, a choice about the pack, since trying again alone would
  // meet the same gap.
  EXPECT_EQ(german.remedies(), PreparingIssue::Remedies::packChoice);
  auto unknown = issue(error(PrepareError::missingPack("")));
  EXPECT_EQ(unknown.title("en"), "There is no language pack for Not detected");
  EXPECT_FALSE(unknown.pack);

  // The title names the file, while the detail is the general one for unreadable files and does
  // not mention the sample rate.
  auto low = issue(error(AudioError::sampleRateTooLow("low.wav")));
  EXPECT_EQ(low.title("en"), QString::fromUtf8("\u201clow.wav\u201d can\u2019t be read"));
  EXPECT_EQ(low.detail("en"), "The file is damaged or is not audio.");
  EXPECT_EQ(low.remedies(), PreparingIssue::Remedies::tryAgain);
  EXPECT_EQ(issue(error(PrepareError::noSpeech())).remedies(), PreparingIssue::Remedies::none);

  // Sizes are told in powers of ten: 2'500'000'000 bytes reads 2.5 GB, where units of 1024 would
  // give about 2.3.
  auto space = PreparingIssue{K::notEnoughSpace, 2'500'000'000, 1'200'000'000};
  EXPECT_EQ(space.detail("en"),
            "Preparing this recording needs 2.5 GB on this computer, and 1.2 GB is free. Free up some space, then try "
            "again.");
}

TEST(PreparingMessages, LanguageNames) {
  EXPECT_EQ(languageDisplayName("", "en"), "Not detected");
  EXPECT_EQ(languageDisplayName("de", "en"), "German");
  EXPECT_EQ(languageDisplayName("de", "de"), "Deutsch");
  EXPECT_EQ(languageDisplayName("fr", "fr"), QString::fromUtf8("Fran\u00e7ais"));  // capitalised by the locale
  // A code that the locale data has no name for is shown as it is.
  EXPECT_EQ(languageDisplayName("qqx", "en"), "qqx");
  EXPECT_EQ(languageChoices("", kLanguages), (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(languageChoices("de", kLanguages), (std::vector<std::string>{"en", "de"}));
  // A language outside the list is added at the end; one already in it, such as "de" above, is not
  // repeated.
  EXPECT_EQ(languageChoices("sv", kLanguages), (std::vector<std::string>{"en", "de", "sv"}));
}

TEST(PreparingMessages, TimeLeftAndLengths) {
  // Time left rounds up. Under a minute it goes in steps of 5 s with 5 s as the least, so 54.2
  // gives 55, and 56 would give 60 and so reads 1 min. Above that whole minutes round up: 61 s
  // gives 2 min, and 3541 s gives 60 min, told as 1 h 0 min. Negative values and NaN read like
  // zero.
  const std::vector<std::pair<double, const char*>> left = {
      {0, "About 5 s left"},      {1, "About 5 s left"},       {2, "About 5 s left"},
      {6, "About 10 s left"},     {55, "About 55 s left"},     {54.2, "About 55 s left"},
      {56, "About 1 min left"},   {61, "About 2 min left"},    {3540, "About 59 min left"},
      {3541, "About 1 h 0 min left"}, {-3, "About 5 s left"},  {std::nan(""), "About 5 s left"},
  };
  for (auto [seconds, text] : left) EXPECT_EQ(timeLeftText(seconds), text) << seconds;
  // Huge and infinite values are clamped, never undefined.
  EXPECT_TRUE(timeLeftText(std::numeric_limits<double>::infinity()).startsWith("About "));
  EXPECT_TRUE(timeLeftText(1e300).endsWith(" min left"));

  // Lengths round to the nearest second, unlike time left: 59.5 becomes 60 and reads 1 min 0 s,
  // 3599.4 becomes 3599. The least is 1 s. From an hour on the seconds are dropped, not rounded,
  // so 7199 s reads 1 h 59 min.
  const std::vector<std::pair<double, const char*>> lengths = {
      {0.4, "1 s"}, {59.5, "1 min 0 s"}, {3599.4, "59 min 59 s"}, {7199, "1 h 59 min"}, {60, "1 min 0 s"},
      {-5, "1 s"},  {std::nan(""), "1 s"},
  };
  for (auto [seconds, text] : lengths) EXPECT_EQ(lengthText(seconds), text) << seconds;
  EXPECT_TRUE(lengthText(1e300).endsWith(" min"));
  EXPECT_EQ(readingSummaryText(60, 2), "1 min 0 s, 2 tracks");
}

TEST(PreparingMessages, StepTitlesAndSpokenStates) {
  EXPECT_EQ(stepTitle(PrepareStep::reading), "Reading the audio");
  EXPECT_EQ(stepTitle(PrepareStep::labellingSpeakers), "Telling the speakers apart");
  // The spoken state leaves out the fraction, so 0.3 does not appear in it.
  EXPECT_EQ(spokenLabel(PreparingStepState::active(0.3, std::nullopt)), "In progress");
  EXPECT_EQ(spokenLabel(PreparingStepState::waiting()), "Waiting");
  EXPECT_EQ(spokenLabel(PreparingStepState::done()), "Done");
}

}  // namespace
}  // namespace tirlow
