#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

#include "platform/foundation/Errors/PlatformError.h"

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
    ASSERT_NE(error.underlying(), nullptr);
    EXPECT_TRUE(error.underlying()->is(ErrorDomain::posix, c.error));
    EXPECT_EQ(error.path(), "/tmp/x/a.wav");
  }
}

TEST(PlatformError, TheOtherPlatformsCodesKeepTheirValues) {
  EXPECT_EQ(fileError::noSuchFile, 4);
  EXPECT_EQ(fileError::readNoPermission, 257);
  EXPECT_EQ(fileError::readCorruptFile, 259);
  EXPECT_EQ(fileError::readNoSuchFile, 260);
  EXPECT_EQ(fileError::writeNoPermission, 513);
  EXPECT_EQ(fileError::writeFileExists, 516);
}

TEST(PlatformError, DescriptionsNameTheFileAndIgnoreTheLocale) {
  const auto missing = PlatformError::fromErrno(ENOENT, FileOperation::read, "/some/where/take 1.wav");
  EXPECT_EQ(missing.localizedDescription(), "The file “take 1.wav” couldn’t be opened because there is no such file.");
  EXPECT_EQ(missing.domainName(), "FileErrorDomain");
  EXPECT_EQ(missing.underlying()->domainName(), "POSIXErrorDomain");
  EXPECT_EQ(missing.underlying()->localizedDescription(), "No such file or directory");
  EXPECT_STREQ(missing.what(), missing.localizedDescription().c_str());
  EXPECT_EQ(PlatformError(ErrorDomain::file, fileError::readCorruptFile).localizedDescription(),
            "The file couldn’t be opened because it isn’t in the correct format.");
}
