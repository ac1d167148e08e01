// The Kokoro synthesiser's fixed vocabulary: the hub repository and asset
// file names, the model's limits, and the default voice and voice list of
// each language variant (the tables every other Kokoro type reads).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dezerezizi::KokoroAneConstants {

// Samples per second. A 25 ms frame is thus 600 samples, and the longest explicit pause below,
// 2000 frames, is 50 seconds or 1,200,000 samples.
inline constexpr int sampleRate = 24000;
// Both boundary tokens share one id, so only their place tells start from end. They account for
// the gap between the two limits below: 510 phonemes plus 2 boundaries make 512 input tokens.
inline constexpr std::int32_t startTokenId = 0;
inline constexpr std::int32_t endTokenId = 0;
// Longest model input, the two boundary tokens included.
inline constexpr int maxInputTokens = 512;
// Unicode scalars one model call accepts.
inline constexpr int maxPhonemeLength = 510;
// Unicode scalars of one chunk when long input is split.
inline constexpr int maxChunkLength = 510;
inline constexpr int styleDimension = 256;
// Upper bound of an explicit punctuation pause, in 25 ms frames.
inline constexpr int maxPauseFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;

inline constexpr std::string_view repositoryId = "Zoviva/kokoro-82m-coreml";
inline constexpr std::string_view g2pDirectoryName = "g2p";
// Sub-paths here are relative, with no slash at either end. Keep them so: appending a path with a
// leading slash to a std::filesystem path replaces the base on POSIX systems.
inline constexpr std::string_view mandarinAssetsSubPath = "ANE-zh/assets";
inline constexpr std::string_view japaneseAssetsSubPath = "ANE-ja/assets";
inline constexpr std::string_view g2pwDirectoryName = "g2pw";
// The remote path ends in the same folder name as g2pwDirectoryName, but the two are separate
// literals and have to be changed together if they are to stay alike.
inline constexpr std::string_view g2pwRemoteSubPath = "ANE-zh/g2pw";
// A compiled Core ML model is a directory, not a single file, so a check for a regular file would
// not find it.
inline constexpr std::string_view g2pwModelFile = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view polyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view pinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view pinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view segHmmStartFile = "seg_hmm_start.bin";
inline constexpr std::string_view segHmmTransFile = "seg_hmm_trans.bin";
inline constexpr std::string_view segHmmEmitFile = "seg_hmm_emit.bin";
inline constexpr std::string_view morphSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view morphUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view morphCharDefinitionFile = "char.bin";
inline constexpr std::string_view morphMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordsFile = "ja_words.txt";
// Built from the names above, so a renamed file needs changing once. The size is written out: a
// sixth name without raising it does not compile, while a removed name would leave an empty entry
// at the end.
inline constexpr std::array<std::string_view, 5> japaneseAssetFiles = {
    morphSystemDictionaryFile, morphUnknownDictionaryFile, morphCharDefinitionFile, morphMatrixFile, japaneseWordsFile};
inline constexpr std::string_view frenchLexiconFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconFile = "es_lexicon_cache.json";

// Each default must also appear in its language's list below; nothing here checks that when either
// is edited. It need not come first: af_heart and zf_001 are both fourth in their lists, so the
// first element is no substitute for these constants.
inline constexpr std::string_view englishDefaultVoice = "af_heart";
inline constexpr std::string_view mandarinDefaultVoice = "zf_001";
inline constexpr std::string_view japaneseDefaultVoice = "jf_alpha";
inline constexpr std::string_view spanishDefaultVoice = "ef_dora";
inline constexpr std::string_view frenchDefaultVoice = "ff_siwis";

// Holds more than English voices: every entry of the Japanese, Spanish and French lists below is
// here too, so finding a voice in this list does not tell its language. Entries are in ascending
// order.
inline constexpr std::array<std::string_view, 54> englishVoices = {
    "af_alloy",    "af_aoede",    "af_bella",   "af_heart", "af_jessica", "af_kore",   "af_nicole",   "af_nova",
    "af_river",    "af_sarah",    "af_sky",     "am_adam",  "am_echo",    "am_eric",   "am_fenrir",   "am_liam",
    "am_michael",  "am_onyx",     "am_puck",    "am_santa", "bf_alice",   "bf_emma",   "bf_isabella", "bf_lily",
    "bm_daniel",   "bm_fable",    "bm_george",  "bm_lewis", "ef_dora",    "em_alex",   "em_santa",    "ff_siwis",
    "hf_alpha",    "hf_beta",     "hm_omega",   "hm_psi",   "if_sara",    "im_nicola", "jf_alpha",    "jf_gongitsune",
    "jf_nezumi",   "jf_tebukuro", "jm_kumo",    "pf_dora",  "pm_alex",    "pm_santa",  "zf_xiaobei",  "zf_xiaoni",
    "zf_xiaoxiao", "zf_xiaoyi",   "zm_yunjian", "zm_yunxi", "zm_yunxia",  "zm_yunyang"};

// Shares no name with englishVoices, not even among the zf_ and zm_ voices. The numbers have gaps
// and are split between the two prefixes, for example zf_008, then zm_009, then zf_017, so a name
// cannot be made by counting; look it up here.
inline constexpr std::array<std::string_view, 103> mandarinVoices = {
    "af_maple", "af_sol", "bf_vale", "zf_001", "zf_002", "zf_003", "zf_004", "zf_005", "zf_006", "zf_007", "zf_008",
    "zf_017",   "zf_018", "zf_019",  "zf_021", "zf_022", "zf_023", "zf_024", "zf_026", "zf_027", "zf_028", "zf_032",
    "zf_036",   "zf_038", "zf_039",  "zf_040", "zf_042", "zf_043", "zf_044", "zf_046", "zf_047", "zf_048", "zf_049",
    "zf_051",   "zf_059", "zf_060",  "zf_067", "zf_070", "zf_071", "zf_072", "zf_073", "zf_074", "zf_075", "zf_076",
    "zf_077",   "zf_078", "zf_079",  "zf_083", "zf_084", "zf_085", "zf_086", "zf_087", "zf_088", "zf_090", "zf_092",
    "zf_093",   "zf_094", "zf_099",  "zm_009", "zm_010", "zm_011", "zm_012", "zm_013", "zm_014", "zm_015", "zm_016",
    "zm_020",   "zm_025", "zm_029",  "zm_030", "zm_031", "zm_033", "zm_034", "zm_035", "zm_037", "zm_041", "zm_045",
    "zm_050",   "zm_052", "zm_053",  "zm_054", "zm_055", "zm_056", "zm_057", "zm_058", "zm_061", "zm_062", "zm_063",
    "zm_064",   "zm_065", "zm_066",  "zm_068", "zm_069", "zm_080", "zm_081", "zm_082", "zm_089", "zm_091", "zm_095",
    "zm_096",   "zm_097", "zm_098",  "zm_100"};

inline constexpr std::array<std::string_view, 5> japaneseVoices = {"jf_alpha", "jf_gongitsune", "jf_nezumi",
                                                                   "jf_tebukuro", "jm_kumo"};
inline constexpr std::array<std::string_view, 3> spanishVoices = {"ef_dora", "em_alex", "em_santa"};
// An array even for one voice, so it can be walked like the other lists.
inline constexpr std::array<std::string_view, 1> frenchVoices = {"ff_siwis"};

}  // namespace dezerezizi::KokoroAneConstants
