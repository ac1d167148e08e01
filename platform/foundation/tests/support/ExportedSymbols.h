// The dynamic symbols a shared library defines, read with nm, so tests of
// our C libraries can check that they export their entries and nothing else.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace platform::testing {

inline std::set<std::string> exportedSymbols(const std::string& library) {
  const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    names.insert(text.substr(0, text.find(' ')));
  }
  if (pipe != nullptr) {
    EXPECT_EQ(::pclose(pipe), 0);
  }
  return names;
}

}  // namespace platform::testing
