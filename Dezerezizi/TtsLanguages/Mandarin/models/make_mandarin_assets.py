#!/usr/bin/python3
"""Realistic Mandarin assets from Debian data packages, read as data.

Writes "pinyin_single.bin", "pinyin_phrases.bin" and the three HMM tables
("seg_hmm_start.bin", "seg_hmm_trans.bin", "seg_hmm_emit.bin") into a folder:

- singles: Unihan's kMandarin readings first, then kHanyuPinyin and kXHC1983,
  duplicates dropped (unicode-data);
- phrases: terra-pinyin's entries of two characters or more, made simplified
  character by character through kSimplifiedVariant, numbered syllables made
  tone-marked (rime-data-terra-pinyin);
- HMM tables: begin/middle/end/single counts per character and between states
  from the same words (single characters as one-character words), word
  joins weighted by word frequency, add-one smoothing, natural logarithms.

Standard library only; the same inputs give the same bytes.

  make_mandarin_assets.py --unihan /usr/share/unicode \
      --terra /usr/share/rime-data/terra_pinyin.dict.yaml <folder>
"""

import argparse
import bz2
import math
import os
import struct
import unicodedata

TONE_MARKS = {
    "a": "āáǎà", "e": "ēéěè", "i": "īíǐì", "o": "ōóǒò", "u": "ūúǔù", "v": "ǖǘǚǜ",
}


def unihan_fields(path, wanted):
    """(character, field, value) of the fields wanted, in file order."""
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field in wanted:
                yield chr(int(code[2:], 16)), field, value


def single_readings(readings_path):
    by_field = {"kMandarin": {}, "kHanyuPinyin": {}, "kXHC1983": {}}
    for char, field, value in unihan_fields(readings_path, by_field):
        readings = []
        for item in value.split():
            # kHanyuPinyin: "10019.020:tiàn,tiǎn"; kXHC1983: "1391.090:wàn".
            item = item.split(":", 1)[-1]
            readings.extend(r for r in item.split(",") if r)
        by_field[field][char] = readings
    singles = {}
    for field in ("kMandarin", "kHanyuPinyin", "kXHC1983"):
        for char, readings in by_field[field].items():
            merged = singles.setdefault(char, [])
            for reading in readings:
                reading = unicodedata.normalize("NFC", reading)
                if reading not in merged:
                    merged.append(reading)
    return singles


def simplified_variants(variants_path):
    simplified = {}
    for char, _, value in unihan_fields(variants_path, {"kSimplifiedVariant"}):
        # The first variant, when several are listed.
        simplified[char] = chr(int(value.split()[0][2:], 16))
    return simplified


def tone_marked(syllable):
    """zhong1 -> zhōng, lv4 -> lǜ, ma5 -> ma; the usual placement rule."""
    if not syllable or syllable[-1] not in "12345":
        return syllable.replace("v", "ü")
    tone = int(syllable[-1])
    letters = syllable[:-1].replace("ü", "v").replace("u:", "v")
    if tone == 5:
        return letters.replace("v", "ü")
    if "a" in letters:
        at = letters.index("a")
    elif "e" in letters:
        at = letters.index("e")
    elif "ou" in letters:
        at = letters.index("ou")
    else:
        vowels = [i for i, c in enumerate(letters) if c in "aeiouv"]
        if not vowels:
            return letters.replace("v", "ü")
        at = vowels[-1]
    marked = letters[:at] + TONE_MARKS[letters[at]][tone - 1] + letters[at + 1:]
    return marked.replace("v", "ü")


def weight_of(column):
    if column.endswith("%"):
        return float(column[:-1]) / 100.0
    return float(column)


def terra_entries(path):
    """(text, numbered syllables, weight) of the lines after the header."""
    with open(path, encoding="utf-8") as f:
        in_body = False
        for line in f:
            line = line.rstrip("\n")
            if not in_body:
                in_body = line == "..."
                continue
            if not line or line.startswith("#"):
                continue
            columns = line.split("\t")
            if len(columns) < 2:
                continue
            weight = 1.0
            if len(columns) >= 3 and columns[2]:
                try:
                    weight = weight_of(columns[2])
                except ValueError:
                    weight = 1.0
            yield columns[0], columns[1].split(), weight


def record_readings(readings):
    out = bytearray([len(readings)])
    for reading in readings:
        data = reading.encode("utf-8")
        out += bytes([len(data)]) + data
    return bytes(out)


def hmm_tables(words):
    """words: {text: weight} -> (start, trans, {char: [4 log-probs]})."""
    emissions = {}
    starts = [0.0] * 4
    trans = [[0.0] * 4 for _ in range(4)]
    lasts = [0.0] * 4
    for word in sorted(words):
        weight = words[word]
        chars = list(word)
        if len(chars) == 1:
            states = [3]
        else:
            states = [0] + [1] * (len(chars) - 2) + [2]
        for char, state in zip(chars, states):
            emissions.setdefault(char, [0.0] * 4)[state] += weight
        for a, b in zip(states, states[1:]):
            trans[a][b] += weight
        starts[states[0]] += weight
        lasts[states[-1]] += weight
    first_total = starts[0] + starts[3]
    for last in (2, 3):
        for first in (0, 3):
            trans[last][first] += lasts[last] * starts[first] / first_total

    def log_shares(counts):
        total = sum(c + 1 for c in counts)
        return [math.log((c + 1) / total) for c in counts]

    state_totals = [sum(e[s] for e in emissions.values()) for s in range(4)]
    vocabulary = len(emissions)
    emit = {char: [math.log((counts[s] + 1) / (state_totals[s] + vocabulary)) for s in range(4)]
            for char, counts in emissions.items()}
    return log_shares(starts), [log_shares(row) for row in trans], emit


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--unihan", required=True, help="folder of Unihan_Readings.txt.bz2 and Unihan_Variants.txt.bz2")
    parser.add_argument("--terra", required=True, help="terra_pinyin.dict.yaml")
    parser.add_argument("folder")
    args = parser.parse_args()

    singles = single_readings(os.path.join(args.unihan, "Unihan_Readings.txt.bz2"))
    simplified = simplified_variants(os.path.join(args.unihan, "Unihan_Variants.txt.bz2"))

    phrases = {}
    words = {}
    for text, syllables, weight in terra_entries(args.terra):
        text = "".join(simplified.get(c, c) for c in text)
        text = unicodedata.normalize("NFC", text)
        words[text] = words.get(text, 0.0) + weight
        if len(text) < 2 or len(syllables) != len(text):
            continue
        # The first reading listed for a phrase is kept.
        phrases.setdefault(text, [tone_marked(s) for s in syllables])
    for char in singles:
        words.setdefault(char, 1.0)

    os.makedirs(args.folder, exist_ok=True)

    def write(name, data):
        path = os.path.join(args.folder, name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)

    single_bytes = bytearray()
    for char in sorted(singles, key=ord):
        readings = [r for r in singles[char] if len(r.encode("utf-8")) < 256][:255]
        single_bytes += struct.pack("<I", ord(char)) + record_readings(readings)
    write("pinyin_single.bin", bytes(single_bytes))

    phrase_bytes = bytearray()
    for text in sorted(phrases):
        data = text.encode("utf-8")
        if len(data) > 0xFFFF:
            continue
        phrase_bytes += struct.pack("<H", len(data)) + data + record_readings(phrases[text])
    write("pinyin_phrases.bin", bytes(phrase_bytes))

    start, trans, emit = hmm_tables(words)
    write("seg_hmm_start.bin", struct.pack("<4f", *start))
    write("seg_hmm_trans.bin", struct.pack("<16f", *[v for row in trans for v in row]))
    emit_bytes = bytearray()
    for char in sorted(emit, key=ord):
        emit_bytes += struct.pack("<I4f", ord(char), *emit[char])
    write("seg_hmm_emit.bin", bytes(emit_bytes))


if __name__ == "__main__":
    main()
