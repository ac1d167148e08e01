// Source access of EditSession: opening every source of the project,
// releasing what was opened exactly once, writing refreshed references back,
// and replacing a reference when the person locates a moved file.
#include <thread>

#include "TirlowCore/Session/EditSession.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Files/Bookmark.h"

namespace tirlow {

namespace {

EditSession::OpenAnswer openOne(const SourceRef& source) {
  auto verified = source.verify();
  if (auto* resolved = std::get_if<ResolvedSource>(&verified)) {
    return {EditSession::OpenedSource{resolved->url, std::nullopt}, resolved->refreshed};
  }
  const ProjectError error = std::get<ProjectError>(verified);
  if (error.kind() == ProjectError::Kind::sourceChanged) {
    // A file is there, just not this recording: open it all the same.
    try {
      const auto resolution = SourceRef::resolve(source.bookmark);
      platform::startAccessingSecurityScopedResource(resolution.url);
      return {EditSession::OpenedSource{resolution.url, error}, std::nullopt};
    } catch (const std::exception&) {
      return {EditSession::OpenedSource{std::nullopt, error}, std::nullopt};
    }
  }
  return {EditSession::OpenedSource{std::nullopt, error}, std::nullopt};
}

}  // namespace

EditSession::SourceAccess EditSession::SourceAccess::standard() {
  SourceAccess access;
  access.open = [](std::vector<SourceRef> sources, std::function<void(std::vector<OpenAnswer>)> reply) {
    // Bookmark resolution and hashing stay off the main thread.
    platform::detachedThreads::start([sources = std::move(sources), reply = std::move(reply)] {
      std::vector<OpenAnswer> answers;
      answers.reserve(sources.size());
      for (const auto& source : sources) answers.push_back(openOne(source));
      reply(std::move(answers));
    });
  };
  access.stop = [](const std::filesystem::path& url) { platform::stopAccessingSecurityScopedResource(url); };
  return access;
}

void EditSession::openSources(std::function<void(std::vector<OpenedSource>)> done) {
  ++openGeneration_;
  const std::int64_t generation = openGeneration_;
  std::vector<SourceRef> opened = project_.sources;
  std::weak_ptr<EditSession> weak = weak_from_this();
  platform::Executor& main = mainExecutor_;
  sourceAccess_.open(opened, [weak, generation, opened, done = std::move(done), &main](std::vector<OpenAnswer> answers) {
    main.post([weak, generation, opened, done, answers = std::move(answers)]() mutable {
      if (auto self = weak.lock()) {
        self->finishOpening(generation, opened, std::move(answers), done);
        return;
      }
      // The session is gone; hand the outcomes over all the same.
      std::vector<OpenedSource> outcomes;
      for (auto& answer : answers) outcomes.push_back(std::move(answer.source));
      if (done) done(std::move(outcomes));
    });
  });
}

void EditSession::finishOpening(std::int64_t generation, const std::vector<SourceRef>& opened,
                                std::vector<OpenAnswer> answers,
                                const std::function<void(std::vector<OpenedSource>)>& done) {
  std::vector<std::filesystem::path> urls;
  for (const auto& answer : answers) {
    if (answer.source.url) urls.push_back(*answer.source.url);
  }
  if (isClosed_ || openGeneration_ != generation) {
    // Overtaken by a later call or by closing: release at once.
    for (const auto& url : urls) sourceAccess_.stop(url);
  } else {
    stopAccess();
    accessed_ = std::move(urls);
    if (project_.sources == opened) {
      for (std::size_t i = 0; i < answers.size() && i < project_.sources.size(); ++i) {
        if (!answers[i].refreshed) continue;
        changeProjectNotifying([&](ProjectFile& project) { project.sources[i] = *answers[i].refreshed; });
      }
    }
  }
  std::vector<OpenedSource> outcomes;
  outcomes.reserve(answers.size());
  for (auto& answer : answers) outcomes.push_back(std::move(answer.source));
  if (done) done(std::move(outcomes));
}

void EditSession::stopAccess() {
  const auto urls = std::exchange(accessed_, {});
  for (const auto& url : urls) sourceAccess_.stop(url);
}

void EditSession::replaceSource(std::int64_t position, SourceRef source) {
  if (position < 0 || position >= static_cast<std::int64_t>(project_.sources.size())) return;
  changeProjectNotifying(
      [&](ProjectFile& project) { project.sources[static_cast<std::size_t>(position)] = std::move(source); });
}

}  // namespace tirlow
