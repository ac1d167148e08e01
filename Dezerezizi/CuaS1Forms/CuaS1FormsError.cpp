/*
 * Builds the failures of the option-scoring model as exception values. The private constructor
 * writes the description once, so the noexcept what() only hands out a stored string, and equality
 * can leave it out because it follows from kind, number and text.
 */
#include "Dezerezizi/CuaS1Forms/CuaS1FormsError.h"

#include <utility>

namespace dezerezizi {

CuaS1FormsError::CuaS1FormsError(Kind kind, long long number, std::string text)
    : kind_(kind), number_(number), text_(std::move(text)) {
  switch (kind_) {
    case Kind::invalidOptionCount:
      // The limits are spelled out here, not taken from CuaS1FormsManager, so a change to
      // maxOptions needs this text changed too.
      description_ = "CUA-S1-FORMS requires 2\u201332 options; received " + std::to_string(number_) + ".";
      break;
    // The index counts from 0: an empty first option is reported as option 0.
    case Kind::emptyOption: description_ = "CUA-S1-FORMS option " + std::to_string(number_) + " is empty."; break;
    case Kind::invalidModel: description_ = "Invalid CUA-S1-FORMS model: " + text_; break;
    case Kind::invalidOutput: description_ = "Invalid CUA-S1-FORMS output: " + text_; break;
    case Kind::emptyContext: description_ = "CUA-S1-FORMS requires a nonempty context."; break;
  }
}

CuaS1FormsError CuaS1FormsError::invalidOptionCount(long long count) { return {Kind::invalidOptionCount, count, {}}; }
CuaS1FormsError CuaS1FormsError::emptyOption(long long index) { return {Kind::emptyOption, index, {}}; }
CuaS1FormsError CuaS1FormsError::invalidModel(std::string text) { return {Kind::invalidModel, 0, std::move(text)}; }
CuaS1FormsError CuaS1FormsError::invalidOutput(std::string text) { return {Kind::invalidOutput, 0, std::move(text)}; }
CuaS1FormsError CuaS1FormsError::emptyContext() { return {Kind::emptyContext, 0, {}}; }

}  // namespace dezerezizi
