// Member loading, grammar slots and the best-path engine, over grammars
// built here with our own layer.

#include "textnorm/grammar/builder.h"
#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/fst/engine/engine.h"
#include "textnorm/src/fst/mod/member_format.h"
#include "textnorm/src/tn/digit_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace textnorm {
namespace {

using namespace grammar;
using ::fst::StdArc;
using fst::engine::best_path;
using fst::engine::transduce;
using fst::engine::transduce_aligned;

// Builds small grammars in memory, packs them as gzip members and loads them back, so the tests
// cover loading and searching together. The first group damages members to see which stage refuses
// them, the next checks that a slot runs its loader once, and the engine group checks path choice,
// alignment and refusals. One test compares the fast search with plain composition on the English
// grammars. The last group covers the building blocks the other tests use to make their grammars,
// and the check applied to a finished member.
std::shared_ptr<const fst::FstGrammar> loaded(const fst_t& f) {
  return fst::load_grammar(gzip_member(fst_binary(f), std::string("test.fst")));
}

// Turns the outcome into text: the fault message, or "loaded" on success. Other exception types
// are not caught and fail the test.
std::string load_failure(const std::string& member) {
  try {
    fst::load_grammar(member);
  } catch (const fst::grammar_load_error& e) {
    return e.what();
  }
  return "loaded";
}

// Searching backwards from position 0 can match only at the start, so this never scans the rest of
// the string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// state 0 --a:x/w1--> 1, 0 --a:y/w2--> 2, with the given finals.
fst_t two_arcs(float w1, float w2, int to1, int to2) {
  // Both final weights are 0, so a path costs just its arc weight. The x arc is added first, which
  // is what the tie cases depend on.
  fst_t f;
  for (int i = 0; i < 3; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, StdArc('a', 'x', w1, to1));
  f.AddArc(0, StdArc('a', 'y', w2, to2));
  f.SetFinal(1, 0.0f);
  f.SetFinal(2, 0.0f);
  return f;
}

TEST(MemberLoading, FaultsCarryTheirPrefix) {
  const std::string good = fst_binary(accept("a"));
  ::fst::VectorFst<::fst::LogArc> log_fst;
  log_fst.AddState();
  log_fst.SetStart(0);
  log_fst.SetFinal(0, 0.0f);
  std::ostringstream log_bytes;
  // A well-formed FST file, but with log arcs instead of the standard ones, so only the arc type
  // can cause the refusal.
  log_fst.Write(log_bytes, ::fst::FstWriteOptions("log"));
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  // The prefix tells the stage. Cutting the compressed member to 20 bytes breaks the gzip layer,
  // while cutting 6 bytes before compression gives a sound gzip member around a short FST. One
  // byte too many after the FST is refused as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain bytes, not gzip", "bundled grammar is valid gzip"},
      {gzip_member(good, std::nullopt).substr(0, 20), "bundled grammar is valid gzip"},
      {gzip_member(wrong_magic, std::nullopt), "bundled grammar is valid OpenFST binary"},
      {gzip_member(log_bytes.str(), std::nullopt), "bundled grammar is valid OpenFST binary"},
      {gzip_member(good.substr(0, good.size() - 6), std::nullopt), "bundled grammar is valid OpenFST binary"},
      {gzip_member(good + "x", std::nullopt), "bundled grammar is valid OpenFST binary"},
  };
  for (const auto& [member, prefix] : cases) {
    const std::string failure = load_failure(member);
    EXPECT_TRUE(starts_with(failure, prefix)) << failure;
  }
  // The control case: the same bytes undamaged, this time with a stored name, must load.
  EXPECT_EQ(load_failure(gzip_member(good, std::string("a.fst"))), "loaded");
}

TEST(MemberLoading, InflatingGivesExactlyTheStoredBytes) {
  // Many times the decoder's output chunk, with varied bytes at the end.
  std::string payload(300000, 'a');
  // 251 is prime and does not divide 7919, so the bytes run through all values from 0 to 250
  // before repeating. The payload ends up 370000 bytes long.
  for (int i = 0; i < 70000; ++i) payload.push_back(static_cast<char>((i * 7919) % 251));
  const std::string member = gzip_member(payload, std::string("big.fst"));
  // The leading text shows that inflating appends to the output instead of replacing it, which is
  // why the later cases clear it first.
  std::string out = "kept ";
  EXPECT_EQ(fst::mod::inflate_member(member, out), std::nullopt);
  EXPECT_EQ(out, "kept " + payload);
  // A wrong length in the trailer, data after the member and a cut member
  // are faults, and the output holds only what was inflated.
  std::string wrong_length = member;
  // The last byte of a gzip trailer is the high byte of the stored length. It is 0 for 370000
  // bytes, and flipping 0x40 claims about a gigabyte more; the output must still not outgrow the
  // real payload.
  wrong_length[wrong_length.size() - 1] = static_cast<char>(wrong_length.back() ^ 0x40);
  out.clear();
  EXPECT_NE(fst::mod::inflate_member(wrong_length, out), std::nullopt);
  EXPECT_LE(out.size(), payload.size());
  out.clear();
  EXPECT_EQ(fst::mod::inflate_member(member + "x", out), std::string("data after the gzip member"));
  out.clear();
  EXPECT_EQ(fst::mod::inflate_member(member.substr(0, member.size() / 2), out),
            std::string("unexpected end of stream"));
  EXPECT_LE(out.size(), payload.size());
}

TEST(MemberLoading, AnArcToAMissingStateIsRefused) {
  fst_t f = accept("ab");
  std::string bytes = fst_binary(f);
  // The last arc's next state is the file's last four bytes before the
  // final state's record (12 bytes): point it far away.
  const std::size_t at = bytes.size() - 12 - 4;
  const std::int32_t far = 1000;
  // Copied bytewise, since the offset need not be aligned for a 32-bit value. The file keeps its
  // length, so nothing but the arc's target is wrong.
  std::memcpy(&bytes[at], &far, 4);
  EXPECT_TRUE(starts_with(load_failure(gzip_member(bytes, std::nullopt)), "bundled grammar is valid OpenFST binary"));
}

TEST(GrammarSlot, APoisonedSlotFailsAlikeAgain) {
  int loads = 0;
  fst::grammar_slot slot([&]() -> std::shared_ptr<const fst::FstGrammar> {
    ++loads;
    throw fst::grammar_load_error("bundled grammar is valid gzip: broken");
  });
  // The first call runs the loader and fails; the second must report the same message without
  // running it again, so the count stays at 1.
  for (int i = 0; i < 2; ++i) {
    try {
      slot.get();
      ADD_FAILURE() << "loaded";
    } catch (const fst::grammar_load_error& e) {
      EXPECT_STREQ(e.what(), "bundled grammar is valid gzip: broken");
    }
  }
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(slot.loaded());
}

TEST(GrammarSlot, SixteenFirstCallersLoadOnce) {
  std::atomic<int> loads{0};
  const auto grammar = loaded(accept("a"));
  fst::grammar_slot slot([&] {
    ++loads;
    // Keeps the first load open long enough for the other threads to arrive while it is still
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return grammar;
  });
  std::vector<const fst::FstGrammar*> seen(16);
  std::vector<std::thread> threads;
  // The vector has its full size beforehand, so each thread writes its own element and nothing is
  // moved under them.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &slot.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  // Compares addresses: all callers must see the one grammar the loader returned, not equal
  // copies.
  for (const auto* g : seen) EXPECT_EQ(g, grammar.get());
}

TEST(Engine, TiesGoToTheLowestFinalStateAndTheFirstArc) {
  EXPECT_EQ(transduce(*loaded(two_arcs(1, 1, 1, 2)), "a"), "x");
  EXPECT_EQ(transduce(*loaded(two_arcs(1, 1, 2, 1)), "a"), "x");  // both arcs, either order of states
  EXPECT_EQ(transduce(*loaded(two_arcs(1, 1, 1, 1)), "a"), "x");  // into one state: the first arc
  // The lower weight wins over arc order: y costs 1 and x costs 2. In the three calls above the
  // weights are equal and the arc added first gives the output.
  EXPECT_EQ(transduce(*loaded(two_arcs(2, 1, 1, 2)), "a"), "y");
}

TEST(Engine, NegativeWeightsLaterOnThePathStillWin) {
  // a:p/5 then b:q/-1000.0001, against a:r/0 then b:s/0.
  fst_t f;
  for (int i = 0; i < 5; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, StdArc('a', 'p', 5.0f, 1));
  f.AddArc(0, StdArc('a', 'r', 0.0f, 2));
  // The totals are 5 - 1000.0001 = -995.0001 for "pq" and 0 for "rs". A search that settles on the
  // cheaper first arc would answer "rs".
  f.AddArc(1, StdArc('b', 'q', -1000.0001f, 3));
  f.AddArc(2, StdArc('b', 's', 0.0f, 4));
  f.SetFinal(3, 0.0f);
  f.SetFinal(4, 0.0f);
  EXPECT_EQ(transduce(*loaded(f), "ab"), "pq");
}

TEST(Engine, AlignmentOfDeletedAndInsertedBytes) {
  const auto deleting = loaded(concat({remove("ab"), accept("c")}));
  const auto d = transduce_aligned(*deleting, "abc");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, "c");
  // The alignment has one entry per output byte plus one for the end. The c starts at input byte
  // 2, after the deleted "ab", and the end maps to 3.
  EXPECT_EQ(d->alignment, (std::vector<std::size_t>{2, 3}));
  const auto inserting = loaded(concat({accept("a"), insert("XY"), accept("b")}));
  const auto i = transduce_aligned(*inserting, "ab");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->text, "aXYb");
  // Inserted bytes take the input position reached so far: X and Y stand at 1, as does the b that
  // follows them.
  EXPECT_EQ(i->alignment, (std::vector<std::size_t>{0, 1, 1, 1, 2}));
}

TEST(Engine, BrokenUtf8TailIsRepairedOrRefused) {
  // 0xC3 opens a two-byte sequence that never finishes. The plain call replaces it with U+FFFD,
  // three bytes for one, while the aligned call gives no result.
  const auto g = loaded(cross("a", "z\xC3"));
  EXPECT_EQ(transduce(*g, "a"), "z\xEF\xBF\xBD");
  EXPECT_FALSE(transduce_aligned(*g, "a"));
  // Multi-byte input is matched byte by byte.
  const auto e = loaded(cross("\xC3\xA9", "e"));
  EXPECT_EQ(transduce(*e, "\xC3\xA9"), "e");
  EXPECT_FALSE(transduce(*e, "\xC3"));
}

TEST(Engine, RejectionsEmptyTextAndEmptyOutput) {
  const auto g = loaded(unite({cross("", "empty"), accept("a")}));
  EXPECT_EQ(transduce(*g, ""), "empty");
  EXPECT_FALSE(transduce(*g, "b"));
  // The grammar accepts "a", but a path counts only if it consumes the whole input.
  EXPECT_FALSE(best_path(*g, "ab"));
  const auto silent = loaded(remove("a"));
  // A path exists here although its output is empty. The two calls below report an empty output as
  // no result, so they cannot tell it from a rejection.
  ASSERT_TRUE(best_path(*silent, "a"));
  EXPECT_FALSE(transduce(*silent, "a"));
  EXPECT_FALSE(transduce_aligned(*silent, "a"));
}

TEST(Engine, UnsortedArcsAndInsertionCyclesGiveNone) {
  fst_t unsorted;
  unsorted.AddState();
  unsorted.AddState();
  unsorted.SetStart(0);
  unsorted.AddArc(0, StdArc('b', 'b', 0.0f, 1));
  unsorted.AddArc(0, StdArc('a', 'a', 0.0f, 1));
  unsorted.SetFinal(1, 0.0f);
  // Clears both sortedness bits, so the stored file claims neither. The grammar still loads, and
  // it is the search that gives nothing, even though an arc for a exists.
  unsorted.SetProperties(0, ::fst::kILabelSorted | ::fst::kNotILabelSorted);
  EXPECT_FALSE(transduce(*loaded(unsorted), "a"));
  // a, then any number of inserted x.
  fst_t cycle;
  cycle.AddState();
  cycle.AddState();
  cycle.SetStart(0);
  cycle.AddArc(0, StdArc('a', 'a', 0.0f, 1));
  // Each turn of the loop costs 1, so the path without it would be cheapest. The search still
  // refuses, because the cycle consumes no input.
  cycle.AddArc(1, StdArc(0, 'x', 1.0f, 1));
  cycle.SetFinal(1, 0.0f);
  EXPECT_FALSE(best_path(*loaded(cycle), "a"));
}

TEST(Engine, EpsilonChainsAreClosedInTheirOwnOrder) {
  // State 1 is reached at once (weight 0) and later through state 3 far
  // cheaper; it must move on with the cheaper distance, whatever the state
  // numbers say.
  fst_t f;
  for (int i = 0; i < 4; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, StdArc(0, 'z', 0.0f, 1));
  f.AddArc(0, StdArc(0, 'x', 0.0f, 3));
  f.AddArc(1, StdArc('a', 'a', 0.0f, 2));
  // Going through state 3 brings state 1 down from 0 to -10. Expanding state 1 first, as the lower
  // number, would give "za" instead of "xya".
  f.AddArc(3, StdArc(0, 'y', -10.0f, 1));
  f.SetFinal(2, 0.0f);
  const auto g = loaded(f);
  EXPECT_EQ(transduce(*g, "a"), "xya");
  const auto path = best_path(*g, "a");
  ASSERT_TRUE(path);
  // The path keeps its epsilon arcs: x and y are inserted with input label 0, and only the third
  // pair consumes the a.
  ASSERT_EQ(path->size(), 3u);
  EXPECT_EQ((*path)[0].input, 0u);
  EXPECT_EQ((*path)[2].input, static_cast<std::uint32_t>('a'));
}

// Joins the output labels of a path, skipping 0, which stands for epsilon. The marker for a
// missing path keeps it apart from a path with empty output.
std::string outputs(const std::optional<std::vector<fst::LabelPair>>& path) {
  if (!path) return "(none)";
  std::string out;
  for (const auto& p : *path) {
    if (p.output != 0) out.push_back(static_cast<char>(p.output));
  }
  return out;
}

// The search against the composition on the linked English members: the
// classifier over sentences and random mixes, the verbalizer over every
// serialised candidate of their tokens, the post-processor over sentences.
TEST(Engine, SearchAgreesWithTheComposition) {
  using fst::mod::member;
  const auto& classify = fst::mod::grammar(member::en_classify);
  const auto& verbalize = fst::mod::grammar(member::en_verbalize);
  const auto& post = fst::mod::grammar(member::en_postprocess);
  std::vector<std::string> texts = {
      "I have 23 apples.", "Pay $4.50 on 5 May 2024 at 10:30 am.", "Call +1 (555) 123-4567 or 1-800-FLOWERS",
      "It costs 1,000.50 euros, not 12,345.6!", "Visit www.example.com/about or mail a.b@c.org", "Mix 1 1/2 cups",
      "On 12/25/2024 at 12:30:45 pm EST we drove 60 km/h past 42 Oak Ter, Salem, OR 97301.", "", " ",
      "No. 7 (1st) \"x\" -3.5 1990s 44 BC Q3 2024 50%"};
  const std::vector<std::string> pieces = {"1", "23", ",", ".", ":", "$", "-", "/", " ", "am", "St", "Jan", "km",
                                           "@", "x", "(", ")", "2024", "\xC2\xB0", "\xE2\x82\xAC", "www", "0"};
  // With a fixed seed the generator yields the same numbers in each run, so a failing text can be
  // reproduced.
  std::mt19937 rng(44);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += pieces[rng() % pieces.size()];
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    const auto searched = best_path(classify, text);
    // Only the output bytes are compared, so two paths that differ in arcs but write the same text
    // agree. The check is fatal because the rest of the loop builds on this result.
    ASSERT_EQ(outputs(searched), outputs(fst::engine::composed_best_path(classify, text))) << text;
    EXPECT_EQ(outputs(best_path(post, text)), outputs(fst::engine::composed_best_path(post, text))) << text;
    if (!searched) continue;
    for (const auto& token : fst::driver::parse_tokens(outputs(searched))) {
      // Tokens go in one at a time with at most 24 orders each. A token with seven fields would
      // otherwise bring 5040 candidates, each searched twice.
      for (const auto& candidate : fst::driver::serialize_candidates({token}, 24)) {
        EXPECT_EQ(outputs(best_path(verbalize, candidate)),
                  outputs(fst::engine::composed_best_path(verbalize, candidate)))
            << candidate;
      }
    }
  }
}

TEST(GrammarLayer, BuildingBlocks) {
  const auto map = loaded(optimize(string_map({{"one", "1"}, {"two", "2"}, {"", "nothing"}})));
  EXPECT_EQ(transduce(*map, "two"), "2");
  EXPECT_EQ(transduce(*map, ""), "nothing");
  EXPECT_FALSE(transduce(*map, "three"));
  // String maps from the runtime's own tables.
  const auto digits = loaded(optimize(star(concat({string_map(tn::tables::de_digits), insert(" ")}))));
  // The space is inserted after each digit, the last one included, so the output ends with one.
  EXPECT_EQ(transduce(*digits, "507"), "fuenf null sieben ");
  const auto crossed = loaded(optimize(cross(plus(accept("a")), accept("b"))));
  // The cross maps the whole run to a single b, not each a to its own.
  EXPECT_EQ(transduce(*crossed, "aaa"), "b");
  const auto letters = loaded(optimize(star(difference(utf8_any_char(), utf8_chars({'e', 0xE9})))));
  EXPECT_EQ(transduce(*letters, "abc\xE2\x82\xAC"), "abc\xE2\x82\xAC");
  // This is U+00E9, which the difference removed along with e. The euro sign above passes, so
  // multi-byte characters as such are accepted.
  EXPECT_FALSE(transduce(*letters, "\xC3\xA9"));
  EXPECT_FALSE(transduce(*letters, "e"));
  EXPECT_FALSE(transduce(*letters, "\xED\xA0\x80"));  // a surrogate is no character
  const auto composed = loaded(optimize(compose(cross("a", "b"), cross("b", "c"))));
  EXPECT_EQ(transduce(*composed, "a"), "c");
  const auto cheaper = loaded(optimize(unite({weighted(cross("a", "x"), 2.0f), weighted(cross("a", "y"), 1.0f)})));
  EXPECT_EQ(transduce(*cheaper, "a"), "y");
  const auto white = loaded(optimize(star(utf8_white_space())));
  EXPECT_EQ(transduce(*white, " \t\xC2\xA0\xE3\x80\x80"), " \t\xC2\xA0\xE3\x80\x80");
  // U+200B, the zero width space, does not have the Unicode white space property, unlike the
  // no-break and ideographic spaces accepted above.
  EXPECT_FALSE(transduce(*white, "\xE2\x80\x8B"));
}

TEST(GrammarLayer, ContextDependentRewriteIsObligatory) {
  const auto rule = loaded(cdrewrite(cross("a", "b"), accept(""), utf8_chars({'!'}), utf8_any_char()));
  // An a changes only where "!" follows, so the last one stays. Leaving an earlier one unchanged
  // is not an alternative the rule offers.
  EXPECT_EQ(transduce(*rule, "xa!a!a"), "xb!b!a");
  const auto left = loaded(cdrewrite(cross("a", "b"), utf8_chars({'x'}), accept(""), utf8_any_char()));
  EXPECT_EQ(transduce(*left, "xaya xa"), "xbya xb");
  const auto longest = loaded(cdrewrite(string_map({{"ab", "X"}, {"a", "Y"}}), accept(""), accept(""),
                                        utf8_any_char()));
  // At the first a only the short key fits, giving Y; at the second "ab" fits and wins over "a",
  // giving X rather than "Yb".
  EXPECT_EQ(transduce(*longest, "aab"), "YX");
}

TEST(GrammarLayer, MemberCheckFindsEachFault) {
  const auto member = [](const fst_t& f) { return gzip_member(fst_binary(f), std::string("m.fst")); };
  // No value means no fault. The next two checks use a different stored name and none at all, and
  // both count as faults.
  EXPECT_FALSE(check_member(member(optimize(accept("ok"))), std::string("m.fst")));
  EXPECT_TRUE(check_member(member(accept("ok")), std::string("other.fst")));
  EXPECT_TRUE(check_member(gzip_member(fst_binary(accept("ok")), std::nullopt), std::string("m.fst")));
  fst_t unsorted;
  unsorted.AddState();
  unsorted.AddState();
  unsorted.SetStart(0);
  unsorted.AddArc(0, StdArc('b', 'b', 0.0f, 1));
  unsorted.AddArc(0, StdArc('a', 'a', 0.0f, 1));
  unsorted.SetFinal(1, 0.0f);
  EXPECT_EQ(check_member(member(unsorted), std::string("m.fst")), "arcs are not sorted by input label");
  fst_t cycle;
  cycle.AddState();
  cycle.SetStart(0);
  // The arc writes x but reads nothing, and only the input side decides whether it belongs to an
  // epsilon cycle.
  cycle.AddArc(0, StdArc(0, 'x', 0.0f, 0));
  cycle.SetFinal(0, 0.0f);
  EXPECT_EQ(check_member(member(cycle), std::string("m.fst")), "cycle of input-epsilon arcs");
  fst_t wide;
  wide.AddState();
  wide.SetStart(0);
  // Labels stand for bytes, so 300 fits no input byte. The arc also loops, but it has a nonzero
  // input label and is no epsilon cycle.
  wide.AddArc(0, StdArc(300, 300, 0.0f, 0));
  wide.SetFinal(0, 0.0f);
  EXPECT_EQ(check_member(member(wide), std::string("m.fst")), "label outside 0..255");
}

}  // namespace
}  // namespace textnorm
