// The model archive: gzip and tar reading of untrusted bytes, member
// matching, the INI rules and the configuration's value types.

#include "noisereducer/src/runtime/config_values.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/ini_document.h"
#include "noisereducer/src/runtime/model_archive.h"
#include "noisereducer/src/runtime/tar_reader.h"
#include "noisereducer/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <random>
#include <optional>

namespace noisereducer {
namespace {

using test::archive_path;
using test::gzip_of;
using test::tar_header;
using test::tar_of;
using test::temp_file;

// The error of loading the archive, or nullopt when it loads.
std::optional<error> load_error(const std::string& path) {
  try {
    load_model_archive(path);
  } catch (const error& e) {
    return e;
  }
  return std::nullopt;
}

std::string bytes_text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int open_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------- reading

TEST(ModelArchive, ReadsTheFourMembersOfTheIdentityArchive) {
  const ModelArchive archive = load_model_archive(archive_path("identity.tar.gz"));
  EXPECT_FALSE(archive.enc_bytes.empty());
  EXPECT_FALSE(archive.erb_dec_bytes.empty());
  EXPECT_FALSE(archive.df_dec_bytes.empty());
  ASSERT_NE(archive.config.section("df"), nullptr);
  EXPECT_EQ(archive.config.section("df")->get("hop_size"), "480");
  EXPECT_EQ(archive.config.section("train")->get("model"), "noisemodel3");
}

TEST(ModelArchive, FailuresCarryTheirContextText) {
  struct failure {
    const char* archive;
    const char* context;
    const char* cause_part;
  };
  const failure cases[] = {
      {"does-not-exist.tar.gz", "Could not open model tar file.", "No such file or directory"},
      {"broken/not_gzip.tar.gz", "Could not open model tar entry.", "gzip"},
      {"broken/empty.tar.gz", "Could not open model tar entry.", "empty"},
      {"broken/damaged_header.tar.gz", "Could not open model tar entry.", "checksum"},
      {"broken/duplicate_enc.tar.gz", "Could not open model tar entry.", "second member \"enc.onnx\""},
      {"broken/config_not_utf8.tar.gz", "Could not load config from tar file.", "UTF-8"},
      {"broken/config_syntax.tar.gz", "Could not load config from tar file.", "line 18: expected a section header"},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::optional<error> e = load_error(archive_path(c.archive));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), c.context);
    ASSERT_NE(e->cause(), nullptr);
    EXPECT_NE(e->render().find(c.cause_part), std::string::npos) << e->render();
  }
}

TEST(ModelArchive, TruncationIsAnErrorWhereverItFalls) {
  const std::string whole = tar_of({{"README.md", "x"}, {"enc.onnx", std::string(3000, 'g')}});
  // Inside the second header: the entry cannot be opened.
  {
    temp_file file(gzip_of(whole.substr(0, 512 + 512 + 100)));
    const std::optional<error> e = load_error(file.path());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), "Could not open model tar entry.");
  }
  // Inside a graph's content: the read error itself, with no text of its own.
  {
    temp_file file(gzip_of(whole.substr(0, 512 * 3 + 1000)));
    const std::optional<error> e = load_error(file.path());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->cause(), nullptr);
    EXPECT_NE(e->message().find("ends inside a member"), std::string::npos) << e->render();
  }
  // A gzip stream cut short inside a member: the decoder's own error.
  {
    std::mt19937 random(1);
    std::string content(20000, '\0');
    for (char& c : content) c = static_cast<char>(random());
    const std::string compressed = gzip_of(tar_of({{"enc.onnx", content}}));
    temp_file file(compressed.substr(0, compressed.size() / 2));
    const std::optional<error> e = load_error(file.path());
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->render().find("gzip data ends early"), std::string::npos) << e->render();
  }
  // The generated half archive.
  EXPECT_TRUE(load_error(archive_path("broken/truncated.tar.gz")).has_value());
}

TEST(ModelArchive, TheFileIsClosedWhetherTheLoadSucceedsOrFails) {
  const int before = open_descriptors();
  for (const char* name : {"identity.tar.gz", "broken/not_gzip.tar.gz", "broken/truncated.tar.gz",
                           "broken/config_syntax.tar.gz"}) {
    (void)load_error(archive_path(name));
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ModelArchive, OtherMembersAreSkippedWithAWarning) {
  test::log_capture log;
  const ModelArchive archive = load_model_archive(archive_path("broken/with_readme.tar.gz"));
  EXPECT_FALSE(archive.enc_bytes.empty());
  EXPECT_TRUE(log.has(logging::level::warn, "Found non-matching item in model tar file: \"README.md\""));
  for (const auto& r : log.records()) EXPECT_EQ(r.target, "noisereducer::runtime");
}

TEST(ModelArchive, MembersCountOnlyAtTheTopLevel) {
  for (const char* name : {"broken/in_folder.tar.gz", "broken/dot_prefix.tar.gz"}) {
    SCOPED_TRACE(name);
    test::log_capture log;
    const ModelArchive archive = load_model_archive(archive_path(name));
    EXPECT_TRUE(archive.enc_bytes.empty());
    EXPECT_TRUE(archive.erb_dec_bytes.empty());
    EXPECT_TRUE(archive.df_dec_bytes.empty());
    EXPECT_TRUE(archive.config.empty());
    EXPECT_EQ(log.records().size(), 4u);
  }
  test::log_capture log;
  EXPECT_TRUE(load_model_archive(archive_path("broken/in_folder.tar.gz")).config.empty());
  EXPECT_TRUE(log.has(logging::level::warn, "Found non-matching item in model tar file: \"model/config.ini\""));
}

TEST(ModelArchive, AMemberBelongsToTheNameOfItsFirstPathComponent) {
  temp_file file(gzip_of(tar_of({{"config.ini/part", "[df]\nsr = 16000\n"}, {"enc.onnx", "graph"}})));
  const ModelArchive archive = load_model_archive(file.path());
  EXPECT_EQ(archive.config.section("df")->get("sr"), "16000");
  EXPECT_EQ(bytes_text(archive.enc_bytes), "graph");
}

TEST(ModelArchive, LongNamesExtendedHeadersAndPrefixes) {
  // A pax path names config.ini; a GNU long name and a ustar prefix name
  // members that belong to nothing.
  const std::string pax_record = "19 path=config.ini\n";
  const std::string config = "[train]\nmodel = noisemodel3\n";
  const std::string long_name = std::string(150, 'n') + ".txt";
  std::string tar;
  tar += tar_header("PaxHeaders/x", pax_record.size(), 'x') + pax_record + std::string(512 - pax_record.size(), '\0');
  tar += tar_header("ignored-name", config.size()) + config + std::string(512 - config.size(), '\0');
  const std::string long_content = long_name + '\0';
  tar += tar_header("././@LongLink", long_content.size(), 'L') + long_content +
         std::string(512 - long_content.size(), '\0');
  tar += tar_header("short", 0);
  std::string prefixed = tar_header("enc.onnx", 0);
  // Put "model" into the prefix field and fix the checksum.
  std::string("model").copy(prefixed.data() + 345, 5);
  std::fill(prefixed.begin() + 148, prefixed.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : prefixed) sum += c;
  std::snprintf(prefixed.data() + 148, 8, "%06o", sum);
  prefixed[155] = ' ';
  tar += prefixed;
  tar += std::string(1024, '\0');

  temp_file file(gzip_of(tar));
  test::log_capture log;
  const ModelArchive archive = load_model_archive(file.path());
  EXPECT_EQ(archive.config.section("train")->get("model"), "noisemodel3");
  EXPECT_TRUE(archive.enc_bytes.empty());
  EXPECT_TRUE(log.has(logging::level::warn, "Found non-matching item in model tar file: \"" + long_name + "\""));
  EXPECT_TRUE(log.has(logging::level::warn, "Found non-matching item in model tar file: \"model/enc.onnx\""));
}

TEST(ModelArchive, SizesAreCheckedBeforeAnythingIsRead) {
  // A config.ini that claims 2 MiB, and a graph that claims more than the
  // stream holds.
  {
    std::string tar = tar_header("config.ini", 2 * 1024 * 1024) + std::string(512, 'a') + std::string(1024, '\0');
    temp_file file(gzip_of(tar));
    const std::optional<error> e = load_error(file.path());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), "Could not load config from tar file.");
    EXPECT_NE(e->render().find("allowed"), std::string::npos);
  }
  {
    std::string tar = tar_header("enc.onnx", std::uint64_t{1} << 40) + std::string(512, 'a');
    temp_file file(gzip_of(tar));
    EXPECT_TRUE(load_error(file.path()).has_value());
  }
  // A size field with a character that is not an octal digit.
  {
    std::string header = tar_header("enc.onnx", 1);
    header[124] = '9';
    std::fill(header.begin() + 148, header.begin() + 156, ' ');
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    header[155] = ' ';
    temp_file file(gzip_of(header + std::string(512, 'a') + std::string(1024, '\0')));
    const std::optional<error> e = load_error(file.path());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), "Could not open model tar entry.");
  }
}

TEST(ModelArchive, ConcatenatedGzipMembersReadAsOneStream) {
  const std::string tar = tar_of({{"enc.onnx", "abc"}, {"config.ini", "[df]\nsr = 8000\n"}});
  temp_file file(gzip_of(tar.substr(0, 1024)) + gzip_of(tar.substr(1024)));
  const ModelArchive archive = load_model_archive(file.path());
  EXPECT_EQ(bytes_text(archive.enc_bytes), "abc");
  EXPECT_EQ(archive.config.section("df")->get("sr"), "8000");
}

TEST(ModelArchive, QuotedPathsEscapeWhatIsNotPlainText) {
  const std::pair<std::string, std::string> cases[] = {
      {"README.md", "\"README.md\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {std::string("bell\x07", 5), "\"bell\\u{7}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFFz", "\"bad\\xffz\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quoted_path(path), quoted);
}

// ---------------------------------------------------------------- INI

TEST(IniDocument, SectionsKeysAndValues) {
  const ini_document doc = ini_document::parse(
      "; a comment\n"
      "top = level\n"
      "[df]\n"
      "  sr = 48000  \n"
      "Key: colon\n"
      "quoted = \"a; b # c\"  ; comment after\n"
      "single = 'it'\n"
      "unquoted = value ; comment\n"
      "escaped = a\\;b\\#c\\x00e9\\n\n"
      "empty =\n"
      "sr = 44100\n"
      "# another\n"
      "[DF]\n"
      "x = 1\n"
      "[df]\n"
      "later = yes\r\n");
  ASSERT_NE(doc.section(""), nullptr);
  EXPECT_EQ(doc.section("")->get("top"), "level");
  const ini_section& df = *doc.section("df");
  EXPECT_EQ(df.get("sr"), "44100");  // the later value wins
  EXPECT_EQ(df.get("Key"), "colon");
  EXPECT_EQ(df.get("key"), std::nullopt);  // case matters
  EXPECT_EQ(df.get("quoted"), "a; b # c");
  EXPECT_EQ(df.get("single"), "it");
  EXPECT_EQ(df.get("unquoted"), "value");
  EXPECT_EQ(df.get("escaped"), "a;b#c\xC3\xA9\n");
  EXPECT_EQ(df.get("empty"), "");
  EXPECT_EQ(df.get("later"), "yes");
  EXPECT_EQ(doc.section("DF")->get("x"), "1");
  EXPECT_EQ(doc.section("train"), nullptr);
}

TEST(IniDocument, SyntaxErrorsNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[df]\nno separator here\n", "line 2"},
      {"[df\n", "line 1"},
      {"[df]\nx = \"open\n", "line 2"},
      {"[df]\n\nx = a\\qb\n", "line 3"},
      {"[df]\nx = \\x12\n", "line 2"},
      {"[df]\n = value\n", "line 2"},
      {"[df] trailing\n", "line 1"},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    try {
      ini_document::parse(text);
      ADD_FAILURE() << "parsed";
    } catch (const error& e) {
      EXPECT_EQ(e.message().rfind(line, 0), 0u) << e.message();
    }
  }
}

TEST(IniDocument, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
}

// ---------------------------------------------------------------- values

TEST(ConfigValues, UnsignedDecimalIntegers) {
  EXPECT_EQ(parse_unsigned("32"), 32u);
  EXPECT_EQ(parse_unsigned("+32"), 32u);
  EXPECT_EQ(parse_unsigned("0"), 0u);
  EXPECT_EQ(parse_unsigned("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"32.0", "-32", "", "+", " 32", "3 2", "0x20", "18446744073709551616"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_unsigned(bad), error);
  }
}

TEST(ConfigValues, DecimalFloats) {
  EXPECT_FLOAT_EQ(parse_float("0.99"), 0.99f);
  EXPECT_FLOAT_EQ(parse_float("-1.5e-3"), -1.5e-3f);
  EXPECT_FLOAT_EQ(parse_float("+2"), 2.0f);
  EXPECT_FLOAT_EQ(parse_float(".5"), 0.5f);
  EXPECT_FLOAT_EQ(parse_float("5."), 5.0f);
  EXPECT_FLOAT_EQ(parse_float("1E2"), 100.0f);
  for (const char* bad : {"", "1e", "abc", "inf", "nan", "1.2.3", "--1", "1e50", "0x1p3", " 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_float(bad), error);
  }
}

TEST(ConfigValues, FallbackSectionsAndMissingKeys) {
  const ini_document doc = ini_document::parse("[df]\na = 1\nbad = 1.5\n[noisemodel]\na = 2\nb = 3\n");
  const ini_section& df = *doc.section("df");
  const ini_section& noisemodel = *doc.section("noisemodel");
  EXPECT_EQ(read_unsigned_with_fallback(df, noisemodel, "a"), 1u);  // "df" wins
  EXPECT_EQ(read_unsigned_with_fallback(df, noisemodel, "b"), 3u);
  EXPECT_THROW(read_unsigned_with_fallback(df, noisemodel, "c"), error);
  try {
    read_unsigned(df, "df", "bad");
    ADD_FAILURE();
  } catch (const error& e) {
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_NE(e.message().find("\"bad\""), std::string::npos);
  }
  try {
    require_section(doc, "train");
    ADD_FAILURE();
  } catch (const error& e) {
    EXPECT_NE(e.message().find("[train]"), std::string::npos);
  }
}

}  // namespace
}  // namespace noisereducer
