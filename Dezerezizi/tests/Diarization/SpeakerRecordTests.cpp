/*
 * Checks a speaker record on its own: how construction scales the embedding, how history entries
 * are added, averaged, merged and removed, and how the record maps to a numeric-id form and to
 * JSON. Tests that need a history fill rawEmbeddings directly, then call a mutating method and
 * compare the fields it changes with those it must leave alone. Where timing matters, a
 * ManualClock is moved on between construction and the call, so updatedAt tells whether the call
 * stamped the record. Several JSON tests start from the one document built by speakerJson.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <unordered_set>

#include "Dezerezizi/Diarization/Speakers/Speaker.h"
#include "Dezerezizi/tests/Diarization/SpeakerTestSupport.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

using speakertest::axis;
using speakertest::entry;
using speakertest::ManualClock;
using speakertest::norm;

TEST(Speaker, ConstructionDefaults) {
  ManualClock clock;
  // Without an id the record gets a 36-character one in UUID layout, and without a name it takes
  // the id as its name. The embedding {3, 4} has length 5, so it is stored as {0.6, 0.8}.
  const Speaker anonymous(std::nullopt, std::nullopt, {3, 4}, 0, std::nullopt, std::nullopt, false, clock.clock());
  EXPECT_EQ(anonymous.id.size(), 36u);
  EXPECT_EQ(anonymous.id[8], '-');
  EXPECT_EQ(anonymous.name, anonymous.id);
  EXPECT_EQ(anonymous.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(anonymous.updateCount, 1);
  EXPECT_TRUE(anonymous.rawEmbeddings.empty());
  EXPECT_EQ(anonymous.createdAt, platform::Date{1000});
  EXPECT_EQ(anonymous.updatedAt, platform::Date{1000});

  // A zero vector has no direction to scale to, so it must come through as zeros rather than NaN.
  // The two dates fall back separately: createdAt keeps the given 5 while updatedAt takes the
  // clock's 1000.
  const Speaker three("3", std::nullopt, {0, 0}, 1.5f, platform::Date{5}, std::nullopt, true, clock.clock());
  EXPECT_EQ(three.name, "3");
  EXPECT_EQ(three.currentEmbedding, (std::vector<float>{0, 0}));
  EXPECT_EQ(three.createdAt, platform::Date{5});
  EXPECT_EQ(three.updatedAt, platform::Date{1000});
  EXPECT_TRUE(three.isPermanent);
}

TEST(Speaker, TooWeakEmbeddingsAreIgnored) {
  // Squared values summing to 0, and to the floor itself (just below 0.1,
  // since 0.1f squared rounds above 0.01f).
  for (const std::vector<float>& weak :
       {std::vector<float>{0, 0, 0, 0}, std::vector<float>{std::nextafter(0.1f, 0.0f), 0, 0, 0}}) {
    // Guards the premise of the test: the floor is inclusive, so a vector whose sum equals it
    // still counts as too weak.
    ASSERT_LE(sumOfSquares(weak), kMinimumSquaredMagnitude);
    ManualClock clock;
    // Both dates start at 1 and the clock then moves to 2000, so a stray stamp from either call
    // would show in updatedAt.
    Speaker s("1", std::nullopt, {1, 0, 0, 0}, 2, platform::Date{1}, platform::Date{1}, false, clock.clock());
    clock.seconds = 2000;
    // A constructed entry is unit length; only a stored one can be this weak.
    platform::json::Value stored = {{"segmentId", "A"}, {"embedding", weak}, {"timestamp", 3.0}};
    s.addRawEmbedding(platform::json::Decoder(stored).decode<RawEmbedding>(), clock.clock());
    // Were this accepted, the duration would become 2 + 5 = 7 and the update count 2. An ignored
    // embedding therefore adds no speaking time either.
    s.updateMainEmbedding(weak, "B", 5, 0.9f, clock.clock());
    EXPECT_TRUE(s.rawEmbeddings.empty());
    EXPECT_EQ(s.duration, 2);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_EQ(s.updatedAt, platform::Date{1});
    EXPECT_EQ(s.currentEmbedding, (std::vector<float>{1, 0, 0, 0}));
  }
}

TEST(Speaker, HistoryHoldsFiftyAndDropsTheOldest) {
  for (const std::size_t held : {std::size_t{49}, std::size_t{50}}) {
    Speaker s("1", std::nullopt, axis(0, 4));
    // Pushing straight into the vector bypasses the limit, which addRawEmbedding applies. From 49
    // entries the append reaches 50 and E0 stays; from 50 it has to drop E0, leaving E1 in front.
    for (std::size_t i = 0; i < held; ++i) s.rawEmbeddings.push_back(entry("E" + std::to_string(i), axis(0, 4), i));
    s.addRawEmbedding(entry("new", axis(1, 4), 100));
    ASSERT_EQ(s.rawEmbeddings.size(), 50u) << held;
    EXPECT_EQ(s.rawEmbeddings.front().segmentId, held == 50 ? "E1" : "E0");
    EXPECT_EQ(s.rawEmbeddings.back().segmentId, "new");
  }
}

// A merge that has to cut leaves the history newest first, the reverse of the order that plain
// appends build. Dropping the front entry on the next append would then lose b29, the newest of
// the merged entries.
TEST(Speaker, AfterACutMergeTheNextAppendDropsTheOldestNotTheNewest) {
  Speaker a("1", std::nullopt, axis(0, 4));
  Speaker b("2", std::nullopt, axis(0, 4));
  for (int i = 0; i < 30; ++i) a.rawEmbeddings.push_back(entry("a" + std::to_string(i), axis(0, 4), i));
  for (int i = 0; i < 30; ++i) b.rawEmbeddings.push_back(entry("b" + std::to_string(i), axis(0, 4), 30 + i));
  // The 60 entries carry timestamps 0 to 59. The cut keeps 10 to 59, so a10 is the oldest survivor
  // and the one the next append must remove.
  a.merge(b, std::nullopt);
  ASSERT_EQ(a.rawEmbeddings.front().segmentId, "b29");
  a.addRawEmbedding(entry("new", axis(0, 4), 100));
  ASSERT_EQ(a.rawEmbeddings.size(), 50u);
  EXPECT_EQ(a.rawEmbeddings.front().segmentId, "b29");
  for (const auto& e : a.rawEmbeddings) EXPECT_NE(e.segmentId, "a10") << "the oldest kept entry must go";
}

TEST(Speaker, MeanSkipsEntriesOfAnotherLength) {
  ManualClock clock;
  Speaker s("1", std::nullopt, axis(0));
  s.rawEmbeddings.push_back(entry("a", axis(0), 1));
  // This entry has 128 values against the speaker's 256, so it can't be averaged with the others.
  // The mean of the remaining two is 0.5 on axes 0 and 1, which scales to sqrt(0.5) on each.
  s.rawEmbeddings.push_back(entry("b", axis(0, 128), 1));
  s.rawEmbeddings.push_back(entry("c", axis(1), 1));
  s.recalculateMainEmbedding(clock.clock());
  ASSERT_EQ(s.currentEmbedding.size(), 256u);
  EXPECT_NEAR(s.currentEmbedding[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(s.currentEmbedding[1], std::sqrt(0.5f), 1e-6);
  EXPECT_EQ(s.updatedAt, platform::Date{1000});
}

// Alpha is the weight of the history mean, and 1 - alpha that of the new segment. The two extremes
// isolate each side of the blend.
TEST(Speaker, UpdateBlendsTheHistoryMeanWithTheNewSegment) {
  for (const float alpha : {1.0f, 0.0f}) {
    ManualClock clock;
    Speaker s("1", std::nullopt, axis(0, 4), 3, platform::Date{1}, platform::Date{1}, false, clock.clock());
    s.rawEmbeddings.push_back(entry("a", axis(0, 4), 1));
    clock.seconds = 2000;
    // The segment is scaled to unit length and joins the history before the mean is taken. With
    // alpha 1 the result is therefore the mean of axes 0 and 1, not axis 0 alone; with alpha 0 it
    // is just axis 1.
    s.updateMainEmbedding({0, 2, 0, 0}, "b", 1.5f, alpha, clock.clock());
    const std::vector<float> expected =
        alpha == 1.0f ? std::vector<float>{std::sqrt(0.5f), std::sqrt(0.5f), 0, 0} : axis(1, 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.currentEmbedding[i], expected[i], 1e-6) << alpha;
    EXPECT_EQ(s.updateCount, 2);
    EXPECT_EQ(s.duration, 4.5f);
    EXPECT_EQ(s.updatedAt, platform::Date{2000});
    EXPECT_EQ(s.rawEmbeddings.back().embedding, axis(1, 4));
  }
}

// Below the limit a merge appends the other history unsorted, and above it the entries are sorted
// newest first and cut to 50. Code that reads the history can't assume one fixed order.
TEST(Speaker, MergeKeepsTheFiftyNewestOrTheConcatenation) {
  struct Case {
    int ownCount, otherCount;
    std::size_t kept;
    const char* first;
  };
  // With 30 + 30 entries, all of b's (timestamps 100 to 129) and a29 down to a10 survive. With 20
  // + 10 nothing is cut, so b0 sits at index 20, right after a19.
  for (const Case c : {Case{30, 30, 50, "b29"}, Case{20, 10, 30, "a0"}}) {
    ManualClock clock;
    Speaker a("1", "Ann", axis(0, 4), 2, platform::Date{7}, platform::Date{7}, true, clock.clock());
    Speaker b("2", "Bob", axis(1, 4), 3, platform::Date{8}, platform::Date{8}, false, clock.clock());
    // Construction sets the count to 1, so raising b's to 4 makes the expected sum 1 + 4 = 5
    // distinct from a plain increment.
    b.updateCount = 4;
    for (int i = 0; i < c.ownCount; ++i) a.rawEmbeddings.push_back(entry("a" + std::to_string(i), axis(0, 4), i));
    for (int i = 0; i < c.otherCount; ++i) b.rawEmbeddings.push_back(entry("b" + std::to_string(i), axis(1, 4), 100 + i));
    clock.seconds = 3000;
    a.merge(b, std::nullopt, clock.clock());
    ASSERT_EQ(a.rawEmbeddings.size(), c.kept);
    EXPECT_EQ(a.rawEmbeddings.front().segmentId, c.first);
    if (c.kept == 50) {
      for (std::size_t i = 1; i < 50; ++i) EXPECT_GE(a.rawEmbeddings[i - 1].timestamp, a.rawEmbeddings[i].timestamp);
      EXPECT_EQ(a.rawEmbeddings.back().segmentId, "a10");
    } else {
      EXPECT_EQ(a.rawEmbeddings[20].segmentId, "b0");
    }
    // Identity, creation date and the permanent flag stay those of the receiving speaker, while
    // durations add up: 2 + 3 = 5.
    EXPECT_EQ(a.id, "1");
    EXPECT_EQ(a.name, "Ann");
    EXPECT_EQ(a.duration, 5);
    EXPECT_EQ(a.updateCount, 5);
    EXPECT_EQ(a.createdAt, platform::Date{7});
    EXPECT_TRUE(a.isPermanent);
    EXPECT_EQ(a.updatedAt, platform::Date{3000});
    // The source speaker is only read, so its history must keep its full length.
    EXPECT_EQ(b.rawEmbeddings.size(), static_cast<std::size_t>(c.otherCount));
  }
  Speaker a("1", "Ann", axis(0, 4));
  // A name passed to merge replaces the receiver's own; with nullopt, as above, the receiver keeps
  // its name.
  a.merge(Speaker("2", "Bob", axis(1, 4)), std::string("Both"));
  EXPECT_EQ(a.name, "Both");
}

TEST(Speaker, RemovingTheLastEntryKeepsTheMainEmbedding) {
  Speaker s("1", std::nullopt, {1, 1, 0, 0});
  // The entry lies on axis 2, away from the main embedding, so a recalculation from it, or from an
  // emptied history, would be visible in the final comparison.
  s.rawEmbeddings.push_back(entry("only", axis(2, 4), 1));
  const auto before = s.currentEmbedding;
  // An unknown segment id yields an empty optional and is not an error.
  EXPECT_FALSE(s.removeRawEmbedding("other").has_value());
  const auto removed = s.removeRawEmbedding("only");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->segmentId, "only");
  EXPECT_TRUE(s.rawEmbeddings.empty());
  EXPECT_EQ(s.currentEmbedding, before);
}

// Ids that parse in full as a signed 64-bit number keep that value, sign included; other text is
// hashed. For "a" the FNV-1a hash is 0xaf63dc4c8601ec8c, and clearing its top bit gives the
// 0x2f63dc4c8601ec8c below.
TEST(SendableSpeaker, NumericIdsFromSpeakerIds) {
  struct Case {
    const char* id;
    std::int64_t expected;
  };
  // FNV-1a of the bytes with the top bit cleared: the same in every process.
  for (const Case c : {Case{"42", 42}, Case{"+7", 7}, Case{"-3", -3}, Case{"", 0x4bf29ce484222325},
                       Case{"a", 0x2f63dc4c8601ec8c}, Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}}) {
    EXPECT_EQ(sendableSpeakerId(c.id), c.expected) << c.id;
  }
  // None of these parse: letters, too many digits, a fraction, a leading space, and one more than
  // the int64 maximum. Each falls back to the hash, which can't be negative because its top bit is
  // cleared.
  for (const char* id : {"abc", "12345678901234567890", "1.5", " 7", "9223372036854775808"}) {
    EXPECT_GE(sendableSpeakerId(id), 0) << id;
    EXPECT_EQ(sendableSpeakerId(id), sendableSpeakerId(std::string(id)));
  }
  const Speaker s("12", "Cleo", {3, 4}, 2.5f, platform::Date{1}, platform::Date{2});
  const SendableSpeaker sendable = s.toSendable();
  EXPECT_EQ(sendable.id, 12);
  EXPECT_EQ(sendable.name, "Cleo");
  EXPECT_EQ(sendable.duration, 2.5f);
  EXPECT_EQ(sendable.mainEmbedding, s.currentEmbedding);
  EXPECT_EQ(sendable.createdAt, platform::Date{1});
  EXPECT_EQ(sendable.updatedAt, platform::Date{2});
  EXPECT_EQ((SendableSpeaker{5, "", 0, {}, {}, {}}.displayName()), "Speaker #5");
  EXPECT_EQ((SendableSpeaker{5, "Dee", 0, {}, {}, {}}.displayName()), "Dee");
}

// Speakers with the same id compare equal even when name and embedding differ. The sendable form
// also compares the name, but ignores duration and embedding.
TEST(Speaker, EqualityAndHashingOfBothRecordKinds) {
  const Speaker a("1", "Ann", {1});
  const Speaker b("1", "Bob", {2});
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Speaker>()(a), std::hash<Speaker>()(b));
  EXPECT_FALSE(a == Speaker("2", "Ann", {1}));
  const SendableSpeaker sa{1, "Ann", 0, {}, {}, {}};
  const SendableSpeaker sb{1, "Bob", 0, {}, {}, {}};
  EXPECT_FALSE(sa == sb);
  EXPECT_EQ(sa, (SendableSpeaker{1, "Ann", 9, {1}, {}, {}}));
  // These two are unequal yet share a hash, which the hash contract permits. The requirement runs
  // the other way: equal records must hash alike.
  EXPECT_EQ(std::hash<SendableSpeaker>()(sa), std::hash<SendableSpeaker>()(sb));
}

// The embeddings [3,4] and [0,2] are deliberately not unit length, so a decoder that rescaled them
// would be caught. The keys "extra" and "unknown" must be skipped on reading and absent when the
// record is written back.
platform::json::Value speakerJson() {
  return platform::json::parse(R"({"id":"7","name":"Seven","currentEmbedding":[3,4],"duration":2.5,)"
                               R"("createdAt":10.25,"updatedAt":11.5,"updateCount":3,)"
                               R"("rawEmbeddings":[{"segmentId":"A-1","embedding":[0,2],"timestamp":9,"extra":1}],)"
                               R"("isPermanent":true,"unknown":"x"})");
}

TEST(Speaker, JsonReadsValuesUnchangedAndWritesKeysInOrder) {
  const Speaker s = platform::json::Decoder(speakerJson()).decode<Speaker>();
  EXPECT_EQ(s.id, "7");
  EXPECT_EQ(s.name, "Seven");
  EXPECT_EQ(s.currentEmbedding, (std::vector<float>{3, 4}));
  EXPECT_EQ(s.duration, 2.5f);
  EXPECT_EQ(s.createdAt, platform::Date{10.25});
  EXPECT_EQ(s.updatedAt, platform::Date{11.5});
  EXPECT_EQ(s.updateCount, 3);
  ASSERT_EQ(s.rawEmbeddings.size(), 1u);
  EXPECT_EQ(s.rawEmbeddings[0].embedding, (std::vector<float>{0, 2}));
  EXPECT_TRUE(s.isPermanent);
  EXPECT_EQ(platform::json::dump(platform::json::encode(s)),
            R"({"id":"7","name":"Seven","currentEmbedding":[3,4],"duration":2.5,"createdAt":10.25,)"
            R"("updatedAt":11.5,"updateCount":3,"rawEmbeddings":[{"segmentId":"A-1","embedding":[0,2],)"
            R"("timestamp":9}],"isPermanent":true})");
}

// The limit of 50 belongs to appending and merging, not to storage. A stored history of 10000
// entries must survive encoding, text and decoding without being cut.
TEST(Speaker, JsonKeepsALongHistoryAsWritten) {
  Speaker s("1", std::nullopt, axis(0, 4));
  for (int i = 0; i < 10000; ++i) s.rawEmbeddings.push_back(entry(std::to_string(i), axis(i % 4, 4), i));
  const Speaker back = platform::json::Decoder(platform::json::parse(platform::json::dump(platform::json::encode(s))))
                           .decode<Speaker>();
  ASSERT_EQ(back.rawEmbeddings.size(), 10000u);
  EXPECT_EQ(back.rawEmbeddings[9999].segmentId, "9999");
  EXPECT_EQ(back.rawEmbeddings[9999].timestamp, platform::Date{9999});
}

// Each row damages one place in a valid document and states the error it must cause. A wrong type
// is reported at the value itself, while 1.5 for updateCount is corrupt data: it is a number, but
// not a whole one.
TEST(Speaker, JsonWithAMissingOrMistypedKeyFailsWithItsPath) {
  using Kind = platform::json::DecodingError::Kind;
  struct Case {
    const char* pointer;  // what to damage
    bool remove;
    // Used only when remove is false.
    platform::json::Value replacement;
    const char* path;     // a missing key is reported at its object
    const char* detail;   // text the error's detail holds
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"/id", true, {}, "", "\"id\"", Kind::keyNotFound},
      {"/name", true, {}, "", "\"name\"", Kind::keyNotFound},
      {"/currentEmbedding", true, {}, "", "\"currentEmbedding\"", Kind::keyNotFound},
      {"/duration", true, {}, "", "\"duration\"", Kind::keyNotFound},
      {"/createdAt", true, {}, "", "\"createdAt\"", Kind::keyNotFound},
      {"/updatedAt", true, {}, "", "\"updatedAt\"", Kind::keyNotFound},
      {"/updateCount", true, {}, "", "\"updateCount\"", Kind::keyNotFound},
      {"/rawEmbeddings", true, {}, "", "\"rawEmbeddings\"", Kind::keyNotFound},
      {"/isPermanent", true, {}, "", "\"isPermanent\"", Kind::keyNotFound},
      {"/rawEmbeddings/0/timestamp", true, {}, "rawEmbeddings[0]", "\"timestamp\"", Kind::keyNotFound},
      {"/rawEmbeddings/0/segmentId", true, {}, "rawEmbeddings[0]", "\"segmentId\"", Kind::keyNotFound},
      {"/rawEmbeddings/0/embedding", true, {}, "rawEmbeddings[0]", "\"embedding\"", Kind::keyNotFound},
      {"/id", false, 7, "id", "", Kind::typeMismatch},
      {"/name", false, platform::json::Value::array(), "name", "", Kind::typeMismatch},
      {"/currentEmbedding", false, "nan", "currentEmbedding", "", Kind::typeMismatch},
      {"/duration", false, "nan", "duration", "", Kind::typeMismatch},
      {"/createdAt", false, "yesterday", "createdAt", "", Kind::typeMismatch},
      {"/updateCount", false, 1.5, "updateCount", "", Kind::dataCorrupted},
      {"/isPermanent", false, 1, "isPermanent", "", Kind::typeMismatch},
      {"/rawEmbeddings", false, platform::json::Value::object(), "rawEmbeddings", "", Kind::typeMismatch},
      {"/rawEmbeddings/0", false, "entry", "rawEmbeddings[0]", "", Kind::typeMismatch},
      {"/rawEmbeddings/0/embedding/1", false, "nan", "rawEmbeddings[0].embedding[1]", "", Kind::typeMismatch},
  };
  for (const auto& c : cases) {
    // Every case needs a fresh document, since the damage is done in place and would otherwise
    // pile up.
    platform::json::Value document = speakerJson();
    const auto pointer = platform::json::Value::json_pointer(c.pointer);
    if (c.remove) {
      // Erasing works on the containing object, so the pointer is split:
      // "/rawEmbeddings/0/timestamp" becomes the object at "/rawEmbeddings/0" and the key
      // "timestamp". For "/id" the parent is the document root.
      document[pointer.parent_pointer()].erase(pointer.back());
    } else {
      document[pointer] = c.replacement;
    }
    try {
      (void)platform::json::Decoder(platform::json::parse(platform::json::dump(document))).decode<Speaker>();
      // Reached when decoding returned instead of throwing. The failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << c.pointer << " was accepted";
    } catch (const platform::json::DecodingError& error) {
      EXPECT_EQ(error.path(), c.path) << c.pointer;
      EXPECT_EQ(error.kind(), c.kind) << c.pointer;
      EXPECT_NE(error.detail().find(c.detail), std::string::npos) << c.pointer << ": " << error.detail();
    }
  }
}

// Half the text is not valid JSON, so the failure arises in parsing, before any key is looked up.
// It must still surface as a DecodingError, so callers can handle bad syntax and bad content in
// one catch.
TEST(Speaker, TruncatedJsonIsCorruptData) {
  const std::string text = platform::json::dump(speakerJson());
  try {
    (void)platform::json::Decoder(platform::json::parse(text.substr(0, text.size() / 2))).decode<Speaker>();
    ADD_FAILURE() << "truncated text was accepted";
  } catch (const platform::json::DecodingError& error) {
    EXPECT_EQ(error.kind(), platform::json::DecodingError::Kind::dataCorrupted);
  }
}

// JSON has no notation for infinity or NaN, so encoding must throw rather than write something
// that can't be read back. The path has to name the exact element, down to the array index.
TEST(Speaker, WritingNonFiniteNumbersFailsWithThePath) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::function<void(Speaker&)> damage;
    const char* path;
  };
  // The lambdas hold inf and nan by reference, so both must outlive this table.
  const std::vector<Case> cases = {
      {[&](Speaker& s) { s.duration = inf; }, "duration"},
      {[&](Speaker& s) { s.currentEmbedding[2] = nan; }, "currentEmbedding[2]"},
      {[&](Speaker& s) { s.updatedAt.secondsSinceReference = nan; }, "updatedAt"},
      {[&](Speaker& s) { s.rawEmbeddings[1].embedding[0] = -inf; }, "rawEmbeddings[1].embedding[0]"},
      {[&](Speaker& s) { s.rawEmbeddings[0].timestamp.secondsSinceReference = inf; }, "rawEmbeddings[0].timestamp"},
  };
  for (const auto& c : cases) {
    Speaker s("1", std::nullopt, axis(0, 4));
    // Two entries are needed so that the cases can tell index 0 from index 1 in the reported path.
    s.rawEmbeddings = {entry("a", axis(0, 4), 1), entry("b", axis(1, 4), 2)};
    c.damage(s);
    try {
      (void)platform::json::encode(s);
      ADD_FAILURE() << c.path << " was written";
    } catch (const platform::json::EncodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

}  // namespace
}  // namespace dezerezizi
