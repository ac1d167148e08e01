// One table of damaged safetensors checkpoints (damaged-checkpoints.json)
// through both readers a converter may stand on: the C++ SafetensorsFile and
// the Python converters' checkpoint_reader.py, on the same files. Each must
// refuse the file with the same kind of fault and a line naming the file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/wait.h>

#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Tensors/SafetensorsFile.h"

namespace fs = std::filesystem;
using platform::ml::SafetensorsError;
using platform::ml::SafetensorsFile;

namespace {

// The table's names of the kinds, which the Python reader prints.
const std::map<std::string, SafetensorsError::Kind> kinds = {
    {"truncated", SafetensorsError::Kind::truncated},   {"headerLength", SafetensorsError::Kind::headerLength},
    {"notJson", SafetensorsError::Kind::notJson},       {"notObject", SafetensorsError::Kind::notObject},
    {"entry", SafetensorsError::Kind::entry},           {"dtype", SafetensorsError::Kind::dtype},
    {"shape", SafetensorsError::Kind::shape},           {"offsets", SafetensorsError::Kind::offsets},
    {"outsideData", SafetensorsError::Kind::outsideData}, {"sizeMismatch", SafetensorsError::Kind::sizeMismatch},
    {"overlap", SafetensorsError::Kind::overlap},
};

// A case's file: "bytes" zero bytes, or the header's length ("declared"
// when given), the header and "data" zero bytes, less "cut" bytes at the end.
std::string fileOf(const nlohmann::json& c) {
  if (c.contains("bytes")) return std::string(c.at("bytes").get<std::size_t>(), '\0');
  const std::string header = c.at("header");
  const std::uint64_t declared = c.value("declared", static_cast<std::uint64_t>(header.size()));
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((declared >> (8 * i)) & 0xff));
  bytes += header + std::string(c.value("data", std::size_t{0}), '\0');
  bytes.resize(bytes.size() - c.value("cut", std::size_t{0}));
  return bytes;
}

struct PythonRun {
  int status = -1;
  std::string out;
};

PythonRun readWithPython(const fs::path& file) {
  const fs::path reader = fs::path(TIRLOW_ASR_CONVERTER).parent_path() / "checkpoint_reader.py";
  const std::string command = "/usr/bin/python3 -B '" + reader.string() + "' '" + file.string() + "' 2>&1";
  PythonRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(DamagedCheckpoints, BothReadersRefuseEachWithTheSameKindNamingTheFile) {
  std::ifstream in(DEZEREZIZI_DAMAGED_CHECKPOINTS);
  const auto table = nlohmann::json::parse(in);
  ASSERT_FALSE(table.empty());
  const auto folder = platform::PrivateTempFolder::create("damaged-checkpoints-");
  int index = 0;
  for (const auto& c : table) {
    const std::string what = c.at("what");
    SCOPED_TRACE(what);
    const fs::path file = folder.path() / std::to_string(index++) / "model.safetensors";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << fileOf(c);
    const PythonRun python = readWithPython(file);

    if (c.at("kind").is_null()) {
      EXPECT_NO_THROW((void)SafetensorsFile::open(file));
      EXPECT_EQ(python.status, 0) << python.out;
      EXPECT_EQ(python.out.rfind("ok ", 0), 0u) << python.out;
      continue;
    }
    const std::string kind = c.at("kind");
    ASSERT_TRUE(kinds.contains(kind)) << kind;
    try {
      (void)SafetensorsFile::open(file);
      ADD_FAILURE() << "the C++ reader accepted it";
    } catch (const SafetensorsError& e) {
      EXPECT_EQ(e.kind(), kinds.at(kind)) << e.what();
      EXPECT_EQ(e.file(), "model.safetensors");
      EXPECT_EQ(std::string(e.what()).rfind("model.safetensors: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.at("cpp").get<std::string>()), std::string::npos) << e.what();
    }
    // The kind, then the one line a converter would print.
    EXPECT_EQ(python.status, 1) << python.out;
    const auto newline = python.out.find('\n');
    ASSERT_NE(newline, std::string::npos) << python.out;
    EXPECT_EQ(python.out.substr(0, newline), kind) << python.out;
    const std::string line = python.out.substr(newline + 1);
    EXPECT_EQ(line.rfind("model.safetensors: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.at("python").get<std::string>()), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

}  // namespace
