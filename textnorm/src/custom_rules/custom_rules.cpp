#include "textnorm/src/custom_rules/custom_rules.h"

#include "textnorm/src/itn/text_ops.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace textnorm::custom_rules {

namespace {

struct CustomRule {
  std::string spoken;
  std::string written;
};

// The ordered list, with an index from spoken form to position so that a
// lookup does not scan. `usable` turns false when a change fails half-way.
struct rule_list {
  std::shared_mutex lock;
  std::vector<CustomRule> rules;
  std::unordered_map<std::string, std::size_t> index;
  bool usable = true;
};

rule_list& the_list() {
  static rule_list list;
  return list;
}

// Runs a change under the exclusive lock; a failure inside leaves the list
// marked unusable rather than half-changed and unknown.
template <typename Change>
auto change_list(Change&& change) {
  rule_list& list = the_list();
  std::unique_lock guard(list.lock);
  if (!list.usable) throw unusable_rules();
  try {
    return change(list);
  } catch (...) {
    list.usable = false;
    throw;
  }
}

void rebuild_index(rule_list& list) {
  list.index.clear();
  for (std::size_t i = 0; i < list.rules.size(); ++i) list.index.emplace(list.rules[i].spoken, i);
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
  std::string match = itn::to_lower(spoken);
  std::string value(written);
  change_list([&](rule_list& list) {
    const auto found = list.index.find(match);
    if (found != list.index.end()) {
      list.rules[found->second].written = std::move(value);
      return;
    }
    list.rules.push_back(CustomRule{match, std::move(value)});
    list.index.emplace(std::move(match), list.rules.size() - 1);
  });
}

bool remove_rule(std::string_view spoken) {
  const std::string match = itn::to_lower(spoken);
  return change_list([&](rule_list& list) {
    const auto found = list.index.find(match);
    if (found == list.index.end()) return false;
    list.rules.erase(list.rules.begin() + static_cast<std::ptrdiff_t>(found->second));
    rebuild_index(list);
    return true;
  });
}

void clear_rules() {
  change_list([](rule_list& list) {
    list.rules.clear();
    list.index.clear();
  });
}

std::size_t rule_count() {
  rule_list& list = the_list();
  std::shared_lock guard(list.lock);
  if (!list.usable) throw unusable_rules();
  return list.rules.size();
}

std::optional<std::string> lookup(std::string_view text) {
  const std::string lowered = itn::to_lower(text);
  const std::string_view match = itn::trim_white_space(lowered);
  rule_list& list = the_list();
  std::shared_lock guard(list.lock);
  if (!list.usable) throw unusable_rules();
  // Transparent lookup would need a custom hasher; the key copy is small.
  const auto found = list.index.find(std::string(match));
  if (found == list.index.end()) return std::nullopt;
  return list.rules[found->second].written;
}

}  // namespace textnorm::custom_rules
