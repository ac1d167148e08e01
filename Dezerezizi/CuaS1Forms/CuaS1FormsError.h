// The option-scoring model's failures, one description text per case.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class CuaS1FormsError : public std::exception {
 public:
  enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

  static CuaS1FormsError invalidOptionCount(long long count);
  static CuaS1FormsError emptyOption(long long index);
  static CuaS1FormsError invalidModel(std::string text);
  static CuaS1FormsError invalidOutput(std::string text);
  static CuaS1FormsError emptyContext();

  Kind kind() const noexcept { return kind_; }
  // The count or index of the first two cases; 0 otherwise.
  long long number() const noexcept { return number_; }
  // The text of invalidModel and invalidOutput; empty otherwise.
  const std::string& text() const noexcept { return text_; }

  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const CuaS1FormsError& other) const noexcept {
    return kind_ == other.kind_ && number_ == other.number_ && text_ == other.text_;
  }

 private:
  CuaS1FormsError(Kind kind, long long number, std::string text);

  Kind kind_;
  long long number_ = 0;
  std::string text_;
  std::string description_;
};

}  // namespace dezerezizi
