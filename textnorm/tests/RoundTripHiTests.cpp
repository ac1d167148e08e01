#include "textnorm/src/lib/textnorm.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
namespace textnorm {
namespace {
TEST(RoundTripHi, Probe) {
  const char* env = std::getenv("PROBE");
  if (!env) return;
  char* said = textnorm_fst_normalize(env, "hi");
  char* back = textnorm_inverse_normalize_sentence_lang(said, "hi");
  std::printf("[%s] -> [%s] -> [%s]\n", env, said, back);
  textnorm_free_string(said);
  textnorm_free_string(back);
}
}  // namespace
}  // namespace textnorm
