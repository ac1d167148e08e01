#!/usr/bin/python3
"""Writes the audio language model's test files, byte for byte the same on
every run: no random state, sorted or fixed key order, one text layout.

The tokenizer is learned here: byte-level BPE over the English prose of the
repository given on the command line (README files whole, the comment lines
of C++ headers), about 4,000
merges, most frequent pair first (ties to the smaller pair). Its vocabulary
is the 256 byte characters, then one token per merge; then come the four
prompt specials as special added tokens and two non-special added tokens.

Layout under OUTPUT_DIR:
  scripted/tokenizer.json          the learned tokenizer
  scripted/tokenizers/<case>.json  small tokenizers for single rules
  scripted/config.json             a valid pack configuration with "topk"
  scripted/config-no-topk.json     the same without "topk"
  broken/config-<failure>.json     one configuration per refusal
  broken/tokenizer-<failure>.json  one tokenizer file per refusal
  lfm3-models.json                 the index (written last)

Usage: make_lfm3_models.py OUTPUT_DIR TEXT_FILE...
"""

import collections
import json
import os
import re
import sys

MERGES = 4000
SPECIALS = ["<|startoftext|>", "<|im_start|>", "<|im_end|>", "<|audio_start|>"]
PLAIN_ADDED = ["<|note|>", "<|cue|>"]


def byte_map():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table = {}
    extra = 0x100
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(extra)
            extra += 1
    return table


BYTES = byte_map()

# Close enough to the tokenizer's own pattern for learning merges: words
# with their leading space, digit runs of up to three, punctuation runs.
PIECE = re.compile(r"'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]{1,3}| ?[^\sA-Za-z0-9]+|\s+")


def mapped(piece):
    return "".join(BYTES[b] for b in piece.encode("utf-8"))


def learn(text, count):
    words = collections.Counter(mapped(p) for p in PIECE.findall(text))
    seqs = [list(w) for w in sorted(words)]
    freq = [words[w] for w in sorted(words)]
    pairs = collections.Counter()
    where = collections.defaultdict(set)
    for i, s in enumerate(seqs):
        for a, b in zip(s, s[1:]):
            pairs[(a, b)] += freq[i]
            where[(a, b)].add(i)
    merges = []
    while len(merges) < count and pairs:
        best = min(pairs.items(), key=lambda kv: (-kv[1], kv[0]))[0]
        if pairs[best] <= 0:
            break
        merges.append(best)
        a, b = best
        for i in sorted(where.pop(best, ())):
            s = seqs[i]
            for x, y in zip(s, s[1:]):
                pairs[(x, y)] -= freq[i]
                if pairs[(x, y)] <= 0:
                    del pairs[(x, y)]
            out = []
            j = 0
            while j < len(s):
                if j + 1 < len(s) and s[j] == a and s[j + 1] == b:
                    out.append(a + b)
                    j += 2
                else:
                    out.append(s[j])
                    j += 1
            seqs[i] = out
            for x, y in zip(out, out[1:]):
                pairs[(x, y)] += freq[i]
                where[(x, y)].add(i)
        pairs.pop(best, None)
    return merges


def learned_tokenizer(text):
    merges = learn(text, MERGES)
    vocab = {}
    for b in range(256):
        vocab[BYTES[b]] = len(vocab)
    for a, b in merges:
        if a + b not in vocab:
            vocab[a + b] = len(vocab)
    added = []
    for content in SPECIALS + PLAIN_ADDED:
        added.append({"id": len(vocab) + len(added), "content": content, "special": content in SPECIALS})
    return {
        "version": "1.0",
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "ByteLevel", "add_prefix_space": False}]},
        "model": {"type": "BPE", "vocab": vocab, "merges": [[a, b] for a, b in merges]},
    }


def small(vocab, merges=None, added=None, **model):
    doc = {"model": dict({"vocab": {t: i for i, t in enumerate(vocab)}}, **model)}
    if merges is not None:
        doc["model"]["merges"] = merges
    if added is not None:
        doc["added_tokens"] = added
    return doc


SP = BYTES[32]
NL = BYTES[10]

CASES = {
    # Merges as pairs, with a three-string element that uses up rank 1.
    "pairs": small(["a", "b", "c", "x", "aa", "ab", "abc"],
                   merges=[["a", "a"], ["a", "b", "c"], ["a", "b"], ["ab", "c"]]),
    # The same ranks written as strings.
    "strings": small(["a", "b", "c", "x", "aa", "ab", "abc"], merges=["a a", "unused rank", "a b", "ab c"]),
    # A word in the vocabulary that the merges would split.
    "ignore-merges": small(["h", "e", "y", "he", "hey"], merges=[["h", "e"]], ignore_merges=True),
    # Added tokens: 'ab' before 'abc' in the file, chat markers, entries to skip.
    # The last vocabulary entry holds a character outside the byte map.
    "added": small(["a", "b", "c", "x", "u", "s", "e", "r", "h", "i", NL, "o", "\u00e9\u2603"], merges=[],
                   added=[{"id": 100, "content": "ab"}, {"id": 101, "content": "abc"},
                          {"id": 102, "content": "xy"}, {"id": 103, "content": "xz"},
                          {"id": 104, "content": "<|im_start|>", "special": True},
                          {"id": 105, "content": "<|im_end|>", "special": True},
                          {"id": 106, "content": "<|note|>", "special": False},
                          {}, {"content": "no id"}, {"id": 107}, {"id": 108.5, "content": "half"},
                          {"id": 109, "content": "xy"}]),
    # A Split pre-tokenizer in the list replaces the pattern (the last wins);
    # a top-level Split is not consulted.
    "split": {"model": {"vocab": {"a": 0, "b": 1, SP: 2}},
              "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                  {"type": "Split", "pattern": {"Regex": "\\s+"}},
                  {"type": "ByteLevel"},
                  {"type": "Split", "pattern": {"Regex": "[ab]"}}]}},
    "split-top-level": {"model": {"vocab": {"a": 0, "b": 1, SP: 2}},
                        "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "[ab]"}}},
}

BROKEN_TOKENIZERS = {
    "not-an-object": [1, 2],
    "no-model": {"vocab": {"a": 0}},
    "vocab-not-integers": {"model": {"vocab": {"a": "zero"}}},
    "id-outside-32-bits": {"model": {"vocab": {"a": 4294967296}}},
    "added-id-outside-32-bits": {"model": {"vocab": {"a": 0}}, "added_tokens": [{"id": -2147483649, "content": "z"}]},
    "bad-pattern": {"model": {"vocab": {"a": 0}},
                    "pre_tokenizer": {"pretokenizers": [{"type": "Split", "pattern": {"Regex": "(unclosed"}}]}},
}


def config(topk=True):
    doc = {
        "model_type": "lfm3-audio",
        "hidden_size": 2048,
        "vocab_size": 65536,
        "head_dim": 64,
        "cache_len": 4160,
        "fifo_len": 1024,
        "sliding_window": 512,
        "rope": {"full": {"theta": 1000000.0, "pairs": 32}, "sliding": {"theta": 10000.0, "pairs": 16},
                 "local": {"theta": 500.0, "pairs": 8, "note": "carried, never read"}},
        "embedding": {"file": "embed_tokens.f16.bin", "shape": [65536, 2048], "dtype": "float16"},
        "stages": [
            {"package": "LFM3-A-C4160-int8b32.mlpackage", "layers": 12, "functions": [
                {"name": "a_decode", "q": 1, "role": "decode"},
                {"name": "a_prefill_16", "q": 16, "role": "prefill"}]},
            {"package": "LFM3-B-C4160-int8b32.mlpackage", "functions": [
                {"name": "b_decode", "q": 1, "role": "decode"},
                {"name": "b_prefill_16", "q": 16, "span": 2048, "role": "prefill",
                 "calls": ["a_prefill_16", "b_prefill_16"]},
                {"name": "b_prefill_16_again", "q": 16, "span": 1024, "role": "prefill",
                 "calls": ["a_prefill_16", "b_prefill_16"]},
                {"name": "b_lookup", "q": 1, "role": "lookup"},
                {"name": "b_prefill_64", "q": 64, "span": 4160, "role": "prefill",
                 "calls": ["a_prefill_16", "b_prefill_64"], "comment": "ignored"}]},
        ],
        "prefill": {"buckets": [64, 16, 1], "pad_first": True},
        "topk": {"k": 8, "chunks": 16, "chunk_size": 4096},
        "head": {"package": "LFM3-Head-int8b32.mlpackage", "quantization": "int8"},
    }
    if not topk:
        del doc["topk"]
    return doc


def broken_configs():
    out = {}
    c = config()
    c["hidden_size"] = 1024
    out["hidden-1024"] = c
    c = config()
    del c["rope"]["sliding"]
    out["no-sliding"] = c
    c = config()
    del c["rope"]["full"]
    out["no-full"] = c
    c = config()
    c["stages"] = []
    out["no-stages"] = c
    c = config()
    del c["head"]
    out["no-head"] = c
    c = config()
    c["cache_len"] = "4160"
    out["cache-len-text"] = c
    out["not-json"] = None
    return out


def text_of(doc):
    return json.dumps(doc, ensure_ascii=False, indent=1) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    out = sys.argv[1]
    corpus = ""
    for name in sorted(sys.argv[2:]):
        with open(name, encoding="utf-8") as f:
            if name.endswith(".h"):
                for line in f:
                    line = line.strip()
                    if line.startswith("//"):
                        corpus += line[2:].strip() + "\n"
            else:
                corpus += f.read() + "\n"
    tokenizer = learned_tokenizer(corpus)
    write(os.path.join(out, "scripted", "tokenizer.json"), text_of(tokenizer))
    for name, doc in CASES.items():
        write(os.path.join(out, "scripted", "tokenizers", name + ".json"), text_of(doc))
    write(os.path.join(out, "scripted", "config.json"), text_of(config()))
    write(os.path.join(out, "scripted", "config-no-topk.json"), text_of(config(topk=False)))
    for name, doc in broken_configs().items():
        write(os.path.join(out, "broken", "config-" + name + ".json"), "{\"hidden_size\": 2048," if doc is None else text_of(doc))
    for name, doc in BROKEN_TOKENIZERS.items():
        write(os.path.join(out, "broken", "tokenizer-" + name + ".json"), text_of(doc))
    index = {
        "merges": len(tokenizer["model"]["merges"]),
        "vocab": len(tokenizer["model"]["vocab"]),
        "specials": SPECIALS,
        "plainAdded": PLAIN_ADDED,
        "tokenizerCases": sorted(CASES),
        "brokenConfigs": sorted(broken_configs()),
        "brokenTokenizers": sorted(BROKEN_TOKENIZERS),
    }
    write(os.path.join(out, "lfm3-models.json"), text_of(index))


if __name__ == "__main__":
    main()
