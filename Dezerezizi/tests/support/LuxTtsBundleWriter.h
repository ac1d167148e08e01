// LuxTts pronunciation bundles for tests, fuzz seeds and the lexicon tool:
// raw DEFLATE of the lexicon text and the two files of a bundle folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dezerezizi::testing {

// One raw DEFLATE stream (no zlib or gzip wrapper), the same bytes on every
// run; level 1 is for large test inputs.
std::string rawDeflate(std::string_view bytes, int level = 9);

// One raw DEFLATE stream of `copies` times `chunk`, made by compressing the
// chunk once: a stream that inflates to far more than it costs to make.
std::string rawDeflateRepeated(std::string_view chunk, std::size_t copies);

// Writes folder/luxtts_en_us_lexicon.tsv.zz (the TSV compressed) and
// folder/luxtts_en_us_g2p_aux.json, creating the folder.
void writeLuxTtsBundle(const std::filesystem::path& folder, std::string_view tsv, std::string_view auxJson);

// A small lexicon and aux data with every kind of entry: function words
// with weak and positional forms, homographs, the nine word sets, phrases
// and the letter names a to z.
std::string luxTtsFixtureLexicon();
std::string luxTtsFixtureAux();

}  // namespace dezerezizi::testing
