#!/usr/bin/python3
"""What a converter reads from a maker's published files, checked before
use: the source folder's files (each a regular file inside the folder, of a
bounded size), JSON configuration values of the expected Python type and
range, and a safetensors checkpoint (an 8-byte little-endian header length,
a JSON header naming each tensor's type, shape and byte range, then the
data): every range inside the file, none overlapping, each as long as its
shape and type say. Each refusal is a ConversionError whose text names the
file and what is wrong; a malformed checkpoint is a CheckpointError of a
kind.

Run as a program on one file it reads that file as a checkpoint and prints
"ok" and its tensor count, or the refusal's kind and then its text.
"""

import json
import mmap
import os
import sys

import numpy as np

MAX_JSON_BYTES = 64 << 20
MAX_HEADER_BYTES = 100 << 20
ITEM_BYTES = {"F64": 8, "F32": 4, "F16": 2, "BF16": 2, "I64": 8, "I32": 4, "I16": 2, "I8": 1, "U8": 1, "BOOL": 1}


class ConversionError(Exception):
    """A source the converter cannot build from; its text is the one line
    the protocol's standard error carries."""


class CheckpointError(ConversionError):
    """A safetensors file that is not well formed. `kind` names the fault as
    the C++ reader's SafetensorsError::Kind does: truncated, headerLength,
    notJson, notObject, entry, dtype, shape, offsets, outsideData,
    sizeMismatch, overlap."""

    def __init__(self, kind, text):
        super().__init__(text)
        self.kind = kind


SHOWN_CHARACTERS = 120


def cut(text):
    """Text for a message, cut when long, so that a list of a million
    entries or a name of a megabyte still gives a line one can read."""
    if len(text) <= SHOWN_CHARACTERS:
        return text
    return "%s... (%d characters)" % (text[:SHOWN_CHARACTERS], len(text))


def shown(value):
    """A value for a message: its JSON text, cut when long."""
    return cut(json.dumps(value))


def source_path(source, name):
    """SRC_DIR/name, refused when missing, not a regular file or resolving
    outside SRC_DIR."""
    path = os.path.join(source, name)
    root = os.path.realpath(source)
    real = os.path.realpath(path)
    if os.path.commonpath([root, real]) != root:
        raise ConversionError("%s: lies outside the source folder" % name)
    if not os.path.isfile(real):
        raise ConversionError("%s: missing from the source folder" % name)
    return real


def read_bytes(source, name, limit=MAX_JSON_BYTES):
    path = source_path(source, name)
    size = os.path.getsize(path)
    if size > limit:
        raise ConversionError("%s: %d bytes, more than the %d a file of its kind may have" % (name, size, limit))
    with open(path, "rb") as f:
        return f.read(limit + 1)


def read_json(source, name):
    try:
        value = json.loads(read_bytes(source, name).decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise ConversionError("%s: not JSON (%s)" % (name, error))
    if not isinstance(value, dict):
        raise ConversionError("%s: not a JSON object" % name)
    return value


def field(document, path, file, kind):
    """The value at a dotted path, of Python type `kind`."""
    value = document
    for key in path.split("."):
        if not isinstance(value, dict) or key not in value:
            raise ConversionError("%s: %s is missing" % (file, path))
        value = value[key]
    if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
        raise ConversionError("%s: %s is %s, not an integer" % (file, path, shown(value)))
    if kind is float and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise ConversionError("%s: %s is %s, not a number" % (file, path, shown(value)))
    if kind not in (int, float) and not isinstance(value, kind):
        raise ConversionError("%s: %s is %s, not of the expected kind" % (file, path, shown(value)))
    return value


def positive(document, path, file, maximum=1 << 20):
    value = field(document, path, file, int)
    if not 0 < value <= maximum:
        raise ConversionError("%s: %s is %d, outside 1 ... %d" % (file, path, value, maximum))
    return value


def require(document, path, file, expected):
    value = field(document, path, file, type(expected) if not isinstance(expected, float) else float)
    if value != expected:
        raise ConversionError("%s: %s is %s; the converter builds %s" % (file, path, shown(value),
                                                                         shown(expected)))


def optional_tensor(name):
    """Bookkeeping of training kept beside the weights and never read."""
    return name.endswith(".num_batches_tracked")


class SafetensorsCheckpoint:
    """A safetensors file, mapped and checked; get() copies one tensor out
    and lets the mapped pages go. `name` stands for the file in messages."""

    def __init__(self, path, name, on_read):
        self.name = name
        self.file = open(path, "rb")
        size = os.fstat(self.file.fileno()).st_size
        if size < 8:
            raise CheckpointError("truncated", "%s: %d bytes, too short for a header" % (self.name, size))
        self.map = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)
        length = int.from_bytes(self.map[:8], "little")
        if length < 2 or length > min(MAX_HEADER_BYTES, size - 8):
            raise CheckpointError("headerLength", "%s: header length %d does not fit the file of %d bytes" % (
                self.name, length, size))
        try:
            header = json.loads(self.map[8:8 + length].decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            raise CheckpointError("notJson", "%s: the header is not JSON (%s)" % (self.name, error))
        if not isinstance(header, dict):
            raise CheckpointError("notObject", "%s: the header is not a JSON object" % self.name)
        self.base = 8 + length
        data_bytes = size - self.base
        self.entries = {}
        spans = []
        for name, entry in header.items():
            if name == "__metadata__":
                continue
            where = "%s: tensor %s" % (self.name, cut(name))
            if not isinstance(entry, dict):
                raise CheckpointError("entry", "%s is not described by an object" % where)
            dtype, dims, offsets = entry.get("dtype"), entry.get("shape"), entry.get("data_offsets")
            if dtype not in ITEM_BYTES:
                raise CheckpointError("dtype", "%s has the unknown type %s" % (where, shown(dtype)))
            if not isinstance(dims, list) or any(isinstance(d, bool) or not isinstance(d, int) or d < 0 for d in dims):
                raise CheckpointError("shape", "%s has the shape %s, not a list of sizes" % (where, shown(dims)))
            if not isinstance(offsets, list) or len(offsets) != 2 or \
                    any(isinstance(o, bool) or not isinstance(o, int) for o in offsets):
                raise CheckpointError("offsets", "%s has the offsets %s, not two integers" % (where, shown(offsets)))
            begin, end = offsets
            if not 0 <= begin <= end <= data_bytes:
                # Text as before; the kind tells a pair out of order from a span past the data.
                raise CheckpointError("offsets" if not 0 <= begin <= end else "outsideData",
                                      "%s lies at %d ... %d, outside the %d data bytes" % (where, begin, end,
                                                                                         data_bytes))
            count = 1
            for d in dims:
                count *= d
            if count * ITEM_BYTES[dtype] != end - begin:
                raise CheckpointError("sizeMismatch", "%s of shape %s and type %s needs %d bytes, its range holds %d"
                                      % (where, dims, dtype, count * ITEM_BYTES[dtype], end - begin))
            self.entries[name] = (dtype, tuple(dims), begin, end)
            if end > begin:
                spans.append((begin, end, name))
        spans.sort()
        for (b0, e0, n0), (b1, e1, n1) in zip(spans, spans[1:]):
            if b1 < e0:
                raise CheckpointError("overlap", "%s: tensors %s and %s overlap" % (self.name, cut(n0), cut(n1)))
        self.on_read = on_read
        self.used = set()

    def check(self, expected):
        """Exactly the expected tensors, each float32 of its shape."""
        for name, dims in sorted(expected.items()):
            if name not in self.entries:
                raise ConversionError("%s: tensor %s is missing" % (self.name, name))
            dtype, actual, _, _ = self.entries[name]
            if actual != tuple(dims):
                raise ConversionError("%s: tensor %s has shape %s, expected %s" % (
                    self.name, name, list(actual), list(dims)))
            if dtype != "F32":
                raise ConversionError("%s: tensor %s is %s, expected F32" % (self.name, name, dtype))
        for name in sorted(self.entries):
            if name not in expected and not optional_tensor(name):
                raise ConversionError("%s: tensor %s is not part of the model the configuration describes" % (
                    self.name, cut(name)))

    def check_finite(self, names, on_checked):
        """Refuses the first tensor holding a NaN or an infinity: such a
        weight makes every output of its graph a NaN."""
        page = mmap.PAGESIZE
        for name in sorted(names):
            _, _, begin, end = self.entries[name]
            start = self.base + begin
            # In slices, so a large matrix needs no second copy in memory.
            step = 1 << 22
            for first in range(0, (end - begin) // 4, step):
                count = min(step, (end - begin) // 4 - first)
                values = np.frombuffer(self.map, dtype="<f4", count=count, offset=start + 4 * first)
                finite = np.isfinite(values)
                if not finite.all():
                    bad = float(values[np.argmin(finite)])
                    raise ConversionError("%s: tensor %s holds %s, not a number a model can compute with" % (
                        self.name, name, "NaN" if bad != bad else ("+Inf" if bad > 0 else "-Inf")))
            if end > begin:
                first_page = start // page * page
                self.map.madvise(mmap.MADV_DONTNEED, first_page, self.base + end - first_page)
            on_checked(end - begin)

    def get(self, name, dims):
        if name not in self.entries:
            raise ConversionError("%s: tensor %s is missing" % (self.name, name))
        dtype, actual, begin, end = self.entries[name]
        if actual != tuple(dims) or dtype != "F32":
            raise ConversionError("%s: tensor %s has shape %s, expected %s" % (self.name, name, list(actual),
                                                                              list(dims)))
        start = self.base + begin
        values = np.frombuffer(self.map, dtype="<f4", count=(end - begin) // 4, offset=start)
        values = values.astype(np.float32).reshape(dims)
        page = mmap.PAGESIZE
        first = start // page * page
        if end > begin:
            self.map.madvise(mmap.MADV_DONTNEED, first, self.base + end - first)
        self.used.add(name)
        self.on_read(end - begin)
        return values


def main(argv):
    if len(argv) != 2:
        print("usage: checkpoint_reader.py FILE", file=sys.stderr)
        return 2
    try:
        checkpoint = SafetensorsCheckpoint(argv[1], os.path.basename(argv[1]), lambda count: None)
    except CheckpointError as error:
        print(error.kind)
        print(error)
        return 1
    print("ok %d" % len(checkpoint.entries))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
