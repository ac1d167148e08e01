/*
 * Builds finite-state transducers over byte labels, where 0 is epsilon, and turns them into gzip
 * members. Strings become chains through linear, and union, concatenation, closure, composition
 * and difference combine these into larger machines, which optimize and compact then simplify.
 * fst_binary and gzip_member write the result; check_member reads such a member back with a
 * separate reader and tests the rules it must keep. The exported operations leave their arguments
 * unchanged, and errors they detect surface as grammar_error.
 */
#include "textnorm/grammar/builder.h"

#include <fst/arc-map.h>
#include <fst/arcsort.h>
#include <fst/closure.h>
#include <fst/concat.h>
#include <fst/project.h>
#include <fst/script/compose.h>
#include <fst/script/connect.h>
#include <fst/script/decode.h>
#include <fst/script/determinize.h>
#include <fst/script/difference.h>
#include <fst/script/encode.h>
#include <fst/script/minimize.h>
#include <fst/script/rmepsilon.h>
#include <fst/union.h>

#include "textnorm/src/fst/mod/member_format.h"
#include "textnorm/src/lib/utf8.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace fst {
template class VectorState<StdArc>;
template class VectorFst<StdArc>;
template class StateIterator<VectorFst<StdArc>>;
template class ArcIterator<VectorFst<StdArc>>;
template class MutableArcIterator<VectorFst<StdArc>>;
}  // namespace fst

namespace textnorm::grammar {

namespace {

using ::fst::StdArc;
namespace script = ::fst::script;

// OpenFst's heaviest algorithms run through its script library, which holds
// them compiled for the standard arc: instantiated here they made this file
// the slowest compile of the build. Each call does what the template of the
// same name does with its default options.

// The class takes over `a`'s own reference, so an operation copies the
// states only where `a` shares them, as it would on `a` itself.
struct Owned {
  explicit Owned(fst_t& a) : source(a), c(new script::FstClassImpl<StdArc>(new fst_t(a), true)) { a = fst_t(); }
  // The caller's variable stays empty until this runs, so it must not be read while the Owned
  // object lives. That is why compact puts its encode and decode steps in blocks of their own.
  ~Owned() { source = result(); }
  fst_t result() { return *static_cast<const fst_t*>(c.GetFst<StdArc>()); }
  fst_t& source;
  script::VectorFstClass c;
};

// A fresh output, as `fst_t out;` would be.
struct Output {
  Output() : c(new script::FstClassImpl<StdArc>(new fst_t(), true)) {}
  fst_t result() { return *static_cast<const fst_t*>(c.GetFst<StdArc>()); }
  script::VectorFstClass c;
};

void rm_epsilon(fst_t* a) {
  Owned o(*a);
  const auto zero = script::WeightClass::Zero(o.c.WeightType());
  script::RmEpsilon(&o.c, script::RmEpsilonOptions(::fst::AUTO_QUEUE, true, zero, ::fst::kNoStateId, ::fst::kShortestDelta));
}

void connect(fst_t* a) {
  Owned o(*a);
  script::Connect(&o.c);
}

void minimize(fst_t* a) {
  Owned o(*a);
  script::Minimize(&o.c);
}

void determinize(const fst_t& in, fst_t* out) {
  Output o;
  const auto zero = script::WeightClass::Zero(o.c.WeightType());
  script::Determinize(script::FstClass(in), &o.c, script::DeterminizeOptions(::fst::kDelta, zero));
  *out = o.result();
}

void compose_sorted(const fst_t& a, const fst_t& b, fst_t* out) {
  Output o;
  script::Compose(script::FstClass(a), script::FstClass(b), &o.c);
  *out = o.result();
}

void difference_sorted(const fst_t& a, const fst_t& b, fst_t* out) {
  Output o;
  script::Difference(script::FstClass(a), script::FstClass(b), &o.c);
  *out = o.result();
}

// Properties worked out over the states where not yet known.
std::uint64_t tested_properties(const fst_t& a, std::uint64_t mask) {
  return script::FstClass(a).Properties(mask, true);
}

// A faulty operation sets the error bit (reported by checked) instead of
// ending the program. OpenFst's own flag lives in its shared library,
// which is initialised before this one.
const bool fst_errors_recoverable = [] {
  FLAGS_fst_error_fatal = false;
  return true;
}();

fst_t checked(fst_t a, const char* what) {
  if (a.Properties(::fst::kError, false) != 0) throw grammar_error(std::string("grammar operation failed: ") + what);
  return a;
}

// Builds a chain of one arc per byte, padding the shorter side with epsilon: "ab" to "x" gives
// a:x, then b:0. Two empty strings give a single state that is both start and final, which accepts
// the empty string.
fst_t linear(std::string_view input, std::string_view output) {
  fst_t a;
  auto s = a.AddState();
  a.SetStart(s);
  const std::size_t n = std::max(input.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned cast keeps bytes from 0x80 up positive: 0xC3 becomes label 195, not a negative
    // one. A NUL byte would turn into epsilon.
    const int in = i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
    const int out = i < output.size() ? static_cast<unsigned char>(output[i]) : 0;
    const auto next = a.AddState();
    a.AddArc(s, StdArc(in, out, weight_t::One(), next));
    s = next;
  }
  a.SetFinal(s, weight_t::One());
  return a;
}

// Byte-range acceptor: one arc per byte value from lo to hi.
void add_range(fst_t& a, int from, int to, int lo, int hi) {
  for (int b = lo; b <= hi; ++b) a.AddArc(from, StdArc(b, b, weight_t::One(), to));
}


}  // namespace

fst_t accept(std::string_view text) { return linear(text, text); }

fst_t cross(std::string_view input, std::string_view output) { return linear(input, output); }

// Pairs every string that `input` reads with every string that `output` can write, so two inputs
// and three outputs give six pairs.
fst_t cross(const fst_t& input, const fst_t& output) {
  fst_t in = input, out = output;
  ::fst::Project(&in, ::fst::ProjectType::INPUT);
  ::fst::Project(&out, ::fst::ProjectType::OUTPUT);
  // Reads a string of `input` writing nothing, then writes one of `output`.
  ::fst::ArcMap(&in, ::fst::OutputEpsilonMapper<StdArc>());
  ::fst::ArcMap(&out, ::fst::InputEpsilonMapper<StdArc>());
  return concat({in, out});
}

fst_t insert(std::string_view text) { return linear("", text); }
fst_t remove(std::string_view text) { return linear(text, ""); }

fst_t remove(const fst_t& acceptor) {
  fst_t a = acceptor;
  ::fst::Project(&a, ::fst::ProjectType::INPUT);
  ::fst::ArcMap(&a, ::fst::OutputEpsilonMapper<StdArc>());
  return a;
}

fst_t string_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<fst_t> parts;
  parts.reserve(pairs.size());
  // A repeated input keeps all its outputs as separate paths; nothing here picks one. An empty
  // list gives a machine that accepts nothing.
  for (const auto& [in, out] : pairs) parts.push_back(cross(in, out));
  return unite(parts);
}

fst_t string_map(const std::array<std::string_view, 10>& digit_words) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t d = 0; d < digit_words.size(); ++d) {
    pairs.emplace_back(std::string(1, static_cast<char>('0' + d)), std::string(digit_words[d]));
  }
  return string_map(pairs);
}

fst_t unite(const std::vector<fst_t>& parts) {
  fst_t a;
  if (parts.empty()) return a;  // the empty language
  a = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) ::fst::Union(&a, parts[i]);
  return checked(std::move(a), "union");
}

fst_t concat(const std::vector<fst_t>& parts) {
  // Starting from the empty string settles the empty list: the result accepts just "", whereas
  // unite of an empty list accepts nothing at all.
  fst_t a = accept("");
  for (const auto& p : parts) ::fst::Concat(&a, p);
  return checked(std::move(a), "concatenation");
}

fst_t star(const fst_t& a) {
  fst_t r = a;
  ::fst::Closure(&r, ::fst::CLOSURE_STAR);
  return checked(std::move(r), "closure");
}

fst_t plus(const fst_t& a) {
  fst_t r = a;
  ::fst::Closure(&r, ::fst::CLOSURE_PLUS);
  return checked(std::move(r), "closure");
}

fst_t optional(const fst_t& a) { return unite({a, accept("")}); }

// Feeds what `a` writes into what `b` reads. Matching needs the shared side in label order, so
// both machines are sorted, as copies.
fst_t compose(const fst_t& a, const fst_t& b) {
  fst_t left = a, right = b;
  ::fst::ArcSort(&left, ::fst::OLabelCompare<StdArc>());
  ::fst::ArcSort(&right, ::fst::ILabelCompare<StdArc>());
  fst_t r;
  compose_sorted(left, right, &r);
  return checked(std::move(r), "composition");
}

fst_t difference(const fst_t& a, const fst_t& b) {
  // The subtrahend must be an unweighted, deterministic, epsilon-free acceptor.
  fst_t sub = b;
  ::fst::Project(&sub, ::fst::ProjectType::INPUT);
  // Determinize treats epsilon as an ordinary label, so epsilons must be gone before it runs, or
  // two paths for one string could survive.
  rm_epsilon(&sub);
  ::fst::ArcMap(&sub, ::fst::RmWeightMapper<StdArc>());
  fst_t det;
  determinize(sub, &det);
  ::fst::ArcSort(&det, ::fst::ILabelCompare<StdArc>());
  fst_t left = a;
  ::fst::ArcSort(&left, ::fst::OLabelCompare<StdArc>());
  fst_t r;
  difference_sorted(left, det, &r);
  return checked(std::move(r), "difference");
}

// Weights add up along a path, so each path through the result costs w more than it did in `a`.
// Under star the charge falls once per round.
fst_t weighted(const fst_t& a, float w) {
  fst_t r = concat({a});
  // One epsilon arc carrying the weight in front of everything.
  fst_t head;
  const auto s = head.AddState();
  const auto f = head.AddState();
  head.SetStart(s);
  head.AddArc(s, StdArc(0, 0, weight_t(w), f));
  head.SetFinal(f, weight_t::One());
  return concat({head, r});
}

fst_t input_side(const fst_t& a) {
  fst_t r = a;
  ::fst::Project(&r, ::fst::ProjectType::INPUT);
  return r;
}

// State t1 expects one more continuation byte, t2 two and t3 three. The euro sign, E2 82 AC, goes
// from s through t2 and t1 to f.
fst_t utf8_any_char() {
  // The well-formed sequences of RFC 3629, as byte ranges.
  fst_t a;
  const int s = a.AddState(), f = a.AddState(), t1 = a.AddState(), t2 = a.AddState(), t3 = a.AddState();
  const int e0 = a.AddState(), ed = a.AddState(), f0 = a.AddState(), f4 = a.AddState();
  a.SetStart(s);
  a.SetFinal(f, weight_t::One());
  add_range(a, s, f, 0x01, 0x7F);  // NUL is epsilon in byte labels
  add_range(a, s, t1, 0xC2, 0xDF);
  add_range(a, t1, f, 0x80, 0xBF);
  // After E0 the second byte starts at A0, which shuts out overlong forms; the lead bytes C0 and
  // C1 are left out for the same reason.
  add_range(a, s, e0, 0xE0, 0xE0);
  add_range(a, e0, t1, 0xA0, 0xBF);
  add_range(a, s, t2, 0xE1, 0xEC);
  add_range(a, s, t2, 0xEE, 0xEF);
  // ED allows only 80 to 9F next, which leaves out the surrogates D800 to DFFF.
  add_range(a, s, ed, 0xED, 0xED);
  add_range(a, ed, t1, 0x80, 0x9F);
  add_range(a, t2, t1, 0x80, 0xBF);
  add_range(a, s, f0, 0xF0, 0xF0);
  add_range(a, f0, t2, 0x90, 0xBF);
  add_range(a, s, t3, 0xF1, 0xF3);
  add_range(a, t3, t2, 0x80, 0xBF);
  // F4 stops at 8F because code points end at 10FFFF. F0 above starts at 90 to bar overlong forms.
  add_range(a, s, f4, 0xF4, 0xF4);
  add_range(a, f4, t2, 0x80, 0x8F);
  ::fst::ArcSort(&a, ::fst::ILabelCompare<StdArc>());
  return a;
}

fst_t utf8_chars(const std::vector<char32_t>& characters) {
  std::vector<fst_t> parts;
  for (const char32_t c : characters) {
    std::string bytes;
    utf8::append(bytes, c);
    parts.push_back(accept(bytes));
  }
  return optimize(unite(parts));
}

fst_t utf8_white_space() {
  // Code points, not bytes: utf8_chars encodes them, so 0xA0 becomes C2 A0. Nine listed here, five
  // from 0x09 and eleven from 0x2000 make 25.
  std::vector<char32_t> set = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x09; c <= 0x0D; ++c) set.push_back(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c) set.push_back(c);
  return utf8_chars(set);
}

fst_t utf8_non_white_space() { return optimize(difference(utf8_any_char(), utf8_white_space())); }

fst_t cdrewrite(const fst_t& tau, const fst_t& left, const fst_t& right, const fst_t& sigma) {
  // Copying costs 1 per character, the rewrite itself nothing, so the best
  // path rewrites every occurrence it can (and the longest): the rewrite
  // is obligatory under best-path search. The context characters are
  // read and copied with the occurrence.
  const fst_t copy_char = weighted(sigma, 1.0f);
  const fst_t per_char = star(copy_char);
  // Composing a context with per_char keeps its strings and charges 1 per character, just as plain
  // copying would. With left "x", an empty right and tau turning "a" into "b", the input "xa"
  // costs 2 when copied and 1 when rewritten, so the rewrite wins.
  const fst_t occurrence = concat({compose(left, per_char), tau, compose(right, per_char)});
  return optimize(star(unite({copy_char, occurrence})));
}

fst_t optimize(const fst_t& a) {
  fst_t r = a;
  rm_epsilon(&r);
  const bool acceptor = tested_properties(r, ::fst::kAcceptor) != 0;
  const bool unweighted = tested_properties(r, ::fst::kUnweighted) != 0;
  // An unweighted acceptor without epsilons is sure to have a deterministic equivalent, which a
  // transducer or a weighted machine may lack. Those, such as the one cdrewrite builds, get just
  // epsilon removal, trimming and sorting.
  if (acceptor && unweighted) {
    fst_t det;
    determinize(r, &det);
    minimize(&det);
    r = det;
  }
  connect(&r);
  ::fst::ArcSort(&r, ::fst::ILabelCompare<StdArc>());
  return checked(std::move(r), "optimisation");
}

fst_t compact(const fst_t& a) {
  fst_t r = a;
  rm_epsilon(&r);
  // Packs an arc's input label, output label and weight into one label, which makes the machine an
  // unweighted acceptor that determinize can finish on. Arcs a:x and a:y get different labels, so
  // both outputs survive. Decoding needs this same encoder, as it holds the table.
  script::EncodeMapperClass encoder(StdArc::Type(), ::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  {
    Owned o(r);
    script::Encode(&o.c, &encoder);
  }
  fst_t det;
  determinize(r, &det);
  minimize(&det);
  {
    Owned o(det);
    script::Decode(&o.c, encoder);
  }
  connect(&det);
  ::fst::ArcSort(&det, ::fst::ILabelCompare<StdArc>());
  if (det.Properties(::fst::kError, false) != 0) throw grammar_error("compacting a grammar failed");
  return det;
}

namespace {

// Follows the paths of weight One that read all of `input`; an output reached by two paths is
// listed twice. `out` is one shared buffer: a byte pushed before the recursive call is popped
// after it, so sibling arcs start from the same prefix. Input-epsilon arcs use up no input, so `m`
// must not have a cycle of them.
void collect_outputs(const fst_t& m, fst_t::StateId s, std::string_view input, std::string& out,
                     std::vector<std::string>& found) {
  if (input.empty() && m.Final(s) == weight_t::One()) found.push_back(out);
  for (::fst::ArcIterator<fst_t> it(m, s); !it.Done(); it.Next()) {
    const auto& arc = it.Value();
    // A path that weighs anything is a fault of its own, never an output.
    if (arc.weight != weight_t::One()) continue;
    if (arc.ilabel != 0 && (input.empty() || arc.ilabel != static_cast<unsigned char>(input[0]))) continue;
    if (arc.olabel != 0) out.push_back(static_cast<char>(arc.olabel));
    collect_outputs(m, arc.nextstate, arc.ilabel != 0 ? input.substr(1) : input, out, found);
    if (arc.olabel != 0) out.pop_back();
  }
}

}  // namespace

std::vector<std::string> unweighted_outputs(const fst_t& m, std::string_view input) {
  std::vector<std::string> found;
  if (m.Start() == ::fst::kNoStateId) return found;
  std::string out;
  collect_outputs(m, m.Start(), input, out, found);
  return found;
}

bool accepts_nothing(const fst_t& a) {
  fst_t r = a;
  connect(&r);
  return r.NumStates() == 0;
}

fst_t tagged_token(const fst_t& body) { return concat({insert("tokens { "), body, insert(" } ")}); }

fst_t tagged_text_entry(std::string_view key, const fst_t& value) {
  return concat({insert(std::string(key) + ": \""), value, insert("\"")});
}

// Reads and drops the frame around a token. Unlike the form tagged_token writes, it expects a
// space before "tokens"; the entry below likewise expects one after the closing quote.
fst_t serialized_token(const fst_t& body) { return concat({remove(" tokens { "), body, remove(" } ")}); }

fst_t serialized_text_entry(std::string_view key, const fst_t& value) {
  return concat({remove(std::string(key) + ": \""), value, remove("\" ")});
}

std::string fst_binary(const fst_t& a) {
  std::ostringstream out;
  ::fst::FstWriteOptions options("grammar");
  options.align = false;
  if (!a.Write(out, options)) throw grammar_error("writing the grammar failed");
  return out.str();
}

std::string gzip_member(std::string_view data, const std::optional<std::string>& name) {
  z_stream z{};
  // Window bits of 15 plus 16 ask zlib for the gzip wrapper instead of its own header.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw grammar_error("gzip writer unavailable");
  }
  gz_header header{};
  // Fixed time and system fields keep the header the same from run to run and match what
  // check_member demands.
  header.time = 0;
  header.os = 3;
  // zlib holds only a pointer to the name until the header is written, so this copy must outlive
  // the deflate call. Without a name the pointer is Z_NULL and no name field is written.
  std::string stored_name = name.value_or("");
  header.name = name ? reinterpret_cast<Bytef*>(stored_name.data()) : Z_NULL;
  deflateSetHeader(&z, &header);
  // Z_FINISH in a single call returns Z_STREAM_END only if everything fits, so the buffer is sized
  // for the worst case with extra room for header and name.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 + stored_name.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t written = out.size() - z.avail_out;
  // Ends the stream before the result is tested, so zlib's memory is freed on the throwing path
  // too.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw grammar_error("gzip writing failed");
  out.resize(written);
  return out;
}

std::optional<std::string> check_member(std::string_view member, const std::optional<std::string>& name) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(member[i]); };
  // A gzip member has at least a 10-byte header and an 8-byte trailer, hence 18. This also keeps
  // the fixed header positions read below within range.
  if (member.size() < 18 || byte(0) != 0x1F || byte(1) != 0x8B || byte(2) != 8) return "not a gzip member";
  const unsigned flags = byte(3);
  // The name flag must agree with `name` both ways: a stored name where none is expected is a
  // fault too.
  if (flags != (name ? 0x08u : 0x00u)) return "gzip header flags are not FNAME only";
  if (byte(4) != 0 || byte(5) != 0 || byte(6) != 0 || byte(7) != 0) return "gzip MTIME is not 0";
  if (byte(8) != 0) return "gzip extra flags are not 0";
  if (byte(9) != 3) return "gzip operating system is not 3";
  if (name) {
    const std::size_t end = member.find('\0', 10);
    if (end == std::string_view::npos || member.substr(10, end - 10) != *name) return "gzip FNAME differs";
  }
  std::string data;
  if (auto fault = fst::mod::inflate_member(member, data)) return fault;
  const auto parsed = fst::mod::read_vector_file(data);
  if (!parsed.fault.empty()) return parsed.fault;
  if (parsed.version != 2) return "version is not 2";
  if (parsed.flags != 0) return "header flags are not 0";
  // Arc order, labels and input-epsilon cycles over our own reading.
  const auto& states = parsed.states;
  std::vector<std::vector<std::int32_t>> eps_next(states.size());
  for (std::size_t s = 0; s < states.size(); ++s) {
    std::int32_t previous = -1;
    for (const auto& arc : states[s].arcs) {
      if (arc.ilabel < 0 || arc.ilabel > 255 || arc.olabel < 0 || arc.olabel > 255) return "label outside 0..255";
      if (arc.ilabel < previous) return "arcs are not sorted by input label";
      previous = arc.ilabel;
      if (arc.ilabel == 0) eps_next[s].push_back(arc.nextstate);
    }
  }
  // Depth-first search over input-epsilon arcs: colour 1 on the stack.
  std::vector<unsigned char> colour(states.size(), 0);
  for (std::size_t root = 0; root < states.size(); ++root) {
    if (colour[root] != 0) continue;
    std::vector<std::pair<std::int32_t, std::size_t>> stack{{static_cast<std::int32_t>(root), 0}};
    colour[root] = 1;
    while (!stack.empty()) {
      // Both references point into the stack. The child index is advanced before emplace_back,
      // which may move the elements, and neither reference is used after it.
      auto& [s, next] = stack.back();
      if (next < eps_next[static_cast<std::size_t>(s)].size()) {
        const std::int32_t t = eps_next[static_cast<std::size_t>(s)][next++];
        // Meeting a state still on the stack closes a cycle; an arc from a state to itself counts
        // as well, since its colour is already 1. Colour 2 marks finished states, which need no
        // second walk.
        if (colour[static_cast<std::size_t>(t)] == 1) return "cycle of input-epsilon arcs";
        if (colour[static_cast<std::size_t>(t)] == 0) {
          colour[static_cast<std::size_t>(t)] = 1;
          stack.emplace_back(t, 0);
        }
      } else {
        colour[static_cast<std::size_t>(s)] = 2;
        stack.pop_back();
      }
    }
  }
  return std::nullopt;
}

}  // namespace textnorm::grammar
