// A session on a hand-drained main queue, with its undo manager and a
// counter of change notifications per property.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "TirlowCore/Session/EditSession.h"
#include "TirlowCore/tests/Fixtures.h"

namespace tirlow::fixtures {

class SessionTest : public ::testing::Test {
 protected:
  using Property = EditSession::Property;

  // Fixture analysis at sensitivity 0.5, pause limit 0.75: filler-1500,
  // pause-2200, pause-5500, filler-7600, pause-8600.
  std::shared_ptr<EditSession> open(ProjectFile project, EditSession::SourceAccess access = quietAccess()) {
    session = EditSession::make(std::move(project), undo, main, std::move(access));
    subscription = session->observe({Property::project, Property::suggestions, Property::currentID, Property::plan,
                                     Property::timeSaved, Property::unreviewedCount, Property::removedCount,
                                     Property::turns},
                                    [this](Property property) { ++changes[property]; });
    return session;
  }

  std::shared_ptr<EditSession> openSpeech() {
    ProjectFile project = projectWith(speechAnalysis());
    return open(std::move(project));
  }

  // Sources that open nowhere; tests of source access bring their own.
  static EditSession::SourceAccess quietAccess() {
    EditSession::SourceAccess access;
    access.open = [](std::vector<SourceRef> sources, auto reply) {
      reply(std::vector<EditSession::OpenAnswer>(sources.size()));
    };
    access.stop = [](const std::filesystem::path&) {};
    return access;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> list;
    for (const auto& suggestion : session->suggestions()) list.push_back(suggestion.id);
    return list;
  }

  // Drains the main queue until `ready` holds (work may arrive from threads).
  template <class F>
  void runUntil(F ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
      if (main.runPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
    }
  }

  void resetCounts() { changes.clear(); }

  platform::ManualExecutor main;
  std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
  std::shared_ptr<EditSession> session;
  platform::ObservationRegistrar::Subscription subscription;
  std::map<Property, int> changes;
};

}  // namespace tirlow::fixtures
