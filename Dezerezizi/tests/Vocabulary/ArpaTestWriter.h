// Writes ARPA files of a chosen size from a seed: the header with its
// counts, a unigram section (some lines without a back-off), a bigram
// section grouped by previous word, a trigram section that a bigram reader
// must read past, and "\end\"; lines end in a line feed, or a carriage
// return and a line feed. The model a reader should build comes back with
// the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dezerezizi/Vocabulary/ARPALanguageModel.h"

namespace dezerezizi::testing {

struct ArpaFileOptions {
  std::uint32_t seed = 1;
  std::size_t targetBytes = 0;  // the file grows to about this size
  std::size_t unigrams = 1000;
  // Share of the bytes after the unigram section that the bigrams take;
  // trigram lines fill the rest.
  double bigramShare = 0.7;
  // When set, exactly this many bigrams and the trigrams fill the rest.
  std::size_t bigrams = 0;
  bool carriageReturns = false;
};

struct ArpaFile {
  ARPALanguageModel expected;
  std::vector<std::string> words;
  std::size_t bytes = 0;
  std::size_t bigramCount = 0;
  std::size_t trigramCount = 0;
};

class ArpaTestWriter {
 public:
  explicit ArpaTestWriter(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}

  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // A word of 3 to 10 letters; the index keeps words distinct.
  std::string word(std::size_t index) {
    std::string text;
    const std::size_t length = 3 + next() % 6;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + next() % 26);
    return text + std::to_string(index);
  }
  // A base-10 log probability in [-7.9999, -0.0001], written with four
  // decimals, and its natural-log value as a reader should make it.
  std::pair<std::string, float> score() {
    const std::uint32_t tenThousandths = 1 + next() % 79999;
    char text[16];
    std::snprintf(text, sizeof text, "-%u.%04u", tenThousandths / 10000, tenThousandths % 10000);
    const float value = -static_cast<float>(tenThousandths) / 10000.0f;
    return {text, value * ARPALanguageModel::ln10};
  }

 private:
  std::uint32_t state_;
};

inline ArpaFile writeArpaFile(const std::filesystem::path& path, const ArpaFileOptions& options) {
  ArpaTestWriter random(options.seed);
  ArpaFile file;
  const std::string end = options.carriageReturns ? "\r\n" : "\n";
  std::string unigramText, bigramText, trigramText;

  for (std::size_t i = 0; i < options.unigrams; ++i) file.words.push_back(random.word(i));
  for (std::size_t i = 0; i < options.unigrams; ++i) {
    const auto [p, lp] = random.score();
    ARPALanguageModel::Entry entry{lp, 0};
    unigramText += p + "\t" + file.words[i];
    if (i % 4 != 3) {  // every fourth unigram has no back-off
      const auto [b, lb] = random.score();
      unigramText += "\t" + b;
      entry.backoff = lb;
    }
    unigramText += end;
    file.expected.unigrams[file.words[i]] = entry;
  }

  const std::size_t header = 64;
  const std::size_t rest = options.targetBytes > unigramText.size() + header ? options.targetBytes - unigramText.size() - header : 0;
  const auto bigramBytes = static_cast<std::size_t>(static_cast<double>(rest) * options.bigramShare);
  const std::size_t n = file.words.size();
  // Grouped by previous word, each previous word with a run of followers.
  const auto more = [&] { return options.bigrams ? file.bigramCount < options.bigrams : bigramText.size() < bigramBytes; };
  for (std::size_t previous = 0; more(); previous = (previous + 1) % n) {
    const std::size_t followers = 1 + random.next() % 40;
    auto& inner = file.expected.bigrams[file.words[previous]];
    for (std::size_t k = 0; k < followers && more(); ++k) {
      const std::string& following = file.words[random.next() % n];
      const auto [p, lp] = random.score();
      const auto [b, lb] = random.score();
      bigramText += p + "\t" + file.words[previous] + " " + following + "\t" + b + end;
      inner[following] = {lp, lb};
      ++file.bigramCount;
    }
  }
  const std::size_t trigramBytes = rest > bigramText.size() ? rest - bigramText.size() : 0;
  while (trigramText.size() < trigramBytes) {
    const auto [p, lp] = random.score();
    trigramText += p + "\t" + file.words[random.next() % n] + " " + file.words[random.next() % n] + " " +
                   file.words[random.next() % n] + end;
    ++file.trigramCount;
  }

  std::ofstream out(path, std::ios::binary);
  out << "\\data\\" << end << "ngram 1=" << options.unigrams << end << "ngram 2=" << file.bigramCount << end;
  if (file.trigramCount) out << "ngram 3=" << file.trigramCount << end;
  out << end << "\\1-grams:" << end << unigramText << end << "\\2-grams:" << end << bigramText << end;
  if (file.trigramCount) out << "\\3-grams:" << end << trigramText << end;
  out << "\\end\\" << end;
  out.close();
  file.bytes = std::filesystem::file_size(path);
  return file;
}

}  // namespace dezerezizi::testing
