#include "textnorm/src/fst/engine/engine.h"

#include "textnorm/src/fst/mod/fst_grammar.h"
#include "textnorm/src/lib/utf8.h"

#include <fst/fstlib.h>

#include <algorithm>
#include <limits>

namespace textnorm::fst {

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


std::optional<std::vector<LabelPair>> composed(const FstGrammar& grammar, std::string_view text) {
  // The grammar's arcs must be matched through their input-sorted lists.
  if (grammar.transducer().Properties(::fst::kILabelSorted, false) == 0) return std::nullopt;
  const StdVectorFst acceptor = linear_acceptor(text);
  // Lazy composition over the label-sorted arcs, expanded from the input.
  ::fst::ComposeFst<StdArc> lazy(acceptor, grammar.transducer());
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

// Per-thread scratch of the search, kept between calls.
struct search_scratch {
  struct entry {
    std::int32_t state;
    float distance;
    std::int32_t previous;  // entry index, -1 for the start
    std::uint32_t input, output;
  };
  // Entries of every position in order, grown by doubling and reached
  // through plain indexing: the hot loop adds one per arc taken.
  struct entry_list {
    std::vector<entry> storage;
    std::size_t used = 0;
    void clear() noexcept { used = 0; }
    std::size_t size() const noexcept { return used; }
    entry& operator[](std::size_t i) noexcept { return storage.data()[i]; }
    // A long text's entries are not kept for the thread's life.
    void release_if_large() {
      if (storage.size() > (std::size_t{1} << 20)) storage = std::vector<entry>();
    }
    void push_back(const entry& e) {
      if (used == storage.size()) storage.resize(std::max<std::size_t>(4096, storage.size() * 2));
      storage.data()[used++] = e;
    }
  };
  entry_list entries;
  std::vector<std::uint32_t> stamp;  // generation that wrote `where`
  std::vector<std::int32_t> where;   // entry of a state at the position being filled
  std::uint32_t generation = 0;
  std::vector<std::pair<std::uint32_t, std::int32_t>> heap;  // (rank, entry)

  // A new position: every state is absent from it.
  void next_generation(std::size_t states) {
    if (stamp.size() < states) {
      stamp.resize(states, 0);
      where.resize(states, -1);
    }
    if (++generation == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      generation = 1;
    }
  }
};

// The calling thread's scratch, reached once per search: a thread-local
// address is not kept in a register across the loops otherwise.
[[gnu::noinline]] search_scratch& thread_scratch() {
  thread_local search_scratch scratch;
  return scratch;
}

std::optional<std::vector<LabelPair>> search(const search_form& g, std::string_view text, search_scratch& sc);

std::optional<std::vector<LabelPair>> searched_best_path(const search_form& g, std::string_view text,
                                                         search_scratch& sc) {
  auto path = search(g, text, sc);
  sc.entries.release_if_large();
  return path;
}

// The best path over the search form: a Viterbi pass over the text's
// positions. At each position the states reached are closed over
// input-epsilon arcs in rank order (the ranks rise along those arcs, so
// every state is final when taken, negative weights included), then every
// state moves on over the arcs that read the next byte. This is the best
// path of the composition: its states are exactly (position, state).
std::optional<std::vector<LabelPair>> search(const search_form& g, std::string_view text, search_scratch& sc) {
  using entry = search_scratch::entry;
  const std::size_t states = g.first.size() - 1;
  sc.entries.clear();
  sc.next_generation(states);
  // Adds or improves the entry of `state` at the position being filled.
  // Returns the entry's index when it was added, -1 otherwise.
  const auto relax = [&](std::int32_t state, float distance, std::int32_t previous, std::uint32_t input,
                         std::uint32_t output) -> std::int32_t {
    const auto s = static_cast<std::size_t>(state);
    std::uint32_t* stamp = sc.stamp.data();
    std::int32_t* where = sc.where.data();
    if (stamp[s] == sc.generation) {
      entry& e = sc.entries[static_cast<std::size_t>(where[s])];
      if (distance < e.distance) e = entry{state, distance, previous, input, output};
      return -1;
    }
    stamp[s] = sc.generation;
    where[s] = static_cast<std::int32_t>(sc.entries.size());
    sc.entries.push_back(entry{state, distance, previous, input, output});
    return where[s];
  };
  const auto has_epsilon = [&](std::int32_t state) {
    const auto s = static_cast<std::size_t>(state);
    return g.consuming[s] != g.first[s];
  };
  const auto heap_order = [](const std::pair<std::uint32_t, std::int32_t>& a,
                             const std::pair<std::uint32_t, std::int32_t>& b) { return a.first > b.first; };
  relax(g.start, 0.0f, -1, 0, 0);
  std::size_t begin = 0;  // first entry of the current position
  for (std::size_t i = 0;; ++i) {
    // Input-epsilon closure of position i.
    sc.heap.clear();
    for (std::size_t k = begin; k < sc.entries.size(); ++k) {
      if (has_epsilon(sc.entries[k].state)) {
        sc.heap.emplace_back(g.rank[static_cast<std::size_t>(sc.entries[k].state)], static_cast<std::int32_t>(k));
      }
    }
    std::make_heap(sc.heap.begin(), sc.heap.end(), heap_order);
    while (!sc.heap.empty()) {
      std::pop_heap(sc.heap.begin(), sc.heap.end(), heap_order);
      const std::int32_t k = sc.heap.back().second;
      sc.heap.pop_back();
      const entry from = sc.entries[static_cast<std::size_t>(k)];
      const auto s = static_cast<std::size_t>(from.state);
      for (std::uint32_t a = g.first[s]; a < g.consuming[s]; ++a) {
        const search_form::arc& arc = g.arcs[a];
        const std::int32_t added = relax(arc.next, from.distance + arc.weight, k, 0, arc.olabel);
        if (added >= 0 && has_epsilon(arc.next)) {
          sc.heap.emplace_back(g.rank[static_cast<std::size_t>(arc.next)], added);
          std::push_heap(sc.heap.begin(), sc.heap.end(), heap_order);
        }
      }
    }
    const std::size_t end = sc.entries.size();
    if (i == text.size()) {
      // The end: the first entry of the least total among the final states.
      constexpr float inf = std::numeric_limits<float>::infinity();
      std::int32_t best = -1;
      float best_total = inf;
      for (std::size_t k = begin; k < end; ++k) {
        const float f = g.final_weight[static_cast<std::size_t>(sc.entries[k].state)];
        if (!is_final(f)) continue;
        const float total = sc.entries[k].distance + f;
        if (total < best_total) {
          best_total = total;
          best = static_cast<std::int32_t>(k);
        }
      }
      if (best < 0) return std::nullopt;
      std::vector<LabelPair> path;
      for (std::int32_t k = best; sc.entries[static_cast<std::size_t>(k)].previous >= 0;) {
        const entry& e = sc.entries[static_cast<std::size_t>(k)];
        path.push_back(LabelPair{e.input, e.output});
        k = e.previous;
      }
      return std::vector<LabelPair>(path.rbegin(), path.rend());
    }
    // Every state of position i over the arcs that read byte i.
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]));
    sc.next_generation(states);
    for (std::size_t k = begin; k < end; ++k) {
      const entry from = sc.entries[k];
      const auto s = static_cast<std::size_t>(from.state);
      const search_form::arc* lo = g.arcs.data() + g.consuming[s];
      const search_form::arc* hi = g.arcs.data() + g.first[s + 1];
      lo = std::lower_bound(lo, hi, byte, [](const search_form::arc& a, std::uint32_t b) { return a.ilabel < b; });
      for (; lo != hi && lo->ilabel == byte; ++lo) {
        relax(lo->next, from.distance + lo->weight, static_cast<std::int32_t>(k), byte, lo->olabel);
      }
    }
    if (sc.entries.size() == end) return std::nullopt;  // nothing reads byte i
    begin = end;
  }
}

}  // namespace

void build_search_form(search_form& g, std::string_view states, std::int64_t start, std::int64_t num_states) {
  g = search_form{};
  const auto n = static_cast<std::size_t>(num_states);
  g.first.reserve(n + 1);
  g.consuming.reserve(n);
  g.final_weight.reserve(n);
  // Each record: final weight (float32), arc count (int64), then arcs of
  // input label, output label (int32), weight (float32), next state (int32).
  g.arcs.reserve((states.size() - 12 * n) / 16);
  bool sorted = true;
  std::size_t pos = 0;
  for (std::size_t s = 0; s < n; ++s) {
    float final_weight = 0;
    std::int64_t count = 0;
    std::memcpy(&final_weight, states.data() + pos, 4);
    std::memcpy(&count, states.data() + pos + 4, 8);
    pos += 12;
    g.first.push_back(static_cast<std::uint32_t>(g.arcs.size()));
    g.final_weight.push_back(final_weight);
    std::uint32_t consuming = static_cast<std::uint32_t>(g.arcs.size());
    std::int64_t previous = -1;
    for (std::int64_t k = 0; k < count; ++k, pos += 16) {
      std::int32_t ilabel = 0, olabel = 0, next = 0;
      float weight = 0;
      std::memcpy(&ilabel, states.data() + pos, 4);
      std::memcpy(&olabel, states.data() + pos + 4, 4);
      std::memcpy(&weight, states.data() + pos + 8, 4);
      std::memcpy(&next, states.data() + pos + 12, 4);
      if (ilabel < previous || ilabel < 0 || olabel < 0) sorted = false;
      previous = ilabel;
      g.arcs.push_back(search_form::arc{static_cast<std::uint32_t>(ilabel), static_cast<std::uint32_t>(olabel), weight,
                                        next});
      if (ilabel == 0) consuming = static_cast<std::uint32_t>(g.arcs.size());
    }
    g.consuming.push_back(consuming);
  }
  g.first.push_back(static_cast<std::uint32_t>(g.arcs.size()));
  g.start = static_cast<std::int32_t>(start);
  g.sorted = sorted;
  // Ranks by Kahn's order over the input-epsilon arcs; a state left over
  // lies on a cycle of them.
  std::vector<std::uint32_t> incoming(n, 0);
  for (std::size_t s = 0; s < n; ++s) {
    for (std::uint32_t a = g.first[s]; a < g.consuming[s]; ++a) ++incoming[static_cast<std::size_t>(g.arcs[a].next)];
  }
  std::vector<std::uint32_t> ready;
  for (std::size_t s = 0; s < n; ++s) {
    if (incoming[s] == 0) ready.push_back(static_cast<std::uint32_t>(s));
  }
  g.rank.assign(n, 0);
  std::uint32_t ranked = 0;
  while (!ready.empty()) {
    const std::uint32_t s = ready.back();
    ready.pop_back();
    g.rank[s] = ranked++;
    for (std::uint32_t a = g.first[s]; a < g.consuming[s]; ++a) {
      const auto t = static_cast<std::size_t>(g.arcs[a].next);
      if (--incoming[t] == 0) ready.push_back(static_cast<std::uint32_t>(t));
    }
  }
  g.usable = sorted && ranked == n && g.start >= 0 && n > 0;
}

const StdVectorFst& FstGrammar::transducer() const {
  std::call_once(made_, [this] {
    use_recoverable_fst_errors();
    auto f = std::make_unique<StdVectorFst>();
    const search_form& g = search;
    const std::size_t n = g.final_weight.size();
    f->ReserveStates(static_cast<StdArc::StateId>(n));
    for (std::size_t s = 0; s < n; ++s) f->AddState();
    if (g.start >= 0) f->SetStart(g.start);
    for (std::size_t s = 0; s < n; ++s) {
      const auto state = static_cast<StdArc::StateId>(s);
      f->SetFinal(state, StdArc::Weight(g.final_weight[s]));
      f->ReserveArcs(state, g.first[s + 1] - g.first[s]);
      for (std::uint32_t a = g.first[s]; a < g.first[s + 1]; ++a) {
        const search_form::arc& arc = g.arcs[a];
        f->AddArc(state, StdArc(static_cast<int>(arc.ilabel), static_cast<int>(arc.olabel), arc.weight, arc.next));
      }
    }
    // Computed once here so that compositions only read the cached bits.
    f->Properties(::fst::kILabelSorted | ::fst::kOLabelSorted, true);
    transducer_ = std::move(f);
  });
  return *transducer_;
}

namespace engine {

std::optional<std::vector<LabelPair>> best_path(const FstGrammar& grammar, std::string_view text) {
  // A zero byte is an epsilon of the text: only the composition reads it.
  if (grammar.search.usable && text.find('\0') == std::string_view::npos) {
    return searched_best_path(grammar.search, text, thread_scratch());
  }
  return composed_best_path(grammar, text);
}

std::optional<std::vector<LabelPair>> composed_best_path(const FstGrammar& grammar, std::string_view text) {
  use_recoverable_fst_errors();
  return composed(grammar, text);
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

}  // namespace engine
}  // namespace textnorm::fst
