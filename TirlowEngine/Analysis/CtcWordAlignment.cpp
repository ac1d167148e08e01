// Word alignment: runs of words, one model window per run, the best CTC
// path of the run's tokens, and the frames of each word turned into times.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <thread>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "TirlowEngine/Analysis/BoundaryRefiner.h"
#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/CtcConcurrentRun.h"
#include "TirlowEngine/Analysis/CtcViterbi.h"
#include "TirlowEngine/Model/FillerRegions.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Text/Unicode.h"

namespace tirlow {

namespace {

// Silence between two words longer than this ends a run. The comparison is strict, so a gap of
// exactly this length keeps the run going.
constexpr double maxGapSeconds = 0.5;
// Measured from the start of a run's first word to the end of its last, without the padding on
// either side.
constexpr double maxRunSeconds = 25.0;
constexpr double paddingSeconds = 0.4;
constexpr std::int64_t sampleRate = 16000;
constexpr auto waitSlice = std::chrono::milliseconds(50);
// The least a word placed between two others keeps: the refiner's shortest
// word, in whole milliseconds.
constexpr std::int64_t shortestWordMs = static_cast<std::int64_t>(BoundaryRefiner::shortestWordSeconds * 1000 + 0.5);

double wholeMilliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

// The search resumes behind the inserted text, so a replacement that contains its own pattern
// ends: "a" to "aa" turns "aba" into "aabaa". An empty pattern would be found at every position
// and never finish, hence the early return.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
}

// The workers of one concurrent run and the wait for all of them to end.
class WorkerGroup {
 public:
  template <class Body>
  void start(Body body) {
    {
      // Counted before the thread exists. If the thread counted itself, waitFor could see zero and
      // report the end before a worker had begun.
      std::lock_guard guard(lock_);
      ++running_;
    }
    // The body must not throw: an exception leaving a thread's function ends the process, and the
    // count below would not be lowered.
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      std::lock_guard guard(lock_);
      --running_;
      ended_.notify_all();
    });
  }
  // Whether all workers ended within the slice.
  bool waitFor(std::chrono::milliseconds slice) {
    std::unique_lock guard(lock_);
    return ended_.wait_for(guard, slice, [&] { return running_ == 0; });
  }
  ~WorkerGroup() {
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  int running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

// Compares the first two bytes only, so "en" and "en-US" both match. An empty list switches the
// hum check off: jobs then lists no word to listen to.
std::vector<std::string> CTCAligner::humSpellingsFor(std::string_view language) {
  if (language.substr(0, 2) != "en") return {};
  return {"hmm", "hm", "mm", "m"};
}

// Cuts the words greedily into runs that follow one another without gaps in the index, each with a
// padded time window. A single word longer than the window still gets a run of its own, with its
// window cut at longestWindow.
std::vector<CTCAligner::Segment> CTCAligner::segments(const std::vector<Word>& words, double totalDuration,
                                                      double longestWindow) {
  std::vector<Segment> result;
  if (words.empty()) return result;
  std::size_t first = 0;
  // Ends the run before word `end` (exclusive) and starts the next one there. A first word at 10.0
  // s gives a window from 9.6 s; near the recording's beginning the padding stops at 0.
  const auto close = [&](std::size_t end) {
    const double start = std::max(words[first].start - paddingSeconds, 0.0);
    const double stop = std::min({words[end - 1].end + paddingSeconds, totalDuration, start + longestWindow});
    result.push_back({first, end, start, stop});
    first = end;
  };
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const Word& next = words[i + 1];
    const double runStart = std::max(words[first].start - paddingSeconds, 0.0);
    // The last condition keeps a run's words inside the window a model
    // call may take; with windows of 25.8 s or more it never applies first.
    if (next.start > words[i].end + maxGapSeconds || next.end > words[first].start + maxRunSeconds ||
        next.end + paddingSeconds > runStart + longestWindow) {
      close(i + 1);
    }
  }
  // The loop closes a run only when a next word does not fit, so the last run is still open here.
  close(words.size());
  return result;
}

// Order matters: composing first gives each accented letter its single code point where one
// exists, and the replacements see text already in the contract's case, so their patterns must be
// written in that case. Later replacements also work on the output of earlier ones.
std::string CTCAligner::normalized(std::string_view text, const Contract& contract) {
  const std::string composed = platform::unicode::normalizeNfc(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(composed.data(),
                                                                             static_cast<int32_t>(composed.size())));
  if (contract.letterCase == Contract::LetterCase::upper) {
    // The root locale keeps the result independent of the user's settings; Turkish rules, for
    // instance, map "i" to a dotted capital.
    unicode.toUpper(icu::Locale::getRoot());
  } else {
    unicode.toLower(icu::Locale::getRoot());
  }
  std::string result;
  unicode.toUTF8String(result);
  for (const auto& replacement : contract.replacements) replaceAll(result, replacement.from, replacement.to);
  return result;
}

std::vector<std::int64_t> CTCAligner::tokens(std::string_view normalizedWord, const Contract& contract) {
  std::vector<std::int64_t> ids;
  std::size_t position = 0;
  while (position < normalizedWord.size()) {
    // Moves position past the character, which is what ends the loop. Lookup goes by single code
    // points, so a vocabulary entry of several characters is never matched here.
    const char32_t scalar = platform::unicode::decodeNext(normalizedWord, position);
    if (scalar == U'|') continue;
    std::string piece;
    platform::unicode::appendUtf8(piece, scalar);
    const auto found = contract.vocabulary.find(piece);
    // Characters the vocabulary lacks are dropped without a trace: "a1b" without an entry for "1"
    // gives the ids of "a" and "b". A word may therefore end up with no ids at all.
    if (found != contract.vocabulary.end()) ids.push_back(found->second);
  }
  return ids;
}

std::vector<CTCAligner::Job> CTCAligner::jobs(const std::vector<Word>& words, std::int64_t sampleCount) const {
  std::vector<Job> result;
  const double total = static_cast<double>(sampleCount) / static_cast<double>(sampleRate);
  const double longest = static_cast<double>(contract.maxSamples) / static_cast<double>(sampleRate);
  // Left empty when there are no hum spellings; the loop below tests for that before it indexes.
  const std::vector<bool> ending = humSpellings.empty() ? std::vector<bool>() : HeldSounds::endingSentences(words);
  for (const Segment& segment : segments(words, total, longest)) {
    Job job;
    job.start = segment.start;
    for (std::size_t w = segment.firstWord; w < segment.endWord; ++w) {
      const auto ids = tokens(normalized(words[w].text, contract), contract);
      // Such a word has no owner entry and so gets no frames; align may later place it between its
      // neighbours.
      if (ids.empty()) continue;
      if (!ending.empty() && !ending[w] && !words[w].isFillerWord) job.listened.push_back(static_cast<std::int64_t>(w));
      // Delimiters go between words, never before the first or after the last. Tokens and owners
      // must stay the same length, as alignJob reads them by one index: word 3 with two ids and
      // word 4 with one give the owners 3, 3, -1, 4.
      if (!job.tokens.empty() && contract.wordDelimiter) {
        job.tokens.push_back(*contract.wordDelimiter);
        job.owners.push_back(-1);
      }
      job.tokens.insert(job.tokens.end(), ids.begin(), ids.end());
      job.owners.insert(job.owners.end(), ids.size(), static_cast<std::int64_t>(w));
    }
    if (job.tokens.empty()) continue;
    // Sample indices are worked out in doubles and clamped before they
    // become integers: a word time that is not a number, or far past the
    // recording, must not reach an integer conversion. Such a run keeps its
    // times.
    const double count = static_cast<double>(sampleCount);
    double lo = std::trunc(segment.start * sampleRate);
    // Limited again in samples, so that rounding in the seconds cannot hand the model more than
    // maxSamples.
    double hi = std::min(lo + static_cast<double>(contract.maxSamples), std::trunc(segment.end * sampleRate));
    hi = std::max(hi, lo);
    if (std::isnan(lo) || std::isnan(hi)) continue;
    lo = std::clamp(lo, 0.0, count);
    hi = std::clamp(hi, 0.0, count);
    // A window shorter than the model accepts gives no job, and its words keep their recognised
    // times.
    if (hi - lo < static_cast<double>(contract.minSamples)) continue;
    job.sampleBegin = static_cast<std::int64_t>(lo);
    job.sampleEnd = static_cast<std::int64_t>(hi);
    result.push_back(std::move(job));
  }
  return result;
}

// Returns a copy of the words with new times where a path was found; the count and order stay as
// they were. Answers are matched to jobs by index, so runJobs must return one per job in the same
// order.
std::vector<Word> CTCAligner::align(const std::vector<Word>& words, std::span<const float> samples,
                                    const Progress& progress, std::stop_token stop) const {
  if (words.empty()) return words;
  const std::vector<Job> work = jobs(words, static_cast<std::int64_t>(samples.size()));
  const std::vector<Answer> answers = runJobs(work, samples, progress, stop);
  std::vector<Word> result = words;
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  // Remembers which job placed each word. Two words are known to lie on one path only when their
  // job numbers agree.
  std::vector<std::size_t> placedBy(words.size(), none);
  for (std::size_t j = 0; j < work.size(); ++j) {
    if (!answers[j]) continue;
    for (const std::int64_t index : answers[j]->hums) result[static_cast<std::size_t>(index)].isFillerWord = true;
    for (const auto& [index, range] : answers[j]->ranges) {
      Word& word = result[static_cast<std::size_t>(index)];
      word.start = wholeMilliseconds(work[j].start + contract.frameSeconds * static_cast<double>(range.first));
      // The range is inclusive, so the end is the start of the following frame. Frames 10 to 12 of
      // 0.02 s in a window from 9.6 s give 9.80 to 9.86 s.
      word.end = wholeMilliseconds(work[j].start + contract.frameSeconds * static_cast<double>(range.second + 1));
      placedBy[static_cast<std::size_t>(index)] = j;
    }
  }
  // Words without tokens (numerals the vocabulary lacks, say) between two
  // words the same path placed: their sound lies between those two, so they
  // share that span by their recognised lengths, where it holds the shortest
  // word's span each.
  for (std::size_t first = 1; first + 1 < words.size(); ++first) {
    // Looks for the first unplaced word right after a placed one; unplaced words at the very
    // beginning have no left neighbour and keep their times.
    if (placedBy[first] != none || placedBy[first - 1] == none) continue;
    std::size_t last = first;
    while (last + 1 < words.size() && placedBy[last + 1] == none) ++last;
    // The unplaced words reach the end of the list, so there is no right neighbour to bound them.
    if (last + 1 == words.size()) break;
    // Spelt out again only for a run that could be placed.
    const auto tokenless = [&] {
      const auto spells = [&](const Word& w) { return !tokens(normalized(w.text, contract), contract).empty(); };
      return std::none_of(words.begin() + static_cast<std::ptrdiff_t>(first),
                          words.begin() + static_cast<std::ptrdiff_t>(last + 1), spells);
    };
    // In whole milliseconds: each word keeps the shortest span, the rest
    // goes by recognised length.
    const auto from = std::llround(result[first - 1].end * 1000), to = std::llround(result[last + 1].start * 1000);
    const auto count = static_cast<std::int64_t>(last + 1 - first);
    // The size check also rules out a negative spare. Words that do not fit keep their recognised
    // times.
    if (placedBy[first - 1] == placedBy[last + 1] && to - from >= shortestWordMs * count && tokenless()) {
      // Recognised lengths in whole milliseconds, so that the shares are exact.
      const auto length = [&](std::size_t w) -> std::int64_t {
        const double l = (words[w].end - words[w].start) * 1000;
        // A length that is not finite or not positive counts as 0, and a long one is capped at a
        // minute, which keeps the sums and products below small.
        return std::isfinite(l) && l > 0 ? std::llround(std::min(l, 60000.0)) : 0;
      };
      std::int64_t total = 0;
      for (std::size_t w = first; w <= last; ++w) total += length(w);
      const std::int64_t spare = to - from - shortestWordMs * count;
      // Where the k-th of the words starts, given the lengths before it.
      const auto edge = [&](std::int64_t k, std::int64_t before) {
        return from + shortestWordMs * k + (total > 0 ? spare * before / total : spare * k / count);
      };
      std::int64_t before = 0;
      for (std::size_t w = first; w <= last; ++w) {
        const auto k = static_cast<std::int64_t>(w - first);
        const std::int64_t start = edge(k, before);
        before += length(w);
        // The next word's start is computed from the same two arguments, so neighbours meet
        // without gap or overlap.
        const std::int64_t end = w == last ? to : edge(k + 1, before);
        result[w].start = static_cast<double>(start) / 1000;
        result[w].end = static_cast<double>(end) / 1000;
      }
    }
    first = last;
  }
  return result;
}

std::vector<CTCAligner::Answer> CTCAligner::runJobs(const std::vector<Job>& jobs, std::span<const float> samples,
                                                    const Progress& progress, std::stop_token stop) const {
  const std::size_t count = jobs.size();
  // A job's time goes with the audio it aligns.
  std::vector<double> work;
  work.reserve(count);
  double total = 0;
  for (const Job& job : jobs)
    total += work.emplace_back(static_cast<double>(std::max<std::int64_t>(0, job.sampleEnd - job.sampleBegin)));
  // One allowed prediction or one job gains nothing from threads, so the jobs run in order on the
  // caller's thread.
  if (predictions < 2 || count < 2) {
    std::vector<Answer> answers;
    answers.reserve(count);
    double done = 0;
    for (std::size_t i = 0; i < count; ++i) {
      platform::throwIfCancelled(stop);
      // Added before the model call, so that the report after a failure counts this job as well.
      done += work[i];
      const auto report = [&] {
        if (!progress) return;
        // The last job reports exactly 1, free of rounding in the sum. Without any audio to weigh,
        // progress goes by the number of jobs.
        progress(i + 1 == count ? 1.0
                 : total > 0    ? done / total
                                : static_cast<double>(i + 1) / static_cast<double>(count));
      };
      try {
        answers.push_back(alignJob(jobs[i], samples));
      } catch (...) {
        report();
        throw;
      }
      report();
    }
    return answers;
  }

  ConcurrentRun<Answer> run(count, std::move(work));
  {
    WorkerGroup group;
    const std::size_t workers = std::min(count, static_cast<std::size_t>(predictions));
    const std::function<Answer(std::size_t)> job = [&](std::size_t i) { return alignJob(jobs[i], samples); };
    for (std::size_t w = 0; w < workers; ++w) {
      group.start([&] { run.work(job, progress); });
    }
    // The workers know nothing of the stop token. This thread wakes every 50 ms to pass a request
    // on, then keeps waiting, because the workers still use job, run and samples by reference.
    while (!group.waitFor(waitSlice)) {
      if (stop.stop_requested()) run.stop();
    }
  }
  // A cancelled run may hold only some answers; throwing here keeps them from being returned as a
  // finished result.
  platform::throwIfCancelled(stop);
  std::vector<Answer> answers;
  answers.reserve(count);
  // A job without a result becomes an empty answer, keeping the list in step with the jobs.
  for (auto& answer : run.results()) answers.push_back(answer ? std::move(*answer) : Answer{});
  return answers;
}

// An empty answer means that no path fits and the words keep their times; output of the wrong
// shape or with NaN is an error instead.
CTCAligner::Answer CTCAligner::alignJob(const Job& job, std::span<const float> samples) const {
  const LogProbabilities output =
      model(samples.subspan(static_cast<std::size_t>(job.sampleBegin),
                            static_cast<std::size_t>(job.sampleEnd - job.sampleBegin)));
  const auto vocabularySize = static_cast<std::int64_t>(contract.vocabulary.size());
  // Token ids are used as column numbers in the rows, so the model's width has to equal the
  // vocabulary's size.
  if (output.classes != vocabularySize || output.frames < 0 ||
      static_cast<std::int64_t>(output.values.size()) != output.frames * output.classes) {
    throw CTCAlignerError::unexpectedModelOutput(std::to_string(output.classes) +
                                                 " values per frame for a vocabulary of " +
                                                 std::to_string(vocabularySize));
  }
  // Comparisons with NaN are false, so the path search could otherwise pick an arbitrary path
  // without notice.
  if (std::any_of(output.values.begin(), output.values.end(), [](float v) { return std::isnan(v); })) {
    throw CTCAlignerError::unexpectedModelOutput("the log-probabilities are not numbers (NaN)");
  }
  // A CTC path spends at least one frame on each token, so more tokens than frames can be refused
  // without a search.
  if (static_cast<std::int64_t>(job.tokens.size()) > output.frames) return std::nullopt;
  const auto spans = CTCViterbi::align(output.values, output.frames, output.classes, job.tokens, contract.blank);
  if (!spans) return std::nullopt;
  Aligned aligned;
  FrameRanges& ranges = aligned.ranges;
  for (std::size_t k = 0; k < spans->size(); ++k) {
    const std::int64_t owner = job.owners[k];
    if (owner < 0) continue;
    const CTCViterbi::Span& span = (*spans)[k];
    // A word's range runs from its earliest token frame to its latest, blanks between included:
    // tokens on frames 10 to 11 and 14 give 10 to 14.
    auto [it, inserted] = ranges.try_emplace(owner, span.first, span.last);
    if (!inserted) {
      it->second.first = std::min(it->second.first, span.first);
      it->second.second = std::max(it->second.second, span.last);
    }
  }
  // A listened word is heard over its own frames and the quiet around it,
  // up to its neighbours' frames on the path.
  for (const std::int64_t word : job.listened) {
    const auto at = ranges.find(word);
    if (at == ranges.end()) continue;
    // Relies on the ranges being sorted by word index, so that prev and next are the spoken
    // neighbours. With neighbours ending at frame 20 and starting at 40, frames 21 to 39 are
    // heard; the outermost words reach to the window's edges.
    const std::int64_t first = at == ranges.begin() ? 0 : std::prev(at)->second.second + 1;
    const auto after = std::next(at);
    const std::int64_t last = after == ranges.end() ? output.frames - 1 : after->second.first - 1;
    std::vector<std::int64_t> own;
    for (std::size_t k = 0; k < job.owners.size(); ++k) {
      if (job.owners[k] == word) own.push_back(job.tokens[k]);
    }
    const auto advantage = humAdvantage(output, first, last, own);
    if (advantage && *advantage >= humMargin) aligned.hums.push_back(word);
  }
  return aligned;
}

// The log-likelihood of the best hum spelling minus that of the word's own letters over the
// inclusive frames first to last. Scores of -5 and -8 give 3, in favour of the hum. Nothing when
// the input is out of range or no hum is heard.
std::optional<double> CTCAligner::humAdvantage(const LogProbabilities& output, std::int64_t first, std::int64_t last,
                                               std::span<const std::int64_t> own) const {
  if (humSpellings.empty() || own.empty() || first < 0 || last < first || last >= output.frames ||
      output.classes < 1 || static_cast<std::int64_t>(output.values.size()) < output.frames * output.classes) {
    return std::nullopt;
  }
  std::vector<std::vector<std::int64_t>> hums;
  std::vector<std::int64_t> humLetters;
  for (const auto& spelling : humSpellings) {
    auto ids = tokens(normalized(spelling, contract), contract);
    if (ids.empty()) continue;
    // Only the final letter is kept, "m" for the English spellings, as the sign of a hum that the
    // frame check below looks for.
    humLetters.push_back(ids.back());
    hums.push_back(std::move(ids));
  }
  const std::span<const float> frames(output.values.data() + first * output.classes,
                                      static_cast<std::size_t>((last - first + 1) * output.classes));
  bool heard = false;
  // A cheap test before the costly scoring: at least one frame must have a hum letter as its
  // likeliest class. The position in the row is the class id.
  for (std::int64_t t = 0; t <= last - first && !heard; ++t) {
    const auto row = frames.subspan(static_cast<std::size_t>(t * output.classes), static_cast<std::size_t>(output.classes));
    const auto likeliest = std::max_element(row.begin(), row.end()) - row.begin();
    heard = std::find(humLetters.begin(), humLetters.end(), likeliest) != humLetters.end();
  }
  if (!heard) return std::nullopt;
  // With or without a delimiter either side: the frames may hold the
  // quiet between words.
  const auto score = [&](std::span<const std::int64_t> letters) {
    double best = -std::numeric_limits<double>::infinity();
    std::vector<std::int64_t> spelt;
    // The two bits of edges stand for a delimiter before and after the letters, so 0 to 3 covers
    // the four forms. Without a delimiter in the contract only the bare letters are scored.
    for (int edges = 0; edges < (contract.wordDelimiter ? 4 : 1); ++edges) {
      spelt.clear();
      if (edges & 1) spelt.push_back(*contract.wordDelimiter);
      spelt.insert(spelt.end(), letters.begin(), letters.end());
      if (edges & 2) spelt.push_back(*contract.wordDelimiter);
      const double value = CTCViterbi::logLikelihood(frames, output.classes, spelt, contract.blank);
      if (value == -std::numeric_limits<double>::infinity()) continue;
      // Adds two probabilities given as logarithms without leaving the log scale: -2 and -2 give
      // -2 + ln 2, about -1.31. The infinite cases are kept out because their difference would be
      // NaN.
      best = best == -std::numeric_limits<double>::infinity()
                 ? value
                 : std::max(best, value) + std::log1p(std::exp(std::min(best, value) - std::max(best, value)));
    }
    return best;
  };
  const double word = score(own);
  double hum = -std::numeric_limits<double>::infinity();
  for (const auto& spelling : hums) hum = std::max(hum, score(spelling));
  if (hum == -std::numeric_limits<double>::infinity()) return std::nullopt;
  // The frames can spell a hum but not the word at all, so the advantage is unlimited and passes
  // any finite margin.
  if (word == -std::numeric_limits<double>::infinity()) return std::numeric_limits<double>::infinity();
  return hum - word;
}

}  // namespace tirlow
