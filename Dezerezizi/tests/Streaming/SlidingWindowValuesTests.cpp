// The sliding-window recogniser's values: its presets and their checks, the
// error texts, the token cursor's advance and terminal rules, and the text
// rules that take re-decoded text back and glue split words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Streaming/SlidingWindowAsrConfig.h"
#include "Dezerezizi/Streaming/SlidingWindowRecords.h"
#include "Dezerezizi/Streaming/SlidingWindowText.h"

using namespace dezerezizi;
using namespace dezerezizi::slidingwindow;
using Config = SlidingWindowAsrConfig;
using R = VocabularyRescorer::RescoringResult;

namespace {

// Returns the bare message of a refused configuration and "" for an accepted one, so one helper
// serves both kinds of check. It also checks the kind and the prefixed description on each
// refusal. An exception of another type is not caught here and fails the calling test.
std::string invalidMessage(const Config& config) {
  try {
    config.validate();
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    EXPECT_EQ(error.description(), "Invalid configuration: " + error.message());
    return error.message();
  }
  return "";
}

TEST(SlidingWindowConfig, PresetsAndMake) {
  const Config d = Config::defaultConfig();
  // Exact comparison of doubles is sound here, since nothing is computed: a preset's values must
  // equal the literals themselves.
  EXPECT_EQ((std::vector<double>{d.chunkSeconds, d.hypothesisChunkSeconds, d.leftContextSeconds, d.rightContextSeconds,
                                 d.minContextForConfirmation, d.confirmationThreshold}),
            (std::vector<double>{11, 2, 2, 2, 10, 0.85}));
  EXPECT_FALSE(d.tdtConfig);
  EXPECT_FALSE(d.language);
  const Config low = Config::lowLatency();
  EXPECT_EQ(low.hypothesisChunkSeconds, 1.0);
  EXPECT_EQ(low.confirmationThreshold, 0.8);
  EXPECT_EQ(low.chunkSeconds, 11.0);
  // Both presets fill the largest window validate takes: 2 + 11 + 2 s is 15 s, and 15 × 16000 is
  // 240000 samples. One more second in any of the three terms would be refused.
  for (const Config& preset : {d, low}) {
    EXPECT_EQ(preset.totalWindowSamples(), 240000);
    EXPECT_NO_THROW(preset.validate());
  }
  // The hypothesis chunk is half the chunk, at most 1 s.
  const struct {
    double chunk, hypothesis;
  } cases[] = {{1.5, 0.75}, {4, 1.0}, {0.5, 0.25}, {11, 1.0}};
  // A 1.5 s chunk gives 0.75, below the cap, while 4 s would give 2 and is held to 1.0. These
  // halves are exact in binary, so EXPECT_EQ needs no tolerance.
  for (const auto& c : cases) {
    const Config made = Config::make(c.chunk, 0.7);
    EXPECT_EQ(made.chunkSeconds, c.chunk);
    EXPECT_EQ(made.hypothesisChunkSeconds, c.hypothesis) << c.chunk;
    EXPECT_EQ(made.confirmationThreshold, 0.7);
    // The sum 2 + 2 + 10 matches the default preset's contexts, whatever chunk is asked for.
    EXPECT_EQ(made.leftContextSeconds + made.rightContextSeconds + made.minContextForConfirmation, 14.0);
  }
  TdtConfig tdt;
  tdt.maxSymbolsPerStep = 3;
  const Config withTdt = d.withTdtConfig(tdt).withLanguage(Language::german);
  EXPECT_EQ(withTdt.tdtConfig, tdt);
  EXPECT_EQ(withTdt.language, Language::german);
  // Passing nullopt clears a setting again, so undoing both gives a configuration equal to the one
  // started from.
  EXPECT_EQ(withTdt.withTdtConfig(std::nullopt).withLanguage(std::nullopt), d);
  // withTdt also carries a language, yet the expected value holds nothing but the decoder settings
  // on top of the defaults.
  EXPECT_EQ(withTdt.asrConfig(), ASRConfig::defaultConfig().withTdtConfig(tdt));
  EXPECT_EQ(d.asrConfig(), ASRConfig::defaultConfig());
}

TEST(SlidingWindowConfig, SampleCountsTruncateEachTermAlone) {
  Config c = Config::defaultConfig();
  c.leftContextSeconds = 0.00009;  // 1.44 samples
  c.chunkSeconds = 0.00009;
  c.rightContextSeconds = 0.00009;
  // Each term is cut from 1.44 to 1 before adding, which gives 3. Adding first would give 4.32 and
  // so 4, one sample more than the three parts hold.
  EXPECT_EQ(c.totalWindowSamples(), 3);
  EXPECT_EQ(Config::samples(9.0), 144000);
  // Negative seconds keep their sign and NaN becomes 0, so the count alone does not tell a bad
  // value from a good one. That is why validate has to look at the fields too.
  EXPECT_EQ(Config::samples(-0.5), -8000);
  EXPECT_EQ(Config::samples(std::nan("")), 0);
  // 1e300 s is far beyond any 64-bit count. The result must still be positive, because a negative
  // one would pass for a short window when compared with the maximum.
  EXPECT_GT(Config::samples(1e300), 0);
}

TEST(SlidingWindowConfig, ValidateRefusesWindowsTheRecogniserCannotTakeAndValuesWithoutArithmetic) {
  Config tooLong = Config::defaultConfig();
  // 3 + 11 + 2 s makes 16 s, or 256000 samples, one second over the limit. The whole text is
  // compared, including the seconds printed with one decimal.
  tooLong.leftContextSeconds = 3;
  EXPECT_EQ(invalidMessage(tooLong),
            "leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) exceeds the model's "
            "maximum input of 15.0s (240000 samples at 16 kHz)");
  Config huge = Config::defaultConfig();
  // The contexts are added to a chunk that is already too large to count, and the total must still
  // come out above the limit rather than wrap round.
  huge.chunkSeconds = 1e300;
  EXPECT_NE(invalidMessage(huge).find("exceeds the model's maximum input"), std::string::npos);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The pointer to member lets a row spoil one field of an otherwise valid default configuration,
  // so the refusal can be put down to that field.
  const struct {
    double Config::*field;
    double value;
    const char* name;
  } cases[] = {
      {&Config::chunkSeconds, nan, "chunkSeconds"},
      {&Config::hypothesisChunkSeconds, inf, "hypothesisChunkSeconds"},
      {&Config::leftContextSeconds, -inf, "leftContextSeconds"},
      {&Config::rightContextSeconds, nan, "rightContextSeconds"},
      {&Config::minContextForConfirmation, inf, "minContextForConfirmation"},
      {&Config::confirmationThreshold, nan, "confirmationThreshold"},
      {&Config::leftContextSeconds, -1, "leftContextSeconds"},
      {&Config::rightContextSeconds, -0.5, "rightContextSeconds"},
      {&Config::chunkSeconds, 0, "chunkSeconds"},
      {&Config::chunkSeconds, 0.00005, "chunkSeconds"},  // 0.8 samples
      {&Config::chunkSeconds, -2, "chunkSeconds"},
  };
  for (const auto& c : cases) {
    Config config = Config::defaultConfig();
    config.*(c.field) = c.value;
    const std::string message = invalidMessage(config);
    // rfind with position 0 can match only at the start, so this asks that the message begin with
    // the field's name. An accepted configuration gives "" and fails here as well.
    EXPECT_EQ(message.rfind(c.name, 0), 0u) << c.name << " " << c.value << ": " << message;
  }
  EXPECT_EQ(invalidMessage(Config::make(1.5, 0.85)), "");
  // One sample is the shortest chunk taken. The 0.00005 s row above is positive too, but its 0.8
  // samples truncate to 0 and it is refused.
  Config oneSample = Config::defaultConfig();
  oneSample.chunkSeconds = 1.0 / 16000;
  EXPECT_EQ(invalidMessage(oneSample), "");
}

// A standard exception from outside the recogniser's own error types, whose what() must turn up at
// the end of the wrapping error's text.
struct Failure : std::runtime_error {
  Failure() : std::runtime_error("the encoder broke") {}
};

TEST(SlidingWindowRecords, ErrorTexts) {
  const auto underlying = std::make_exception_ptr(Failure());
  // The wrapped errors show two sources for the detail after the colon: a standard exception gives
  // its what(), an ASRError its description().
  const struct {
    SlidingWindowAsrError error;
    SlidingWindowAsrError::Kind kind;
    std::string text;
  } cases[] = {
      {SlidingWindowAsrError::streamAlreadyExists(AudioSource::microphone),
       SlidingWindowAsrError::Kind::streamAlreadyExists, "A stream already exists for source: microphone"},
      {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), SlidingWindowAsrError::Kind::streamAlreadyExists,
       "A stream already exists for source: system"},
      {SlidingWindowAsrError::audioBufferProcessingFailed(underlying),
       SlidingWindowAsrError::Kind::audioBufferProcessingFailed, "Audio buffer processing failed: the encoder broke"},
      {SlidingWindowAsrError::audioConversionFailed(underlying), SlidingWindowAsrError::Kind::audioConversionFailed,
       "Audio conversion failed: the encoder broke"},
      {SlidingWindowAsrError::modelProcessingFailed(std::make_exception_ptr(ASRError::notInitialized())),
       SlidingWindowAsrError::Kind::modelProcessingFailed,
       "Model processing failed: " + ASRError::notInitialized().description()},
      {SlidingWindowAsrError::invalidConfiguration("bad"), SlidingWindowAsrError::Kind::invalidConfiguration,
       "Invalid configuration: bad"},
      {SlidingWindowAsrError::modelsNotLoaded(), SlidingWindowAsrError::Kind::modelsNotLoaded,
       "ASR models have not been loaded"},
      {SlidingWindowAsrError::bufferOverflow(), SlidingWindowAsrError::Kind::bufferOverflow,
       "Audio buffer overflow occurred"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.what(), c.text);
  }
  // Two exception_ptr values are equal when they refer to the same exception object, so the error
  // has to hand back the pointer it was given, not a new exception with the same text.
  EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(underlying).underlying(), underlying);
  EXPECT_EQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).source(), AudioSource::system);
  using E = SlidingWindowTokenStreamError;
  EXPECT_EQ(E::invalidLineage(), E(E::Kind::invalidLineage));
  EXPECT_FALSE(E::invalidLineage() == E::unavailableJob());
  EXPECT_NE(std::hash<E>{}(E::multipleSubscribers()), std::hash<E>{}(E::invalidNativeUpdate()));
  EXPECT_STREQ(E::unavailableJob().what(), "unavailableJob");
}

// ---- The cursor ----

TokenTiming timing(double start, double end, float confidence = 0.9f) { return {"t", 1, start, end, confidence}; }

// Tokens of 0.08 s laid end to end from 0, so timings(5) ends at 0.4 s. Finite times, starts that
// never go back and a confidence of 0.9 satisfy the cursor's checks on timings.
std::vector<TokenTiming> timings(std::size_t count) {
  std::vector<TokenTiming> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(timing(0.08 * static_cast<double>(i), 0.08 * static_cast<double>(i + 1)));
  return out;
}

// Takes the previous, retained and stable counts in that order. On a refusal it also checks that
// the cursor is exactly as before, so a failed advance leaves no half-made change. When the
// advance is accepted the cursor has moved on, and the caller must not reuse it as if it had not.
bool refused(SlidingWindowTokenCursor& cursor, std::int64_t p, std::int64_t r, std::int64_t s, IntRange window,
             IntRange center, const std::vector<TokenTiming>& t) {
  const SlidingWindowTokenCursor before = cursor;
  try {
    cursor.advance(p, r, s, window, center, t);
  } catch (const SlidingWindowTokenStreamError& error) {
    EXPECT_EQ(error, SlidingWindowTokenStreamError::invalidLineage());
    EXPECT_EQ(cursor, before);
    return true;
  }
  return false;
}

TEST(SlidingWindowCursor, AdvanceMovesTheJobOnAndTheTerminalUpdateClosesIt) {
  SlidingWindowTokenCursor cursor;
  const std::string job = cursor.jobID;
  // Samples at 16 kHz: the window covers 0 to 13 s, its centre the 11 s chunk without the 2 s of
  // right context. With nothing held before, the five tokens make the count 5.
  auto revision = cursor.advance(0, 0, 2, {0, 208000}, {0, 176000}, timings(5));
  EXPECT_EQ(revision, (SlidingWindowTokenRevision{job, 1, 0, 0, 2, {0, 208000}, {0, 176000}, false}));
  // The next window starts 2 s before its centre, at 9 s, and ends at 24 s. Of the 5 tokens held,
  // 3 are kept and 4 are added, so the count becomes 7. The stable count may exceed the retained
  // one, as 4 does 3, since new tokens can be stable at once.
  revision = cursor.advance(5, 3, 4, {144000, 384000}, {176000, 352000}, timings(4));
  EXPECT_EQ(revision, (SlidingWindowTokenRevision{job, 2, 5, 3, 4, {144000, 384000}, {176000, 352000}, false}));
  EXPECT_EQ(cursor.count, 7);
  EXPECT_EQ(cursor.stable, 4);
  const SlidingWindowTokenUpdate terminal = cursor.makeTerminalUpdate();
  EXPECT_TRUE(terminal.tokens.empty());
  EXPECT_FALSE(terminal.isConfirmed);
  // Closing keeps the 7 tokens and makes them all stable. It repeats the last window and centre
  // and still uses up an ordinal.
  EXPECT_EQ(terminal.revision, (SlidingWindowTokenRevision{job, 3, 7, 7, 7, {144000, 384000}, {176000, 352000}, true}));
  EXPECT_TRUE(cursor.isTerminal);
  // The counts match and the centre follows on from the last one, so the refusal comes from the
  // job being closed.
  EXPECT_TRUE(refused(cursor, 7, 7, 7, {144000, 384000}, {352000, 384000}, {}));
  EXPECT_THROW(cursor.makeTerminalUpdate(), SlidingWindowTokenStreamError);

  // A job without windows ends at ordinal 1 with nothing.
  SlidingWindowTokenCursor empty;
  EXPECT_EQ(empty.makeTerminalUpdate().revision,
            (SlidingWindowTokenRevision{empty.jobID, 1, 0, 0, 0, {0, 0}, {0, 0}, true}));
}

TEST(SlidingWindowCursor, AdvanceRefusesWhatDoesNotContinueTheJob) {
  // Builds a fresh cursor for each row. Its centre starts at 100000 rather than 0, which leaves
  // room for the row whose centre begins at 50000: inside its own window, yet behind the previous
  // centre.
  const auto base = [] {
    SlidingWindowTokenCursor cursor;
    cursor.advance(0, 0, 3, {0, 208000}, {100000, 176000}, timings(6));  // count 6, stable 3
    return cursor;
  };
  const IntRange w{144000, 384000};
  const IntRange c{176000, 352000};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Read the rows against 6 tokens held and 3 stable. Keeping 2 would take back a stable token,
  // and a stable count of 8 exceeds the 7 tokens that 6 kept and 1 new one make.
  const struct {
    const char* why;
    std::int64_t p, r, s;
    IntRange window, center;
    std::vector<TokenTiming> t;
  } cases[] = {
      {"previous count other than the cursor's", 5, 5, 3, w, c, timings(1)},
      {"retained more than previous", 6, 7, 7, w, c, timings(1)},
      {"retraction into the stable prefix", 6, 2, 3, w, c, timings(1)},
      {"stable count shrinks", 6, 6, 2, w, c, timings(1)},
      {"stable past the tokens", 6, 6, 8, w, c, timings(1)},
      {"negative window", 6, 6, 3, {-1, 384000}, c, timings(1)},
      {"centre before the window", 6, 6, 3, {180000, 384000}, c, timings(1)},
      {"centre moves back", 6, 6, 3, {0, 384000}, {50000, 352000}, timings(1)},
      {"centre end moves back", 6, 6, 3, w, {176000, 170000}, timings(1)},
      {"not finite", 6, 6, 3, w, c, {timing(nan, 1)}},
      {"negative start", 6, 6, 3, w, c, {timing(-0.1, 1)}},
      {"end before start", 6, 6, 3, w, c, {timing(1.0, 0.5)}},
      {"confidence above one", 6, 6, 3, w, c, {timing(1, 2, 1.5f)}},
      {"confidence below zero", 6, 6, 3, w, c, {timing(1, 2, -0.1f)}},
      {"confidence not a number", 6, 6, 3, w, c, {timing(1, 2, std::nanf(""))}},
      {"starts go back", 6, 6, 3, w, c, {timing(2, 3), timing(1, 3)}},
  };
  for (const auto& x : cases) {
    SlidingWindowTokenCursor cursor = base();
    EXPECT_TRUE(refused(cursor, x.p, x.r, x.s, x.window, x.center, x.t)) << x.why;
  }
  SlidingWindowTokenCursor cursor = base();
  // Several limits are met exactly and must pass: retraction down to the 3 stable tokens, a token
  // of no length, two equal starts, and confidences of −0 and 1.
  EXPECT_FALSE(refused(cursor, 6, 3, 3, w, c, {timing(1, 1, -0.0f), timing(1, 2, 1.0f)})) << "−0 counts as 0";
  cursor = base();
  // The next ordinal would overflow a signed 64-bit integer, so both ways of moving the job on
  // must refuse.
  cursor.ordinal = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(refused(cursor, 6, 6, 6, w, c, {}));
  EXPECT_THROW(cursor.makeTerminalUpdate(), SlidingWindowTokenStreamError);
  cursor = base();
  // Set by hand to more than the 6 tokens held, a state that advance refuses to produce. Closing
  // the job checks it for itself.
  cursor.stable = 7;
  EXPECT_THROW(cursor.makeTerminalUpdate(), SlidingWindowTokenStreamError);
}

// ---- Text rules ----

R replacement(std::string original, std::optional<std::string> word, bool apply = true) {
  R r;
  r.originalWord = std::move(original);
  r.replacementWord = std::move(word);
  r.shouldReplace = apply;
  return r;
}

TEST(SlidingWindowText, JoinAndSplit) {
  EXPECT_EQ(joinNonEmpty("a", "b", " "), "a b");
  EXPECT_EQ(joinNonEmpty("", "b", " "), "b");
  EXPECT_EQ(joinNonEmpty("a", "", ""), "a");
  EXPECT_EQ(joinNonEmpty("ab", "cd", ""), "abcd");
  // Only the space parts words here: a tab stays inside its word. Leading spaces and the whole run
  // after the first word are dropped.
  const struct {
    const char* text;
    const char* first;
    const char* rest;
  } splits[] = {{"  ld, then more", "ld,", "then more"}, {"word", "word", ""}, {"", "", ""}, {"   ", "", ""},
                {"a\tb c", "a\tb", "c"}, {"a   b", "a", "b"}};
  for (const auto& s : splits) EXPECT_EQ(splitFirstWord(s.text), std::make_pair(std::string(s.first), std::string(s.rest))) << s.text;
}

TEST(SlidingWindowText, ReplacementsPutBackAndTheRenderedLastWord) {
  // The last two entries must leave the text alone: one is marked as not applied, the other has an
  // empty word. "tumora well" therefore comes through unchanged below.
  const std::vector<R> previous = {replacement("care lin", "Karelin"), replacement("zobiva", "Zoviva"),
                                   replacement("tumora", "Tumori", false), replacement("well", "")};
  EXPECT_EQ(applyPreviousReplacements("care lin", previous), "Karelin");
  // An entry replaces one occurrence, the last that matches, so the first "care lin" stays.
  EXPECT_EQ(applyPreviousReplacements("go care lin care lin", previous), "go care lin Karelin");
  // Exact words only; the replaced words' edge punctuation moves over.
  EXPECT_EQ(applyPreviousReplacements("go care lin care lin.", previous), "go Karelin care lin.");
  EXPECT_EQ(applyPreviousReplacements("(care lin.", {replacement("(care lin.", "Karelin")}), "(Karelin.");
  EXPECT_EQ(applyPreviousReplacements("zobiva tumora well", previous), "Zoviva tumora well");
  EXPECT_EQ(applyPreviousReplacements("lin", previous), "lin");
  // Even with no replacements the text is put together again from its words, which turns two
  // spaces into one.
  EXPECT_EQ(applyPreviousReplacements("a  b", {}), "a b");

  EXPECT_EQ(renderedLastWord("hello care lin", "hello Karelin", previous), "Karelin");
  // The last applied replacement of the raw last word decides.
  EXPECT_EQ(renderedLastWord("go zobiva.", "go Zoviva.", previous), "Zoviva");
  EXPECT_EQ(renderedLastWord("go ZOBIVA", "go Zoviva", previous), "Zoviva");
  // A replacement without a word stops the walk: the final text's last word.
  EXPECT_EQ(renderedLastWord("a well", "a well!", previous), "well!");
  EXPECT_EQ(renderedLastWord("hello world", "hello world", previous), "world");
  EXPECT_EQ(renderedLastWord("tumora", "tumora", previous), "tumora");  // not applied
  EXPECT_EQ(renderedLastWord("", "anything", previous), std::nullopt);
  EXPECT_EQ(renderedLastWord("raw", "", previous), std::nullopt);
}

TEST(SlidingWindowText, RetractionFindsTheTextInEitherTranscript) {
  const std::vector<R> previous = {replacement("care lin", "Karelin")};
  // The volatile text is tried first and the confirmed text only when that has no match. The
  // dropped text may stand there in another form: "care lin" is found as "Karelin", and "karelin"
  // through the rendered word "Karelin.". A lone combining accent is not cut from its letter,
  // whereas "e" with its accent goes as one and leaves "caf".
  const struct {
    const char* why;
    const char* volatileBefore;
    const char* confirmedBefore;
    const char* dropped;
    std::optional<std::string> rendered;
    bool japanese;
    const char* volatileAfter;
    const char* confirmedAfter;
  } cases[] = {
      {"the whole volatile text", "world", "hello", "world", std::nullopt, false, "", "hello"},
      {"a suffix after a space", "hello world", "", "world", std::nullopt, false, "hello", ""},
      {"no suffix without the space", "helloworld", "", "world", std::nullopt, false, "helloworld", ""},
      {"Japanese without the space", "\u3053\u3093\u306b\u3061\u306f", "", "\u306b\u3061\u306f", std::nullopt, true,
       "\u3053\u3093", ""},
      {"then the confirmed text", "go", "hello world", "world", std::nullopt, false, "go", "hello"},
      {"the replacement re-applied", "hello Karelin", "", "care lin", std::nullopt, false, "hello", ""},
      {"the rendered last word", "hello Karelin.", "", "karelin", std::string("Karelin."), false, "hello", ""},
      {"the rendered word is not tried for Japanese", "hello Karelin.", "", "karelin", std::string("Karelin."), true,
       "hello Karelin.", ""},
      {"nothing fits", "hello there", "", "world", std::nullopt, false, "hello there", ""},
      {"a whole character or nothing", "cafe\u0301", "", "\u0301", std::nullopt, true, "cafe\u0301", ""},
      {"the accented letter goes whole", "cafe\u0301", "", "e\u0301", std::nullopt, true, "caf", ""},
  };
  for (const auto& c : cases) {
    std::string v = c.volatileBefore;
    std::string k = c.confirmedBefore;
    // Both strings are edited in place, so they are checked together: a removal from one must not
    // touch the other.
    removeRetractedText(v, k, c.dropped, previous, c.rendered, c.japanese);
    EXPECT_EQ(v, c.volatileAfter) << c.why;
    EXPECT_EQ(k, c.confirmedAfter) << c.why;
  }
}

TEST(SlidingWindowText, GlueContinuation) {
  // "wor" and "ld" join into "world" when the target's last word is the previous word, ignoring
  // case and edge punctuation. In "hello Karelin" it is not "care", so the fragment "lin" is
  // dropped and only its full stop moves over. Where the final text starts with "World" but the
  // window with "ld", both texts stay as they were.
  const struct {
    const char* why;
    const char* target;
    const char* finalText;
    const char* windowText;
    const char* previousWord;
    const char* glued;
    const char* rest;
  } cases[] = {
      {"the fragment joins its word", "hello wor", "ld this is", "ld this is", "wor", "hello world", "this is"},
      {"punctuation comes along", "hello wor", "ld. this", "ld. this", "wor", "hello world.", "this"},
      {"a rewritten last word keeps its form", "hello Karelin", "lin. go", "lin. go", "care", "hello Karelin.", "go"},
      {"boosting changed the first word", "hello wor", "World this", "ld this", "wor", "hello wor", "World this"},
      {"nothing to glue", "hello", "", "", "hello", "hello", ""},
      {"case and edges do not matter", "say \"Wor", "ld\" now", "ld\" now", "wor", "say \"World\"", "now"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glueContinuation(c.target, c.finalText, c.windowText, c.previousWord),
              std::make_pair(std::string(c.glued), std::string(c.rest)))
        << c.why;
  }
}

}  // namespace
