// Language identification of a text over CLD2: constrain the answer to a set
// of language codes, give it text, ask for the most likely languages with
// their probabilities. A probability is the share of the text CLD2 gives the
// language, languages outside the constraints left out: German at 60 %
// beside Norwegian at 38 % and 2 % unplaced is 0.97 among German and Danish.
// When CLD2's likeliest language lies outside the constraints, the text is
// read again with each allowed language as CLD2's hint, and the reading in
// which the hinted language takes the most of the text answers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class LanguageRecognizer {
 public:
  struct Hypothesis {
    std::string language;  // ISO 639-1 code, "en"
    double probability = 0;
    bool operator==(const Hypothesis&) const = default;
  };

  virtual ~LanguageRecognizer() = default;

  // Only these codes are answered; empty allows every language.
  virtual void setLanguageConstraints(std::vector<std::string> languages);
  // Adds text to what has been processed so far. Invalid UTF-8 is read with
  // each bad byte as U+FFFD.
  virtual void processString(std::string_view text);
  // At most `maximum` hypotheses, the most likely first.
  virtual std::vector<Hypothesis> languageHypotheses(int maximum) const;
  virtual void reset();

 private:
  std::vector<std::string> constraints_;
  std::string text_;
};

}  // namespace platform
