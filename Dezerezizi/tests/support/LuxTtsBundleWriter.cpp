#include "Dezerezizi/tests/support/LuxTtsBundleWriter.h"
#include "Dezerezizi/tests/support/WriteBytes.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace dezerezizi::testing {

std::string rawDeflate(std::string_view bytes, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string rawDeflateRepeated(std::string_view chunk, std::size_t copies) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // A full flush ends the chunk's blocks on a byte boundary with nothing
  // referring back past it, so the blocks can stand again and again.
  const auto run = [&stream](std::string_view bytes, int flush) {
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  const std::string blocks = run(chunk, Z_FULL_FLUSH);
  const std::string last = run({}, Z_FINISH);
  deflateEnd(&stream);
  std::string out;
  out.reserve(blocks.size() * copies + last.size());
  for (std::size_t i = 0; i < copies; ++i) out += blocks;
  return out + last;
}

void writeLuxTtsBundle(const std::filesystem::path& folder, std::string_view tsv, std::string_view auxJson) {
  std::filesystem::create_directories(folder);
  writeBytes(folder / "luxtts_en_us_lexicon.tsv.zz", rawDeflate(tsv));
  writeBytes(folder / "luxtts_en_us_g2p_aux.json", auxJson);
}

std::string luxTtsFixtureLexicon() {
  // word, mid, final, unstr, vowel, pause, start, rvar
  return "the\tðə\tðˈi\tðə\tði\n"
         "a\tə\tˈeɪ\tə\n"
         "to\ttˈu\ttˈu\ttə\ttu\n"
         "at\tˈæt\tˈæt\tət\tˈæɾ\n"
         "for\tfˈɔ\tfˈɔ\tfə\tfˈɔɹ\n"
         "and\tˈænd\t\tənd\t\tˈænd\n"
         "so\tsˈoʊ\t\t\t\tsˈoʊ\tsˈoʊ\n"
         "they\tðˈeɪ\n"
         "we\twˈi\n"
         "i\tˈaɪ\n"
         "he\thˈi\n"
         "have\thˈæv\n"
         "not\tnˈɑt\n"
         "record\tɹˈɛkɚd\n"
         "read\tɹˈid\n"
         "lead\tlˈid\n"
         "reads\tɹˈidz\n"
         "cat\tkˈæt\n"
         "dog\tdˈɔɡ\n"
         "bus\tbˈʌs\n"
         "run\tɹˈʌn\n"
         "red\tɹˈɛd\n"
         "apple\tˈæpəl\n"
         "orange\tˈɔɹɪnʤ\n"
         "book\tbˈʊk\n"
         "house\thˈaʊs\n"
         "sun\tsˈʌn\n"
         "went\twˈɛnt\n"
         "home\thˈoʊm\n"
         "nasa\tnˈæsə\n"
         "well\twˈɛl\n"
         "of\tˈʌv\t\təv\n"
         "course\tkˈɔɹs\n"
         "mother-in-law\tmˈʌðɚɪnlˌɔ\n"
         "go\tɡˈoʊ\n";
}

std::string luxTtsFixtureAux() {
  return R"({
 "phrases": {
  "of course": {"mid": "əv kˈɔɹs", "final": "əv kˈɔɹs"},
  "went home": {"final": "wɛnt hˈoʊm"},
  "so well": {"start": "sˈoʊ wˈɛl", "flags": ["$atend"]}
 },
 "homographs": {
  "record": {"noun": "ɹˈɛkɚd", "verb": "ɹɪkˈɔɹd"},
  "read": {"past": "ɹˈɛd", "verb": "ɹˈid"},
  "lead": {"noun": "lˈɛd", "verb": "lˈid", "past": "lˈɛd"},
  "reads": {"verb": "ɹˈidz"}
 },
 "flag_sets": {
  "verbf": ["to", "they", "we", "i"],
  "verbsf": ["he"],
  "nounf": ["a", "the"],
  "pastf": ["have"],
  "verbextend": ["not"],
  "pause": ["and"],
  "brk": ["so"],
  "allcaps": ["nasa"],
  "abbrev": []
 },
 "letters": {
  "a": "ˈeɪ", "b": "bˈi", "c": "sˈi", "d": "dˈi", "e": "ˈi", "f": "ˈɛf", "g": "ʤˈi", "h": "ˈeɪʧ", "i": "ˈaɪ",
  "j": "ʤˈeɪ", "k": "kˈeɪ", "l": "ˈɛl", "m": "ˈɛm", "n": "ˈɛn", "o": "ˈoʊ", "p": "pˈi", "q": "kjˈu",
  "r": "ˈɑɹ", "s": "ˈɛs", "t": "tˈi", "u": "jˈu", "v": "vˈi", "w": "dˈʌbəlju", "x": "ˈɛks", "y": "wˈaɪ",
  "z": "zˈi"
 }
})";
}

}  // namespace dezerezizi::testing
