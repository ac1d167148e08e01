#include <gtest/gtest.h>

#include <cerrno>

#include "TirlowCore/Project/ProjectError.h"
#include "TirlowCore/Project/ProjectErrorCause.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Json/JsonCoding.h"

using platform::ErrorDomain;
using platform::PlatformError;
using tirlow::ProjectError;
using tirlow::ProjectErrorCause;
using Kind = ProjectErrorCause::Kind;

TEST(ProjectError, EachCaseHasItsSentence) {
  EXPECT_EQ(ProjectError::missingSource("take 1.wav").errorDescription(),
            "The audio file “take 1.wav” can’t be found. It may have been moved to another disk or deleted.");
  EXPECT_EQ(ProjectError::sourceChanged("b.mp3").errorDescription(),
            "The audio file “b.mp3” is not the recording this project was made from: it has changed since.");
  EXPECT_EQ(ProjectError::newerVersion(2).errorDescription(),
            "This project was saved by a newer version of Tirlow (project format 2). Update Tirlow to open it.");
  EXPECT_EQ(ProjectError::damaged().errorDescription(), "The project file is damaged and can’t be read.");
  EXPECT_STREQ(ProjectError::damaged().what(), "The project file is damaged and can’t be read.");
}

TEST(ProjectError, EqualityTakesCaseAndPayload) {
  EXPECT_EQ(ProjectError::missingSource("a"), ProjectError::missingSource("a"));
  EXPECT_NE(ProjectError::missingSource("a"), ProjectError::sourceChanged("a"));
  EXPECT_NE(ProjectError::missingSource("a"), ProjectError::missingSource("b"));
  EXPECT_NE(ProjectError::newerVersion(2), ProjectError::newerVersion(3));
}

TEST(ProjectErrorCause, ClassifiesAlongTheChainAndDescribesTheOutermost) {
  struct Case {
    PlatformError error;
    Kind kind;
  };
  const auto wrapped = [](PlatformError inner) {
    // An unrelated outer error over a meaningful one.
    return PlatformError(ErrorDomain::posix, EIO, {}, std::make_shared<const PlatformError>(std::move(inner)));
  };
  const Case cases[] = {
      {PlatformError(ErrorDomain::file, 257), Kind::accessDenied},
      {PlatformError(ErrorDomain::file, 513), Kind::accessDenied},
      {PlatformError::posix(EACCES), Kind::accessDenied},
      {PlatformError::posix(EPERM), Kind::accessDenied},
      {PlatformError(ErrorDomain::file, 4), Kind::notFound},
      {PlatformError(ErrorDomain::file, 260), Kind::notFound},
      {PlatformError::posix(ENOENT), Kind::notFound},
      {PlatformError(ErrorDomain::file, 259), Kind::invalidContents},
      {PlatformError(ErrorDomain::file, 256), Kind::other},
      {wrapped(PlatformError(ErrorDomain::file, 4)), Kind::notFound},
      {wrapped(PlatformError::posix(EIO)), Kind::other},
      // errno mapped to a file code keeps the errno underneath.
      {PlatformError::fromErrno(EROFS, platform::FileOperation::write), Kind::other},
      {PlatformError::fromErrno(ENOENT, platform::FileOperation::read), Kind::notFound},
  };
  for (const auto& c : cases) {
    const auto cause = ProjectErrorCause::from(c.error);
    EXPECT_EQ(cause.kind, c.kind) << c.error.domainName() << " " << c.error.code();
    EXPECT_EQ(cause.description, std::string(c.error.domainName()) + " " + std::to_string(c.error.code()) + ": " +
                                     c.error.localizedDescription());
  }
  const auto outer = ProjectErrorCause::from(wrapped(PlatformError(ErrorDomain::file, 4)));
  EXPECT_EQ(outer.description.rfind("POSIXErrorDomain 5: ", 0), 0u);
}

TEST(ProjectErrorCause, DecodingAndOtherErrors) {
  try {
    platform::json::decodeText<double>("\"x\"");
    FAIL();
  } catch (const std::exception& error) {
    const auto cause = ProjectErrorCause::from(error);
    EXPECT_EQ(cause.kind, Kind::invalidContents);
    EXPECT_EQ(cause.description, error.what());
  }
  EXPECT_EQ(ProjectErrorCause::from(std::runtime_error("odd")), (ProjectErrorCause{Kind::other, "odd"}));
  const std::filesystem::filesystem_error fsError("x", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(ProjectErrorCause::from(fsError).kind, Kind::accessDenied);
  EXPECT_EQ(ProjectErrorCause::from(std::make_exception_ptr(ProjectError::damaged())).kind, Kind::other);
}
