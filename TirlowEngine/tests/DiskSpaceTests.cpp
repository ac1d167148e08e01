#include <gtest/gtest.h>

#include <cerrno>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow {
namespace {

using Free = std::optional<std::int64_t>;

struct Probe {
  Free statistics;
  Free capacity;
  int capacityQueries = 0;
};

DiskSpace::Override install(Probe& probe) {
  return DiskSpace::Override({[&probe](const auto&) { return probe.statistics; },
                              [&probe](const auto&) {
                                ++probe.capacityQueries;
                                return probe.capacity;
                              }});
}

bool roomFor(std::int64_t bytes) {
  try {
    DiskSpace::checkRoom("/some/folder/file.wav", bytes);
    return true;
  } catch (const AudioError& error) {
    EXPECT_EQ(error.kind(), AudioError::Kind::diskFull);
    return false;
  }
}

TEST(DiskSpace, RealQueries) {
  auto folder = platform::PrivateTempFolder::create("space-");
  const auto free = DiskSpace::availableBytes(folder.path() / "not-yet.wav");
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  EXPECT_TRUE(DiskSpace::availableCapacity(folder.path()));
  // A folder that does not exist has no answer, and the room check passes.
  EXPECT_FALSE(DiskSpace::availableBytes(folder.path() / "missing" / "a.wav"));
  EXPECT_NO_THROW(DiskSpace::checkRoom(folder.path() / "missing" / "a.wav", std::int64_t(1) << 60));
}

TEST(DiskSpace, RoomCheck) {
  Probe probe;
  auto override = install(probe);
  probe.statistics = 1000 + DiskSpace::safetyMargin;
  EXPECT_TRUE(roomFor(1000));
  EXPECT_EQ(probe.capacityQueries, 0);  // exactly enough needs no second query
  EXPECT_FALSE(roomFor(1001));           // no capacity answer
  probe.capacity = 1001 + DiskSpace::safetyMargin;
  EXPECT_TRUE(roomFor(1001));           // the important-use capacity is enough
  probe.capacity = 0;                   // no positive answer: the folder's statistics decide
  EXPECT_FALSE(roomFor(1001));
  probe.statistics = std::nullopt;
  EXPECT_TRUE(roomFor(std::int64_t(1) << 50));
}

TEST(DiskSpace, Classification) {
  EXPECT_TRUE(DiskSpace::isDiskFullStatus(ENOSPC));
  EXPECT_TRUE(DiskSpace::isDiskFullStatus(EDQUOT));
  EXPECT_TRUE(DiskSpace::isDiskFullStatus(-ENOSPC));
  EXPECT_FALSE(DiskSpace::isDiskFullStatus(EIO));
  EXPECT_FALSE(DiskSpace::isDiskFullStatus(-1));
  Probe probe;
  auto override = install(probe);
  probe.statistics = DiskSpace::lowSpaceThreshold - 1;
  EXPECT_TRUE(DiskSpace::isLowOnSpace("/x/y"));
  probe.statistics = DiskSpace::lowSpaceThreshold;
  EXPECT_FALSE(DiskSpace::isLowOnSpace("/x/y"));
  probe.statistics = std::nullopt;
  EXPECT_FALSE(DiskSpace::isLowOnSpace("/x/y"));
}

}  // namespace
}  // namespace tirlow
