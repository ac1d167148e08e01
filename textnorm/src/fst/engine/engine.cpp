#include "textnorm/src/fst/engine/engine.h"

#include "textnorm/src/fst/mod/fst_grammar.h"
#include "textnorm/src/lib/utf8.h"

#include <fst/fstlib.h>

#include <limits>

namespace textnorm::fst::engine {

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

bool failed(const ::fst::Fst<StdArc>& f) { return f.Properties(::fst::kError, false) != 0; }

// Final when the weight is not within 1/1024 of +infinity.
bool is_final(float w) {
  return !(w >= std::numeric_limits<float>::infinity() - 0.0009765625f) && w == w;
}

StdVectorFst linear_acceptor(std::string_view text) {
  StdVectorFst a;
  a.ReserveStates(static_cast<StdArc::StateId>(text.size() + 1));
  for (std::size_t i = 0; i <= text.size(); ++i) a.AddState();
  a.SetStart(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A zero byte would be epsilon; text from the C interface has none.
    const int label = static_cast<unsigned char>(text[i]);
    a.AddArc(static_cast<int>(i), StdArc(label, label, StdArc::Weight::One(), static_cast<int>(i + 1)));
  }
  a.SetFinal(static_cast<int>(text.size()), StdArc::Weight::One());
  a.SetProperties(::fst::kOLabelSorted | ::fst::kILabelSorted | ::fst::kAcceptor,
                  ::fst::kOLabelSorted | ::fst::kILabelSorted | ::fst::kAcceptor);
  return a;
}

struct back_pointer {
  int previous = -1;
  std::uint32_t input = 0, output = 0;
};

}  // namespace

std::optional<std::vector<LabelPair>> best_path(const FstGrammar& grammar, std::string_view text) {
  use_recoverable_fst_errors();
  // The grammar's arcs must be matched through their input-sorted lists.
  if (grammar.transducer.Properties(::fst::kILabelSorted, false) == 0) return std::nullopt;
  const StdVectorFst acceptor = linear_acceptor(text);
  // Lazy composition over the label-sorted arcs, expanded from the input.
  ::fst::ComposeFst<StdArc> lazy(acceptor, grammar.transducer);
  if (failed(lazy)) return std::nullopt;
  StdVectorFst expanded(lazy);
  if (failed(expanded) || failed(lazy)) return std::nullopt;
  ::fst::Connect(&expanded);
  if (failed(expanded) || expanded.NumStates() == 0 || expanded.Start() == ::fst::kNoStateId) return std::nullopt;
  // Epsilon removal only where an arc reads and writes nothing: it may
  // reorder arcs, and it is the costly step.
  bool has_epsilon = false;
  for (::fst::StateIterator<StdVectorFst> states(expanded); !states.Done() && !has_epsilon; states.Next()) {
    for (::fst::ArcIterator<StdVectorFst> arcs(expanded, states.Value()); !arcs.Done(); arcs.Next()) {
      if (arcs.Value().ilabel == 0 && arcs.Value().olabel == 0) {
        has_epsilon = true;
        break;
      }
    }
  }
  if (has_epsilon) ::fst::RmEpsilon(&expanded);
  if (failed(expanded) || expanded.NumStates() == 0 || expanded.Start() == ::fst::kNoStateId) return std::nullopt;

  // Topological order by an iterative depth-first search; a cycle gives none.
  const int n = expanded.NumStates();
  const int start = expanded.Start();
  std::vector<unsigned char> mark(static_cast<std::size_t>(n), 0);  // 1 visited, 2 finished
  std::vector<int> post_order;
  post_order.reserve(static_cast<std::size_t>(n));
  std::vector<std::pair<int, bool>> stack{{start, false}};
  while (!stack.empty()) {
    const auto [s, finished] = stack.back();
    stack.pop_back();
    if (finished) {
      mark[static_cast<std::size_t>(s)] = 2;
      post_order.push_back(s);
      continue;
    }
    if (mark[static_cast<std::size_t>(s)] != 0) continue;
    mark[static_cast<std::size_t>(s)] = 1;
    stack.emplace_back(s, true);
    for (::fst::ArcIterator<StdVectorFst> it(expanded, s); !it.Done(); it.Next()) {
      const int t = it.Value().nextstate;
      if (mark[static_cast<std::size_t>(t)] == 0) stack.emplace_back(t, false);
    }
  }
  // An arc from a later to an earlier state in the order closes a cycle.
  std::vector<int> rank(static_cast<std::size_t>(n), -1);
  for (std::size_t i = 0; i < post_order.size(); ++i) {
    rank[static_cast<std::size_t>(post_order[post_order.size() - 1 - i])] = static_cast<int>(i);
  }

  constexpr float inf = std::numeric_limits<float>::infinity();
  std::vector<float> distance(static_cast<std::size_t>(n), inf);
  std::vector<back_pointer> back(static_cast<std::size_t>(n));
  distance[static_cast<std::size_t>(start)] = 0.0f;
  for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
    const int s = *it;
    const float d = distance[static_cast<std::size_t>(s)];
    for (::fst::ArcIterator<StdVectorFst> arcs(expanded, s); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (rank[static_cast<std::size_t>(arc.nextstate)] <= rank[static_cast<std::size_t>(s)]) return std::nullopt;
      if (!(d < inf)) continue;
      const float candidate = d + arc.weight.Value();
      if (candidate < distance[static_cast<std::size_t>(arc.nextstate)]) {
        distance[static_cast<std::size_t>(arc.nextstate)] = candidate;
        back[static_cast<std::size_t>(arc.nextstate)] =
            back_pointer{s, static_cast<std::uint32_t>(arc.ilabel), static_cast<std::uint32_t>(arc.olabel)};
      }
    }
  }
  int best = -1;
  float best_total = inf;
  for (int s = 0; s < n; ++s) {
    const float final_weight = expanded.Final(s).Value();
    if (!is_final(final_weight) || !(distance[static_cast<std::size_t>(s)] < inf)) continue;
    const float total = distance[static_cast<std::size_t>(s)] + final_weight;
    if (total < best_total) {
      best_total = total;
      best = s;
    }
  }
  if (best < 0) return std::nullopt;
  std::vector<LabelPair> path;
  for (int s = best; s != start;) {
    const back_pointer& b = back[static_cast<std::size_t>(s)];
    path.push_back(LabelPair{b.input, b.output});
    s = b.previous;
  }
  return std::vector<LabelPair>(path.rbegin(), path.rend());
}

std::optional<std::string> transduce(const FstGrammar& grammar, std::string_view text) {
  const auto path = best_path(grammar, text);
  if (!path) return std::nullopt;
  std::string bytes;
  for (const LabelPair& p : *path) {
    if (p.output != 0) bytes.push_back(static_cast<char>(p.output & 0xFF));
  }
  if (bytes.empty()) return std::nullopt;
  return utf8::repair(bytes);
}

std::optional<aligned_text> transduce_aligned(const FstGrammar& grammar, std::string_view text) {
  const auto path = best_path(grammar, text);
  if (!path) return std::nullopt;
  aligned_text out;
  out.alignment.push_back(0);
  std::size_t consumed = 0;
  for (const LabelPair& p : *path) {
    if (p.output != 0) {
      out.text.push_back(static_cast<char>(p.output & 0xFF));
      out.alignment.push_back(0);
    }
    if (p.input != 0) ++consumed;
    out.alignment[out.text.size()] = consumed;
  }
  if (out.text.empty() || !utf8::is_valid(out.text)) return std::nullopt;
  return out;
}

}  // namespace textnorm::fst::engine
