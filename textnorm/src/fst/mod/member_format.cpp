/*
 * Unpacks a grammar member in two steps: inflate_member appends the decompressed bytes to a
 * string, and read_vector_file walks such bytes front to back through a bounds-checked reader.
 * Both describe bad data as text, one as its return value and the other in the fault field. State
 * and arc counts are checked against the bytes left before they size or drive anything.
 */
#include "textnorm/src/fst/mod/member_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace textnorm::fst::mod {

std::optional<std::string> inflate_member(std::string_view member, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::string("decoder unavailable");
  constexpr std::size_t input_buffer = 32768;
  unsigned char in[input_buffer] = {};
  // Inflated straight into `out`, sized by the gzip trailer's length (not
  // trusted beyond deflate's largest ratio): growing it chunk by chunk
  // copied a large grammar several times over.
  std::size_t expected = 65536;
  if (member.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(member.data() + member.size() - 4);
    const std::size_t stated = static_cast<std::size_t>(tail[0]) | static_cast<std::size_t>(tail[1]) << 8 |
                               static_cast<std::size_t>(tail[2]) << 16 | static_cast<std::size_t>(tail[3]) << 24;
    // The cap limits what a false length can reserve: a 1,000-byte member that states 4 GB gets at
    // most 1,032,000 bytes at first.
    expected = std::max<std::size_t>(1, std::min(stated, member.size() * 1032));
  }
  std::size_t written = out.size();
  out.resize(written + expected);
  std::size_t offset = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (offset == member.size()) break;
      const std::size_t n = std::min(input_buffer, member.size() - offset);
      std::memcpy(in, member.data() + offset, n);
      offset += n;
      z.next_in = in;
      z.avail_in = static_cast<uInt>(n);
    }
    // The trailer's length is only a first guess, so a full buffer grows by half its size, and by
    // at least 64 KiB, and decoding goes on.
    if (written == out.size()) out.resize(out.size() + std::max<std::size_t>(65536, out.size() / 2));
    // avail_out is a uInt, which can be narrower than size_t; offering at most 1 GiB a call keeps
    // the cast from cutting the value.
    const std::size_t room = std::min<std::size_t>(out.size() - written, 1u << 30);
    z.next_out = reinterpret_cast<unsigned char*>(out.data() + written);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    written += room - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string message = z.msg != nullptr ? z.msg : "corrupt data";
      inflateEnd(&z);
      out.resize(written);
      return message;
    }
  }
  out.resize(written);
  // Leftover bytes can sit in the input buffer or still be uncopied in member, so both places are
  // checked.
  const bool trailing = z.avail_in != 0 || offset != member.size();
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::string("unexpected end of stream");
  if (trailing) return std::string("data after the gzip member");
  return std::nullopt;
}

namespace {

// pos never passes data.size(), which keeps the subtraction data.size() - pos from wrapping. A
// failed get leaves pos alone, but a failed get_string may have consumed the length, so callers
// stop at the first failure.
struct reader {
  std::string_view data;
  std::size_t pos = 0;

  template <typename T>
  bool get(T& value) {
    if (data.size() - pos < sizeof(T)) return false;
    std::memcpy(&value, data.data() + pos, sizeof(T));
    pos += sizeof(T);
    return true;
  }
  bool get_string(std::string& s) {
    std::int32_t n = 0;
    if (!get(n) || n < 0 || data.size() - pos < static_cast<std::size_t>(n)) return false;
    s.assign(data.substr(pos, static_cast<std::size_t>(n)));
    pos += static_cast<std::size_t>(n);
    return true;
  }
};

}  // namespace

vector_file read_vector_file(std::string_view data, bool keep_states) {
  vector_file f;
  reader r{data};
  std::int32_t magic = 0;
  std::string type, arc_type;
  std::int64_t num_arcs = 0;
  // Here and below, the comma sets the fault and then returns f, and || compares a value only
  // after its read succeeded.
  if (!r.get(magic) || magic != vector_magic) return f.fault = "wrong magic number", f;
  if (!r.get_string(type) || type != "vector") return f.fault = "FST type is not vector", f;
  if (!r.get_string(arc_type) || arc_type != "standard") return f.fault = "arc type is not standard", f;
  if (!r.get(f.version) || f.version < 2) return f.fault = "version below 2", f;
  if (!r.get(f.flags)) return f.fault = "cut header", f;
  if (f.flags != 0) return f.fault = "symbol tables or alignment are not supported", f;
  if (!r.get(f.properties) || !r.get(f.start) || !r.get(f.num_states) || !r.get(num_arcs)) {
    return f.fault = "cut header", f;
  }
  // A state takes at least 12 bytes: a bound before anything is sized.
  if (f.num_states < 0 || static_cast<std::uint64_t>(f.num_states) > (data.size() - r.pos) / 12) {
    return f.fault = "state count does not fit the file", f;
  }
  // A start of -1 goes only with zero states: -1 with 3 states fails, and so does 0 with none.
  if (f.start < -1 || f.start >= f.num_states || (f.start == -1 && f.num_states != 0)) {
    return f.fault = "start state outside the file", f;
  }
  f.states_offset = r.pos;
  if (keep_states) f.states.resize(static_cast<std::size_t>(f.num_states));
  for (std::int64_t s = 0; s < f.num_states; ++s) {
    float final_weight = 0;
    std::int64_t arcs = 0;
    if (!r.get(final_weight) || !r.get(arcs)) return f.fault = "cut state", f;
    // An arc takes 16 bytes, four fields of 4: with 40 bytes left, a count of 2 passes and 3
    // fails. This check is why the four reads below can ignore their results.
    if (arcs < 0 || static_cast<std::uint64_t>(arcs) > (data.size() - r.pos) / 16) return f.fault = "cut state", f;
    if (keep_states) {
      f.states[static_cast<std::size_t>(s)].final_weight = final_weight;
      f.states[static_cast<std::size_t>(s)].arcs.reserve(static_cast<std::size_t>(arcs));
    }
    for (std::int64_t a = 0; a < arcs; ++a) {
      stored_arc arc{};
      r.get(arc.ilabel);
      r.get(arc.olabel);
      r.get(arc.weight);
      r.get(arc.nextstate);
      if (arc.nextstate < 0 || arc.nextstate >= f.num_states) return f.fault = "arc to a state outside the file", f;
      if (keep_states) f.states[static_cast<std::size_t>(s)].arcs.push_back(arc);
    }
  }
  if (r.pos != data.size()) return f.fault = "data after the last state", f;
  return f;
}

}  // namespace textnorm::fst::mod
