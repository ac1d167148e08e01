/*
 * Checks how system errors become typed errors with codes and sentences for the user, and how any
 * exception is reduced to a reason fit for the log. The two texts have opposite rules: the
 * description names the file, while the reason must give away neither path nor message. The
 * cutting of long values for messages is tested at the end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

#include <nlohmann/json.hpp>

#include "platform/foundation/Errors/ErrorReason.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Net/UrlError.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

using platform::ErrorDomain;
using platform::FileOperation;
using platform::PlatformError;
namespace fileError = platform::fileError;

TEST(PlatformError, ErrnoMapsToFileCodesByOperation) {
  struct Case {
    int error;
    FileOperation operation;
    int code;
  };
  // The operation decides the code as much as errno does: ENOENT is 260 when reading and 4 when
  // writing. EIO has no code of its own and falls to the unknown code of its operation.
  const Case cases[] = {
      {ENOENT, FileOperation::read, fileError::readNoSuchFile},
      {ENOTDIR, FileOperation::read, fileError::readNoSuchFile},
      {EACCES, FileOperation::read, fileError::readNoPermission},
      {EPERM, FileOperation::read, fileError::readNoPermission},
      {EIO, FileOperation::read, fileError::readUnknown},
      {ENOENT, FileOperation::write, fileError::noSuchFile},
      {EACCES, FileOperation::write, fileError::writeNoPermission},
      {EPERM, FileOperation::write, fileError::writeNoPermission},
      {EEXIST, FileOperation::write, fileError::writeFileExists},
      {ENOSPC, FileOperation::write, fileError::writeOutOfSpace},
      {EDQUOT, FileOperation::write, fileError::writeOutOfSpace},
      {EROFS, FileOperation::write, fileError::writeVolumeReadOnly},
      {EIO, FileOperation::write, fileError::writeUnknown},
  };
  for (const auto& c : cases) {
    const auto error = PlatformError::fromErrno(c.error, c.operation, "/tmp/x/a.wav");
    EXPECT_TRUE(error.is(ErrorDomain::file, c.code)) << c.error << " gave " << error.code();
    // The errno is kept as an underlying error of the POSIX domain. This check has to stop the
    // test, since the next line dereferences the pointer.
    ASSERT_NE(error.underlying(), nullptr);
    EXPECT_TRUE(error.underlying()->is(ErrorDomain::posix, c.error));
    EXPECT_EQ(error.path(), "/tmp/x/a.wav");
  }
}

TEST(PlatformError, TheOtherPlatformsCodesKeepTheirValues) {
  // Written as plain numbers so that renumbering a constant fails here; the table above compares
  // by name and would not notice.
  EXPECT_EQ(fileError::noSuchFile, 4);
  EXPECT_EQ(fileError::readNoPermission, 257);
  EXPECT_EQ(fileError::readCorruptFile, 259);
  EXPECT_EQ(fileError::readNoSuchFile, 260);
  EXPECT_EQ(fileError::writeNoPermission, 513);
  EXPECT_EQ(fileError::writeFileExists, 516);
}

TEST(PlatformError, DescriptionsNameTheFileAndIgnoreTheLocale) {
  const auto missing = PlatformError::fromErrno(ENOENT, FileOperation::read, "/some/where/take 1.wav");
  // Only the last component of the path is named. The quotes and apostrophe are typographic, so
  // plain ASCII ones would fail the comparison.
  EXPECT_EQ(missing.localizedDescription(), "The file “take 1.wav” couldn’t be opened because there is no such file.");
  EXPECT_EQ(missing.domainName(), "FileErrorDomain");
  EXPECT_EQ(missing.underlying()->domainName(), "POSIXErrorDomain");
  EXPECT_EQ(missing.underlying()->localizedDescription(), "No such file or directory");
  EXPECT_STREQ(missing.what(), missing.localizedDescription().c_str());
  // Without a path the sentence leaves the name out instead of quoting an empty one.
  EXPECT_EQ(PlatformError(ErrorDomain::file, fileError::readCorruptFile).localizedDescription(),
            "The file couldn’t be opened because it isn’t in the correct format.");
}

// Reasons for the log in the clear: the kind and code of an error and the
// system's words for it, never the path or text it carries.
TEST(ErrorReason, KindsAndCodesWithoutPaths) {
  const std::filesystem::path secret = "/home/ann/Secret talk.wav";
  // The parameter is auto so that the exception keeps its concrete type; a base-class parameter
  // would slice it, and the reason depends on the type.
  const auto reason = [](auto error) { return platform::errorReason(std::make_exception_ptr(error)); };
  // Both levels appear, the file code first and then the errno beneath it, and the system's words
  // follow the errno.
  EXPECT_EQ(reason(platform::PlatformError::fromErrno(ENOSPC, platform::FileOperation::write, secret)),
            "FileErrorDomain 640, POSIXErrorDomain 28: No space left on device");
  EXPECT_EQ(reason(platform::PlatformError::posix(EACCES, secret)), "POSIXErrorDomain 13: Permission denied");
  EXPECT_EQ(reason(std::filesystem::filesystem_error("cannot open", secret, std::make_error_code(std::errc::no_such_file_or_directory))),
            "generic 2: No such file or directory");
  // This type has no code, and its message may hold a path as it does here, so the type name is
  // all that is given.
  EXPECT_EQ(reason(std::runtime_error("cannot read " + secret.string())), "std::runtime_error");
  EXPECT_EQ(reason(std::bad_alloc()), "out of memory");
  try {
    // The bare word makes the parser throw. The library's own message can quote the input, so only
    // its error id is passed on.
    const auto parsed = nlohmann::json::parse("{\"Ann\": secret");
    ADD_FAILURE() << "malformed JSON parsed as " << parsed.dump();
  } catch (...) {
    EXPECT_EQ(platform::errorReason(std::current_exception()), "JSON error 101");
  }
  const auto url = reason(platform::net::UrlError(platform::net::urlError::cancelled, "https://ann.example/secret", "x"));
  EXPECT_TRUE(url.starts_with("UrlError ")) << url;
  EXPECT_EQ(url.find("ann.example"), std::string::npos) << url;
  // C++ can throw any copyable type, such as an int, and a null pointer holds no exception; both
  // end in the same fallback words.
  EXPECT_EQ(reason(42), "unknown error");
  EXPECT_EQ(platform::errorReason(nullptr), "unknown error");
}

// The limit is 120 characters: 120 pass whole, while 121 keep the first 120 and gain the note. The
// length given is that of the full text, so 1 << 20 is reported as 1048576.
TEST(ExceptionText, LongValuesAreCutForAMessageWithTheirLength) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"F32", "F32"},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'b'), std::string(120, 'b') + "... (121 characters)"},
      {std::string(1 << 20, 'c'), std::string(120, 'c') + "... (1048576 characters)"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::cutForMessage(c.text), c.shown) << c.text.size();
}
