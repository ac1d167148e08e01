/*
 * Checks how files already on disk are judged: against a listing's size and content identifier, as
 * compiled model folders, and as leftovers of an unfinished download. Tests on the LocalValidation
 * fixture build small folders under a temporary directory, call ModelHub and compare the verdict,
 * the named missing part, or the thrown error and log lines. The plain TEST cases need no files on
 * disk; they hand exception objects to the file-not-found classifier and strings to the path
 * check. Several tests are tables, and a row's name or path labels its failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using ContentID = RemoteFile::ContentID;

// The LogCapture base supplies loggedMessages(). gtest constructs a new fixture object for each
// test, so temp_ is created afresh and no test meets files written by another.
class LocalValidation : public LogCapture {
 protected:
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-validation-");
  fs::path dir() const { return temp_.path(); }
};

TEST_F(LocalValidation, FileMatchesItsListingByTypeSizeAndDigest) {
  const std::string bytes = "abc";
  writeFile(dir() / "a.bin", bytes);
  fs::create_directories(dir() / "folder.bin");
  // The link leads to a file with the right size and digest, so the false verdict expected for it
  // shows that the link itself is refused instead of being followed.
  fs::create_symlink(dir() / "a.bin", dir() / "link.bin");
  const auto sha = sha256Hex(bytes);
  const auto blob = gitBlobSha1(bytes);
  // "blob 3\0abc" hashes to this known value.
  EXPECT_EQ(blob, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f");
  std::string upper = sha;
  // std::toupper is defined only for EOF and values that fit an unsigned char, hence the inner
  // cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length stays right and only the alphabet is wrong: 'g' is the first letter past the
  // hexadecimal digits.
  std::string wrongDigit = sha;
  wrongDigit[0] = 'g';

  struct Case {
    const char* name;
    // A size of -1 means the listing gave none. The digest then decides alone, which still accepts
    // a.bin and still refuses a folder.
    std::int64_t size;
    std::optional<ContentID> id;
    fs::path file;
    bool matches;
  };
  // Size and identifier must both agree. Size 4 fails for the three bytes of "abc" although the
  // digest is right, and a missing identifier is a mismatch even when the size is right. The
  // wrong-kind row puts a 64-digit SHA-256 where a git blob identifier has 40 digits.
  const Case cases[] = {
      {"sha-256", 3, ContentID::lfsSHA256(sha), dir() / "a.bin", true},
      {"upper-case identifier", 3, ContentID::lfsSHA256(upper), dir() / "a.bin", true},
      {"git blob", 3, ContentID::gitBlobSHA1(blob), dir() / "a.bin", true},
      {"size unknown", -1, ContentID::gitBlobSHA1(blob), dir() / "a.bin", true},
      {"wrong size", 4, ContentID::lfsSHA256(sha), dir() / "a.bin", false},
      {"no identifier", 3, std::nullopt, dir() / "a.bin", false},
      {"not hexadecimal", 3, ContentID::lfsSHA256(wrongDigit), dir() / "a.bin", false},
      {"identifier of the wrong kind", 3, ContentID::gitBlobSHA1(sha), dir() / "a.bin", false},
      {"missing file", 3, ContentID::lfsSHA256(sha), dir() / "none.bin", false},
      {"folder", -1, ContentID::lfsSHA256(sha), dir() / "folder.bin", false},
      {"symbolic link", 3, ContentID::lfsSHA256(sha), dir() / "link.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelHub::localFileMatchesRemote(c.size, c.id, c.file), c.matches) << c.name;
}

// The function returns the name of the part at fault, or nullopt for a complete model. Bad program
// text is reported as model.mil even though that file exists, while empty or outside weights are
// reported by the reference exactly as the program spells it.
TEST_F(LocalValidation, ProgramTextMustEndInABraceAndNameNonEmptyWeights) {
  struct Case {
    const char* name;
    std::string program;
    std::string weights;
    std::optional<std::string> missing;
  };
  // White space after the last brace is ignored. The truncated text does contain an opening brace,
  // but it ends in "[blob", so it is the end of the text that counts.
  const Case cases[] = {
      {"complete", modelProgram(), "w", std::nullopt},
      {"trailing white space", modelProgram() + "\n  \r\n\t ", "w", std::nullopt},
      {"truncated", "program(1.0)\n{\n  func main() [blob", "w", "model.mil"},
      {"white space only", " \n ", "w", "model.mil"},
      {"empty weights", modelProgram(), "", "weights/main.onnx"},
      // Weights of another folder (written by the first case) are not this model's.
      {"reference leaving the folder", modelProgram("../complete.mlmodelc/weights/main.onnx"), "w",
       "../complete.mlmodelc/weights/main.onnx"},
      {"absolute reference", modelProgram((dir() / "complete.mlmodelc/weights/main.onnx").string()), "w",
       (dir() / "complete.mlmodelc/weights/main.onnx").string()},
  };
  // Row order matters: the first row leaves a complete model on disk, so the two outside
  // references point at a real, non-empty file and fail because of where it lies. Row names become
  // folder names and must therefore differ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = dir() / (std::string(c.name) + ".mlmodelc");
    writeFile(model / "coremldata.bin", "{}");
    writeFile(model / "model.mil", c.program);
    writeFile(model / "weights" / "main.onnx", c.weights);
    EXPECT_EQ(ModelHub::missingCompiledModelPart(model), c.missing);
  }
}

// Pipe.mlmodelc has no program of its own; its child folders are checked as models instead. A
// fault in a child is reported with the child's folder in front, as in "a-first/model.mil".
TEST_F(LocalValidation, PipelinesAreCheckedChildByChildInNameOrder) {
  const auto pipeline = dir() / "Pipe.mlmodelc";
  writeFile(pipeline / "coremldata.bin", "{}");
  writeCompiledModel(pipeline / "b-second");
  writeCompiledModel(pipeline / "a-first");
  // Replaces a good program with one ending in an opening brace, which does not count as complete.
  // Restoring the text below clears the verdict, so no result is remembered between calls.
  writeFile(pipeline / "a-first" / "model.mil", "program {");
  EXPECT_EQ(ModelHub::missingCompiledModelPart(pipeline), "a-first/model.mil");
  writeFile(pipeline / "a-first" / "model.mil", modelProgram());
  EXPECT_EQ(ModelHub::missingCompiledModelPart(pipeline), std::nullopt);

  // An analytics folder holds a coremldata.bin as a child model does, yet it is not taken for one.
  // The model's own model.mil is then what is missing.
  const auto onlyAnalytics = dir() / "Analytics.mlmodelc";
  writeFile(onlyAnalytics / "analytics" / "coremldata.bin", "{}");
  EXPECT_EQ(ModelHub::missingCompiledModelPart(onlyAnalytics), "model.mil");

  // The older network format is accepted without a coremldata.bin or a model.mil.
  const auto espresso = dir() / "Espresso.mlmodelc";
  writeFile(espresso / "model.espresso.net", "net");
  EXPECT_EQ(ModelHub::missingCompiledModelPart(espresso), std::nullopt);
}

TEST_F(LocalValidation, CompiledModelErrorsNameTheModel) {
  struct Case {
    const char* name;
    long code;
    std::string description;
  };
  writeFile(dir() / "File.mlmodelc", "not a folder");
  fs::create_directories(dir() / "Empty.mlmodelc");
  writeFile(dir() / "Partial.mlmodelc" / "coremldata.bin", "{}");
  // The file exists, but a lone opening brace is an unfinished program, so the part counts as
  // missing.
  writeFile(dir() / "Partial.mlmodelc" / "model.mil", "{");
  const Case cases[] = {
      {"Missing.mlmodelc", cocoaErrorCode::fileNoSuchFile, "Model file not found: Missing.mlmodelc"},
      {"File.mlmodelc", cocoaErrorCode::fileReadCorruptFile, "Model path is not a directory: File.mlmodelc"},
      {"Empty.mlmodelc", cocoaErrorCode::fileReadCorruptFile, "Missing coremldata.bin in model: Empty.mlmodelc"},
      {"Partial.mlmodelc", cocoaErrorCode::fileReadCorruptFile, "Missing model.mil in model: Partial.mlmodelc"},
  };
  for (const auto& c : cases) {
    try {
      // ADD_FAILURE is reached only if the call returns. An exception that is not a DomainError
      // leaves the loop and fails the test.
      ModelHub::validateCompiledModel(dir() / c.name, c.name);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const DomainError& e) {
      EXPECT_EQ(e.domain(), errorDomain::cocoa);
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_EQ(e.what(), c.description);
    }
  }
  // Just the two folders that lack a part leave a log line. A path that is absent or is a plain
  // file is reported through the exception alone.
  const auto messages = loggedMessages();
  EXPECT_EQ(messages, (std::vector<std::string>{"Missing coremldata.bin in Empty.mlmodelc",
                                                "Missing model.mil in Partial.mlmodelc"}));
}

TEST_F(LocalValidation, MissingOrIncompleteCoversPartialDownloadsInsideModels) {
  writeCompiledModel(dir() / "Good.mlmodelc");
  writeCompiledModel(dir() / "Unfinished.mlmodelc");
  // Every required part is in place; a single .partial file below the model folder is enough to
  // make the whole model count as incomplete.
  writeFile(dir() / "Unfinished.mlmodelc" / "weights" / "extra.bin.partial", "x");
  writeFile(dir() / "vocab.json", "{}");
  EXPECT_FALSE(ModelHub::isModelMissingOrIncomplete("Good.mlmodelc", dir()));
  EXPECT_TRUE(ModelHub::isModelMissingOrIncomplete("Unfinished.mlmodelc", dir()));
  EXPECT_TRUE(ModelHub::isModelMissingOrIncomplete("Absent.mlmodelc", dir()));
  // A plain file has no inner parts to check, so "{}" is enough for vocab.json.
  EXPECT_FALSE(ModelHub::isModelMissingOrIncomplete("vocab.json", dir()));
  EXPECT_TRUE(ModelHub::isModelMissingOrIncomplete("tokens.txt", dir()));
  EXPECT_TRUE(ModelHub::isRequiredFileMissing("tokens.txt", dir()));
}

TEST(FileNotFound, RecognisedThroughUnderlyingErrors) {
  const auto posix = std::make_exception_ptr(
      fs::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_TRUE(ModelHub::isFileNotFoundError(posix));
  EXPECT_TRUE(ModelHub::isFileNotFoundError(
      std::make_exception_ptr(DomainError(std::string(errorDomain::cocoa), cocoaErrorCode::fileReadNoSuchFile, "x"))));
  // The wrapper's own domain and code mean nothing to the classifier; the answer comes from the
  // underlying error passed as the last argument.
  EXPECT_TRUE(ModelHub::isFileNotFoundError(std::make_exception_ptr(DomainError("Wrapper", 1, "w", {}, posix))));
  EXPECT_FALSE(ModelHub::isFileNotFoundError(std::make_exception_ptr(
      fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied)))));
  // Same domain as the accepted error above but a different code, so the domain alone must not
  // decide.
  EXPECT_FALSE(ModelHub::isFileNotFoundError(
      std::make_exception_ptr(DomainError(std::string(errorDomain::cocoa), cocoaErrorCode::fileReadCorruptFile, "x"))));
}

TEST(PathSafety, OnlyPlainRelativePathsInsideTheFolder) {
  struct Case {
    std::string_view path;
    bool safe;
  };
  // The explicit length 3 keeps the NUL byte inside the view. Without it the view would stop at
  // "a", which is an acceptable path. Components of exactly "." or ".." are refused, as are empty
  // ones, whereas "..." and ".hidden" are ordinary names.
  const Case cases[] = {
      {"a.bin", true},        {"dir/Encoder.mlmodelc/weights/w.bin", true},
      {"", false},            {"/etc/passwd", false},
      {"../x", false},        {"a/../../x", false},
      {"a/./b", false},       {"a//b", false},
      {"a/", false},          {"a\\b", false},
      {std::string_view("a\0b", 3), false}, {"..", false},
      {"...", true},          {".hidden", true},
  };
  // Both functions are held to the same verdict: safeJoin returns a value exactly when
  // isSafeRelativePath accepts the path.
  for (const auto& c : cases) {
    EXPECT_EQ(ModelHub::isSafeRelativePath(c.path), c.safe) << c.path;
    EXPECT_EQ(ModelHub::safeJoin("/models/repo", c.path).has_value(), c.safe) << c.path;
  }
  // A trailing slash on the root must not produce a doubled separator.
  EXPECT_EQ(ModelHub::safeJoin("/models/repo/", "a/b"), fs::path("/models/repo/a/b"));
}

// ENOENT is recognised whether the error was built with an operation and path or from the bare
// code. EACCES is a failure on a file that may well exist, so it must not pass for absence.
TEST(FileNotFound, TheFoundationsFileErrorsToo) {
  const auto missing = platform::PlatformError::fromErrno(ENOENT, platform::FileOperation::read, "/x");
  EXPECT_TRUE(ModelHub::isFileNotFoundError(std::make_exception_ptr(missing)));
  EXPECT_TRUE(ModelHub::isFileNotFoundError(std::make_exception_ptr(platform::PlatformError::posix(ENOENT))));
  EXPECT_FALSE(ModelHub::isFileNotFoundError(
      std::make_exception_ptr(platform::PlatformError::fromErrno(EACCES, platform::FileOperation::write, "/x"))));
}
