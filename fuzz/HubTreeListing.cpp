// A hub's tree listing: up to eight pages, each its "Link" header on the
// first line and its JSON body after it, handed out in order whatever page
// is asked for; then empty pages.

#include "fuzz/FuzzSupport.h"

#include "Dezerezizi/ModelRegistry/TreeListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pages = tirlow::fuzz::parts(tirlow::fuzz::asText(data, size), 8);
  std::size_t next = 0;
  const dezerezizi::ModelHub::PageFetcher fetch = [&](const platform::net::Url& url) {
    dezerezizi::ModelHub::TreePage page;
    page.response.url = url.absoluteString();
    page.response.statusCode = 200;
    page.response.headers.set("Content-Type", "application/json");
    if (next >= pages.size() || (next > 0 && pages[next].empty())) {
      page.body = "[]";
      return page;
    }
    const std::string_view text = pages[next++];
    const std::size_t line = text.find('\n');
    const std::string_view link = text.substr(0, line);
    if (!link.empty()) page.response.headers.set("Link", link);
    page.body = line == std::string_view::npos ? std::string() : std::string(text.substr(line + 1));
    return page;
  };
  tirlow::fuzz::expectTypedErrors([&] {
    dezerezizi::ModelHub::listTree("fuzz/repository", "main", "", [](std::string_view, bool) { return true; },
                                   fetch);
  });
  return 0;
}
