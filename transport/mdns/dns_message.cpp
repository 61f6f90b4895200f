/*
 * Encodes and decodes DNS messages for multicast DNS. Encoding appends to a Writer and gives up at
 * the first value that does not fit the format; decoding walks a Reader over the bytes, whose `ok`
 * flag stays false after the first bad read. Names are written in full, but compression pointers
 * are understood when reading. The three record sections of a received message end up in one list,
 * and records of other types or classes are skipped.
 */
#include "transport/mdns/dns_message.hpp"

#include <cctype>

namespace quelt::transport::mdns {

namespace {
constexpr size_t kMaxMessage = 9000;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxEntries = 256;

struct Writer {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  // Writes each label behind its length byte and ends with a zero: "a.local" becomes 1 "a" 5
  // "local" 0. One trailing dot is accepted, so names from the Reader can be written back; an
  // empty name gives just the zero.
  Status name(std::string_view n) {
    if (n.size() > kMaxName) return make_error("DNS name too long");
    size_t i = 0;
    while (i < n.size()) {
      size_t j = n.find('.', i);
      if (j == std::string_view::npos) j = n.size();
      const size_t len = j - i;
      // An empty label would read as the end of the name, and a length above 63 would set the top
      // bits that mark a pointer.
      if (len == 0 || len > 63) return make_error("invalid DNS label");
      u8(static_cast<uint8_t>(len));
      b.insert(b.end(), n.begin() + static_cast<ptrdiff_t>(i),
               n.begin() + static_cast<ptrdiff_t>(j));
      i = j + 1;
    }
    u8(0);
    return {};
  }
};

// Reads past the end give 0 and clear `ok`, which is not set again, so a caller may read several
// fields and test once.
struct Reader {
  std::span<const uint8_t> d;
  size_t p = 0;
  bool ok = true;
  uint8_t u8() {
    if (p + 1 > d.size()) return fail8();
    return d[p++];
  }
  uint16_t u16() {
    if (p + 2 > d.size()) return static_cast<uint16_t>(fail8());
    p += 2;
    return static_cast<uint16_t>(d[p - 2] << 8 | d[p - 1]);
  }
  uint32_t u32() {
    // The high half is read in its own statement because the operands of `|` have no fixed
    // evaluation order.
    const uint32_t hi = u16();
    return hi << 16 | u16();
  }
  uint8_t fail8() {
    ok = false;
    return 0;
  }
  // Reads a name at `q`, following compression pointers backwards only, at most 16 hops.
  std::string name_at(size_t &q) {
    // `q` ends up just behind the name as stored at the starting place: after the zero byte, or
    // after the first pointer if there is one. The text gets a dot after each label, so the root
    // name is empty.
    std::string out;
    size_t pos = q;
    bool jumped = false;
    for (int hops = 0; ok;) {
      if (pos >= d.size()) return ok = false, std::string();
      const uint8_t len = d[pos];
      if (len == 0) {
        if (!jumped) q = pos + 1;
        break;
      }
      if ((len & 0xc0) == 0xc0) {
        // Going backwards is not enough to end the walk: a label at 12 followed by a pointer at 14
        // back to 12 would repeat for ever. The hop count stops it.
        if (pos + 1 >= d.size() || ++hops > 16) return ok = false, std::string();
        // The low 14 bits are an offset from the start of the message: c0 0c points to 12, the
        // first byte after the header.
        const size_t target = static_cast<size_t>(len & 0x3f) << 8 | d[pos + 1];
        if (target >= pos) return ok = false, std::string();
        if (!jumped) q = pos + 2;
        jumped = true;
        pos = target;
        continue;
      }
      // Lengths with just one of the two top bits set are neither label nor pointer. Past this
      // test `len` is at most 63.
      if ((len & 0xc0) != 0 || pos + 1 + len > d.size()) return ok = false, std::string();
      out.append(reinterpret_cast<const char *>(d.data() + pos + 1), len);
      out.push_back('.');
      if (out.size() > kMaxName) return ok = false, std::string();
      pos += 1 + len;
    }
    return out;
  }
  std::string name() { return name_at(p); }
};
}  // namespace

bool names_equal(std::string_view a, std::string_view b) {
  // A trailing dot counts: "a.local" and "a.local." differ.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view first_label(std::string_view name) {
  // Without a dot, find gives npos and the whole name is returned.
  return name.substr(0, name.find('.'));
}

Result<std::vector<uint8_t>> encode(const Message &m) {
  Writer w;
  w.u16(m.id);
  w.u16(m.response ? 0x8400 : 0);  // response + authoritative
  w.u16(static_cast<uint16_t>(m.questions.size()));
  w.u16(static_cast<uint16_t>(m.records.size()));
  // The authority and additional counts stay zero, as all records go out as answers.
  w.u16(0);
  w.u16(0);
  for (const auto &q : m.questions) {
    QUELT_CHECK(w.name(q.name));
    w.u16(q.type);
    // Class 1 is Internet; multicast DNS uses the top bit as a flag, so a question asking for a
    // unicast reply carries 0x8001.
    w.u16(static_cast<uint16_t>(1 | (q.unicast_response ? 0x8000 : 0)));
  }
  for (const auto &r : m.records) {
    QUELT_CHECK(w.name(r.name));
    w.u16(r.type);
    w.u16(static_cast<uint16_t>(1 | (r.cache_flush ? 0x8000 : 0)));
    w.u32(r.ttl);
    // The data is built apart because its length goes in front of it and is known only afterwards.
    Writer rd;
    switch (r.type) {
      case kPtr:
        QUELT_CHECK(rd.name(r.target));
        break;
      case kSrv:
        // Priority and weight, both zero, come before the port.
        rd.u16(0);
        rd.u16(0);
        rd.u16(r.port);
        QUELT_CHECK(rd.name(r.target));
        break;
      case kTxt:
        // TXT data must hold at least one string, so an empty list is sent as one of length zero.
        // The decoder drops such strings and gets the empty list back.
        if (r.txt.empty()) rd.u8(0);
        for (const auto &s : r.txt) {
          if (s.size() > 255) return make_error("TXT string too long");
          rd.u8(static_cast<uint8_t>(s.size()));
          rd.b.insert(rd.b.end(), s.begin(), s.end());
        }
        break;
      case kA: {
        if (!r.address.is_v4()) return make_error("A record needs an IPv4 address");
        auto a = r.address.to_v4().to_bytes();
        rd.b.assign(a.begin(), a.end());
        break;
      }
      case kAaaa: {
        if (!r.address.is_v6()) return make_error("AAAA record needs an IPv6 address");
        auto a = r.address.to_v6().to_bytes();
        rd.b.assign(a.begin(), a.end());
        break;
      }
      default:
        return make_error("unsupported record type");
    }
    if (rd.b.size() > 0xffff) return make_error("record too long");
    w.u16(static_cast<uint16_t>(rd.b.size()));
    w.b.insert(w.b.end(), rd.b.begin(), rd.b.end());
  }
  if (w.b.size() > kMaxMessage) return make_error("DNS message too long");
  return std::move(w.b);
}

Result<Message> decode(std::span<const uint8_t> data) {
  if (data.size() > kMaxMessage) return make_error("DNS message too long");
  Reader r{data};
  Message m;
  m.id = r.u16();
  const uint16_t flags = r.u16();
  m.response = flags & 0x8000;
  const size_t qd = r.u16();
  // The order in which these three counts are read is not fixed, but their sum is the same either
  // way.
  const size_t total = static_cast<size_t>(r.u16()) + r.u16() + r.u16();
  if (!r.ok) return make_error("DNS message truncated");
  if (qd > kMaxEntries || total > kMaxEntries)
    return make_error("DNS message has too many entries");
  for (size_t i = 0; i < qd; ++i) {
    Question q;
    q.name = r.name();
    q.type = r.u16();
    q.unicast_response = r.u16() & 0x8000;
    if (!r.ok) return make_error("DNS question malformed");
    m.questions.push_back(std::move(q));
  }
  for (size_t i = 0; i < total; ++i) {
    Record rec;
    rec.name = r.name();
    rec.type = r.u16();
    const uint16_t cls = r.u16();
    rec.cache_flush = cls & 0x8000;
    rec.ttl = r.u32();
    const size_t len = r.u16();
    // The switch below indexes `data` directly and relies on this bound.
    if (!r.ok || r.p + len > data.size()) return make_error("DNS record malformed");
    const size_t start = r.p, end = r.p + len;
    // The top bit is the cache-flush flag and is masked off before comparing with the Internet
    // class.
    bool keep = (cls & 0x7fff) == 1;
    switch (rec.type) {
      case kPtr: {
        // Names are read through a copy of the position, on the whole message, since pointers may
        // lead to earlier parts. One that runs past `end` drops the record; a malformed one fails
        // the message below.
        size_t q = start;
        rec.target = r.name_at(q);
        keep = keep && r.ok && q <= end;
        break;
      }
      case kSrv: {
        // Six bytes of priority, weight and port, plus at least one for the target name.
        if (len < 7) return make_error("DNS SRV record malformed");
        rec.port = static_cast<uint16_t>(data[start + 4] << 8 | data[start + 5]);
        size_t q = start + 6;
        rec.target = r.name_at(q);
        keep = keep && r.ok && q <= end;
        break;
      }
      case kTxt: {
        size_t q = start;
        while (q < end) {
          const size_t n = data[q];
          // With `end - q` at 4, a length byte of 3 just fits and 4 is refused.
          if (q + 1 + n > end) return make_error("DNS TXT record malformed");
          if (n > 0) rec.txt.emplace_back(reinterpret_cast<const char *>(data.data() + q + 1), n);
          q += 1 + n;
        }
        break;
      }
      case kA: {
        if (len != 4) return make_error("DNS A record malformed");
        asio::ip::address_v4::bytes_type a;
        std::copy(data.begin() + static_cast<ptrdiff_t>(start),
                  data.begin() + static_cast<ptrdiff_t>(end), a.begin());
        rec.address = asio::ip::address_v4(a);
        break;
      }
      case kAaaa: {
        if (len != 16) return make_error("DNS AAAA record malformed");
        asio::ip::address_v6::bytes_type a;
        std::copy(data.begin() + static_cast<ptrdiff_t>(start),
                  data.begin() + static_cast<ptrdiff_t>(end), a.begin());
        rec.address = asio::ip::address_v6(a);
        break;
      }
      default:
        keep = false;
    }
    if (!r.ok) return make_error("DNS record malformed");
    // Moves to the declared end whatever the case above consumed, which is how unknown types are
    // passed over.
    r.p = end;
    if (keep) m.records.push_back(std::move(rec));
  }
  return m;
}

}  // namespace quelt::transport::mdns
