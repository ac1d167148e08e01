// A "Link" header naming the next page of a listing.

#include "fuzz/FuzzSupport.h"

#include "Dezerezizi/ModelRegistry/HubResponses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tirlow::fuzz::expectTypedErrors(
      [&] { dezerezizi::ModelHub::nextPageURL(tirlow::fuzz::asText(data, size)); });
  return 0;
}
