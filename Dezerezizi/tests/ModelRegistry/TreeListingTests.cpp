/*
 * Tests ModelHub::listTree, which walks a hub's JSON tree pages and returns one flat list of
 * RemoteFile. The first fixture answers through a page fetcher without a network, from a map of
 * canned pages or from a lambda that makes up endless, deep or very large listings. The second
 * runs a real session against the local hub to check paging, headers and offline mode. Both set
 * the registry's base address first, because listTree forms its addresses from it.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/TreeListing.h"
#include "Dezerezizi/tests/HubTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/support/LocalModelHub.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using ContentID = RemoteFile::ContentID;

namespace {
constexpr const char* base = "https://hub.test/hf";
// Must equal the address listTree forms for the base above, character for character, as the fake
// hub looks pages up by their full text.
constexpr const char* root = "https://hub.test/hf/api/models/Zoviva/r/tree/main";

// Pages by address; every fetch is recorded.
struct FakeHub {
  struct Page {
    int status = 200;
    std::string body;
    // Without a value no Link header is sent, and the listing of that folder ends with this page.
    std::optional<std::string> link;
  };
  std::map<std::string, Page> pages;
  std::vector<std::string> fetched;

  // The returned function refers to this object, which must outlive it. The address is recorded
  // before the lookup, so requests for unknown pages count as well.
  ModelHub::PageFetcher fetcher() {
    return [this](const platform::net::Url& url) {
      fetched.push_back(url.absoluteString());
      const auto found = pages.find(url.absoluteString());
      ModelHub::TreePage page;
      // An address without a page gets a JSON object instead of an array, which makes the listing
      // fail and not look empty.
      if (found == pages.end()) {
        page.response.statusCode = 404;
        page.body = "{\"error\":\"not found\"}";
        return page;
      }
      page.response.statusCode = found->second.status;
      page.body = found->second.body;
      if (found->second.link) page.response.headers.set("Link", *found->second.link);
      return page;
    };
  }
};

auto all() {
  return [](std::string_view, bool) { return true; };
}

// Other exception types pass through to the test. If nothing is thrown, the failure is already
// recorded and the kind returned is just a filler.
DownloadError::Kind kindOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const DownloadError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no DownloadError";
  return DownloadError::Kind::unsafePath;
}
}  // namespace

class TreeListing : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    ModelRegistry::setBaseURLOverride(base);
  }
  CleanHubEnvironment clean_;
  FakeHub hub_;
};

TEST_F(TreeListing, EntriesBecomeRemoteFilesInOrderWithFoldersInPlace) {
  // Nine entries of which six yield files: the symlink, the entry without a type and the file
  // without a path are dropped without an error, and the folder is replaced by its contents.
  hub_.pages[root].body = R"([
    {"type":"file","path":"a.json","size":12,"oid":"1111111111111111111111111111111111111111"},
    {"type":"directory","path":"Enc.mlmodelc","oid":"x","size":0},
    {"type":"file","path":"big.bin","size":5,"oid":"top","lfs":{"oid":"abcd","size":5}},
    {"type":"file","path":"null-lfs.bin","size":5.0,"oid":"top","lfs":null},
    {"type":"file","path":"no-size.bin","oid":"2222"},
    {"type":"file","path":"odd-size.bin","size":"12"},
    {"type":"symlink","path":"link"},
    {"path":"untyped"},
    {"type":"file"}
  ])";
  hub_.pages[std::string(root) + "/Enc.mlmodelc"].body =
      R"([{"type":"file","path":"Enc.mlmodelc/model.mil","size":3,"oid":"3333"}])";
  const auto files = ModelHub::listTree("Zoviva/r", "main", "", all(), hub_.fetcher());
  // The folder's file stands where the folder stood, between a.json and big.bin. An LFS hash wins
  // over the plain one. A size of 5.0 is read as 5, while a missing size or one given as text
  // becomes -1.
  const std::vector<RemoteFile> expected{
      {"a.json", 12, ContentID::gitBlobSHA1("1111111111111111111111111111111111111111")},
      {"Enc.mlmodelc/model.mil", 3, ContentID::gitBlobSHA1("3333")},
      {"big.bin", 5, ContentID::lfsSHA256("abcd")},
      {"null-lfs.bin", 5, std::nullopt},
      {"no-size.bin", -1, ContentID::gitBlobSHA1("2222")},
      {"odd-size.bin", -1, std::nullopt},
  };
  EXPECT_EQ(files, expected);
  EXPECT_EQ(hub_.fetched, (std::vector<std::string>{root, std::string(root) + "/Enc.mlmodelc"}));
}

TEST_F(TreeListing, PredicateDecidesWhichFoldersAreEnteredAndWhichFilesKept) {
  hub_.pages[root].body = R"([{"type":"directory","path":"skip"},{"type":"file","path":"x.bin","size":1},
                              {"type":"file","path":"y.bin","size":1}])";
  // The predicate is asked about folders too. Refusing "skip" means its page is never requested,
  // hence the single fetch.
  const auto files = ModelHub::listTree("Zoviva/r", "main", "", [](std::string_view path, bool directory) {
    return !directory && path == "y.bin";
  }, hub_.fetcher());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "y.bin");
  EXPECT_EQ(hub_.fetched.size(), 1u);
}

TEST_F(TreeListing, PagesFollowLinksAndARepeatedCursorStopsWithAWarning) {
  const std::string second = std::string(root) + "?cursor=2";
  hub_.pages[root] = {200, R"([{"type":"file","path":"1.bin","size":1}])", "<" + second + ">; rel=\"next\""};
  // The second page leads back to the first. This is not an error: the files gathered so far are
  // returned and a warning is logged.
  hub_.pages[second] = {200, R"([{"type":"file","path":"2.bin","size":1}])", "<" + std::string(root) + ">; rel=\"next\""};
  const auto files = ModelHub::listTree("Zoviva/r", "main", "", all(), hub_.fetcher());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].path, "2.bin");
  const auto entries = sink_->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "HFTreeLister");
  EXPECT_EQ(entries[0].message, "Pagination cursor for repo root repeats " + std::string(root) + "; stopping after 2 page(s).");
}

TEST_F(TreeListing, BadAnswersFailTheListing) {
  struct Case {
    const char* name;
    FakeHub::Page page;
    DownloadError::Kind kind;
  };
  // A JSON object and an HTML page both come with a 404 and are told apart by their body, while a
  // 503 is judged by its status. One bad path fails the whole listing and is not merely skipped. A
  // next page on another host is refused as well.
  const Case cases[] = {
      {"json object", {404, R"({"error":"Repository not found"})"}, DownloadError::Kind::invalidResponse},
      {"html page", {404, "<!DOCTYPE html><html>not found</html>"}, DownloadError::Kind::htmlErrorResponse},
      {"array of numbers", {200, "[1,2]"}, DownloadError::Kind::invalidResponse},
      {"rate limited", {503, "busy"}, DownloadError::Kind::rateLimited},
      {"climbing path", {200, R"([{"type":"file","path":"../../.bashrc","size":1}])"}, DownloadError::Kind::invalidResponse},
      {"absolute path", {200, R"([{"type":"file","path":"/etc/passwd","size":1}])"}, DownloadError::Kind::invalidResponse},
      {"backslash", {200, R"([{"type":"file","path":"a\\..\\b","size":1}])"}, DownloadError::Kind::invalidResponse},
      {"folder listing itself", {200, R"([{"type":"directory","path":"sub"}])"}, DownloadError::Kind::invalidResponse},
      {"next page elsewhere", {200, "[]", "<https://elsewhere.example/x>; rel=next"}, DownloadError::Kind::invalidResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.pages.clear();
    // Served below the root because the listing starts in "sub". That is what makes the directory
    // entry "sub" name the very folder being listed, which would otherwise be walked again and
    // again.
    hub_.pages[std::string(root) + "/sub"] = c.page;
    EXPECT_EQ(kindOf([&] { ModelHub::listTree("Zoviva/r", "main", "sub", all(), hub_.fetcher()); }), c.kind);
  }
  hub_.pages[root] = {503, "busy"};
  try {
    ModelHub::listTree("Zoviva/r", "main", "", all(), hub_.fetcher());
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.statusCode(), 503);
    EXPECT_EQ(e.message(), "Rate limited while listing files (HTTP 503)");
  }
  hub_.pages[root] = {200, "not json"};
  // A successful answer that is not JSON leaves listTree as the parser's own exception and not as
  // a DownloadError.
  EXPECT_THROW(ModelHub::listTree("Zoviva/r", "main", "", all(), hub_.fetcher()), nlohmann::json::parse_error);
  // An empty array is a valid answer and gives an empty list.
  hub_.pages[root] = {200, "[]"};
  EXPECT_TRUE(ModelHub::listTree("Zoviva/r", "main", "", all(), hub_.fetcher()).empty());
}

TEST_F(TreeListing, AnEndlessListingStopsAfterTenThousandPages) {
  int served = 0;
  const ModelHub::PageFetcher endless = [&](const platform::net::Url&) {
    ModelHub::TreePage page;
    page.response.statusCode = 200;
    page.body = "[]";
    // Each cursor is new, so the check for repeated addresses never applies and only the cap on
    // pages can end the walk.
    page.response.headers.set("Link", "<" + std::string(root) + "?cursor=" + std::to_string(++served) + ">; rel=next");
    return page;
  };
  EXPECT_EQ(kindOf([&] { ModelHub::listTree("Zoviva/r", "main", "", all(), endless); }),
            DownloadError::Kind::invalidResponse);
  // The cap is exact: page 10,000 is still fetched, but its link to another page turns the listing
  // into an error and not into a shortened result.
  EXPECT_EQ(served, 10'000);
}

TEST_F(TreeListing, DeepFoldersAreWalkedWithoutRecursionUpToABound) {
  // Every folder holds one deeper folder, down to `levels` below the root,
  // and the deepest also a file.
  const auto nestedHub = [&](std::size_t levels, std::size_t& served) {
    return [&served, levels](const platform::net::Url& url) {
      const std::string address = url.absoluteString();
      const std::string below = address.size() > std::string(root).size() ? address.substr(std::string(root).size() + 1) : "";
      // Each name is one letter and names are joined by slashes: "d/d/d" has 5 characters, and (5
      // + 1) / 2 gives depth 3.
      const std::size_t depth = below.empty() ? 0 : (below.size() + 1) / 2;
      ++served;
      ModelHub::TreePage page;
      page.response.statusCode = 200;
      const std::string prefix = below.empty() ? "" : below + "/";
      page.body = depth < levels ? R"([{"type":"directory","path":")" + prefix + R"(d"}])"
                                 : R"([{"type":"file","path":")" + prefix + R"(end.bin","size":1}])";
      return page;
    };
  };
  std::size_t served = 0;
  // The root is depth 0, so a deepest folder at the maximum less one takes exactly the maximum
  // number of fetches and still passes.
  const auto files = ModelHub::listTree("Zoviva/r", "main", "", all(), nestedHub(ModelHub::maximumListingDepth - 1, served));
  ASSERT_EQ(files.size(), 1u);
  // Every level adds the two characters "d/", and "end.bin" adds 7.
  EXPECT_EQ(files[0].path.size(), 2 * (ModelHub::maximumListingDepth - 1) + 7);
  EXPECT_EQ(served, ModelHub::maximumListingDepth);
  // One level more, and a hub far deeper than any stack would survive.
  for (std::size_t levels : {ModelHub::maximumListingDepth, std::size_t(100'000)}) {
    // The counter has to start again for each depth, because the check below compares it with a
    // fixed number.
    served = 0;
    EXPECT_EQ(kindOf([&] { ModelHub::listTree("Zoviva/r", "main", "", all(), nestedHub(levels, served)); }),
              DownloadError::Kind::invalidResponse)
        << levels;
    // The folder beyond the bound is never requested, so both depths fail after the same number of
    // fetches.
    EXPECT_EQ(served, ModelHub::maximumListingDepth) << levels;
  }
}

TEST_F(TreeListing, EntriesOverAllPagesAreBounded) {
  // The entries are empty objects that yield no files, so the bound has to count what the hub
  // sends and not what the listing keeps.
  constexpr std::size_t perPage = 10'000;
  std::string body = "[";
  for (std::size_t i = 0; i < perPage; ++i) body += i ? ",{}" : "{}";
  body += "]";
  for (const bool endsAtTheBound : {true, false}) {
    SCOPED_TRACE(endsAtTheBound);
    // The first pass sends as many full pages as fit within the bound, the second one page more.
    const std::size_t pages = ModelHub::maximumListingEntries / perPage + (endsAtTheBound ? 0 : 1);
    std::size_t served = 0;
    const ModelHub::PageFetcher paged = [&](const platform::net::Url&) {
      ModelHub::TreePage page;
      page.response.statusCode = 200;
      page.body = body;
      // The last page carries no link. The first pass therefore ends normally, and in the second
      // the error comes from the entries of that last page.
      if (++served < pages) {
        page.response.headers.set("Link", "<" + std::string(root) + "?cursor=" + std::to_string(served) + ">; rel=next");
      }
      return page;
    };
    if (endsAtTheBound) {
      EXPECT_TRUE(ModelHub::listTree("Zoviva/r", "main", "", all(), paged).empty());
    } else {
      EXPECT_EQ(kindOf([&] { ModelHub::listTree("Zoviva/r", "main", "", all(), paged); }),
                DownloadError::Kind::invalidResponse);
    }
    EXPECT_EQ(served, pages);
  }
}

TEST_F(TreeListing, AnAddressThatCannotBeFormedFailsBeforeAnyRequest) {
  // Replaces the base address from the setup. The error is the registry's own, raised while the
  // address is formed, so the fetcher is never called.
  ModelRegistry::setBaseURLOverride("not a url");
  EXPECT_THROW(ModelHub::listTree("Zoviva/r", "main", "", all(), hub_.fetcher()), ModelRegistry::Error);
  EXPECT_TRUE(hub_.fetched.empty());
}

class TreeListingOverHttps : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    ModelRegistry::setBaseURLOverride(hub_.baseURL());
    session_ = std::make_unique<platform::net::HttpSession>(ModelHub::withHubRedirects(hub_.sessionConfiguration()));
    // The root shows four entries, three files and one folder; the fourth and fifth files are
    // reached only by entering that folder.
    for (const auto* path : {"a.json", "b.json", "c.json", "Enc.mlmodelc/model.mil", "Enc.mlmodelc/weights/w.bin"}) {
      hub_.addFile("Zoviva/r", "main", path, std::string("content of ") + path);
    }
  }
  CleanHubEnvironment clean_;
  LocalModelHub hub_;
  // Declared after the hub and so destroyed before it: the session is gone by the time the hub
  // goes away.
  std::unique_ptr<platform::net::HttpSession> session_;
};

TEST_F(TreeListingOverHttps, PagedListingWithTheTokenAndTheWantedSetForm) {
  // Four root entries at two per page take two requests, the second with cursor=2.
  hub_.setPageSize(2);
  ScopedEnv token("HF_TOKEN", "");
  const auto files = ModelHub::listTree("Zoviva/r", "main", "", all(), *session_);
  EXPECT_EQ(files.size(), 5u);
  const auto rootRequests = hub_.requestsFor(LocalModelHub::treePath("Zoviva/r", "main"));
  ASSERT_EQ(rootRequests.size(), 2u);
  EXPECT_EQ(rootRequests[1].query, "cursor=2");
  EXPECT_TRUE(rootRequests[0].headers.contains("Authorization"));
  EXPECT_EQ(rootRequests[0].headers.get("Authorization").value_or("").rfind("Bearer", 0), 0u);

  hub_.clearRequests();
  // The set is matched by exact path, for folders too. Enc.mlmodelc itself is not in it, so the
  // folder is not entered and the model.mil inside is not found, although the set names it.
  const auto wanted = ModelHub::listTree("Zoviva/r", "main", "", std::set<std::string>{"b.json", "Enc.mlmodelc/model.mil"},
                                         *session_);
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0].path, "b.json");
  EXPECT_EQ(wanted[0].size, static_cast<std::int64_t>(std::string("content of b.json").size()));
  // Every request went to the root listing, which shows that no folder was opened.
  for (const auto& request : hub_.requests()) EXPECT_EQ(request.path, LocalModelHub::treePath("Zoviva/r", "main"));
}

TEST_F(TreeListingOverHttps, NoTokenNoHeaderAndOfflineModeSendsNothing) {
  // Starts inside a folder, with no token set by this test, and expects a request without an
  // Authorization header.
  ModelHub::listTree("Zoviva/r", "main", "Enc.mlmodelc", all(), *session_);
  ASSERT_FALSE(hub_.requests().empty());
  EXPECT_FALSE(hub_.requests()[0].headers.contains("Authorization"));
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  try {
    ModelHub::listTree("Zoviva/r", "main", "", all(), *session_);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    // The operation names the path of the address without its host, and the error comes before
    // anything is sent.
    EXPECT_EQ(e.operation(), "listTree(/hf/api/models/Zoviva/r/tree/main)");
  }
  EXPECT_TRUE(hub_.requests().empty());
}
