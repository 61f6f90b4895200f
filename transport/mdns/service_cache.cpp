#include "transport/mdns/service_cache.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>

namespace quelt::transport::mdns {

std::string ServiceCache::key(std::string_view name) {
  std::string k(name);
  std::transform(k.begin(), k.end(), k.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return k;
}

namespace {

// Makes room for `k` in `table` when needed. A source at its limit loses its own entry
// confirmed least recently; a full table loses the entry confirmed least recently of the
// source that holds most entries, so senders that fill the table push each other out, never
// a peer that holds fewer entries than they do. Returns the key of the entry dropped, if any.
template <class Table>
std::optional<std::string> make_room(Table &table, const std::string &k,
                                     const asio::ip::address &source) {
  if (table.count(k)) return std::nullopt;
  const auto of_source = static_cast<size_t>(std::count_if(
      table.begin(), table.end(), [&](const auto &e) { return e.second.source == source; }));
  const bool source_full = of_source >= ServiceCache::kMaxPerSource;
  if (!source_full && table.size() < ServiceCache::kMaxInstances) return std::nullopt;
  std::map<asio::ip::address, size_t> per_source;
  for (const auto &[key, e] : table) ++per_source[e.source];
  auto loser = table.end();
  auto rank = [&](const auto &e) {
    return std::pair(-static_cast<long>(per_source[e.source]), e.seen);
  };
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (source_full && it->second.source != source) continue;
    if (loser == table.end() || rank(it->second) < rank(loser->second)) loser = it;
  }
  if (loser == table.end()) return std::nullopt;
  std::string dropped = loser->first;
  table.erase(loser);
  return dropped;
}

// When an entry counts as confirmed: now, unless the same source confirmed it less than
// kConfirmInterval ago. Repeating an announcement faster than peers announce gains nothing.
template <class Table>
Clock::time_point confirmed_at(const Table &table, const std::string &k,
                               const asio::ip::address &source, Clock::time_point now) {
  auto it = table.find(k);
  if (it != table.end() && it->second.source == source &&
      now - it->second.seen < ServiceCache::kConfirmInterval)
    return it->second.seen;
  return now;
}

}  // namespace

std::vector<ServiceEvent> ServiceCache::apply(const Message &m, Clock::time_point now,
                                              const asio::ip::address &source) {
  if (!m.response) return {};
  std::set<std::string> flushed;  // hosts whose address set this message replaces
  for (const auto &r : m.records) {
    const auto until = now + std::min<std::chrono::seconds>(std::chrono::seconds(r.ttl), kMaxTtl);
    const std::string k = key(r.name);
    switch (r.type) {
      case kPtr: {
        if (!names_equal(r.name, service_)) break;
        const std::string instance = key(r.target);
        dirty_.insert(instance);
        if (r.ttl == 0) {
          ptr_.erase(instance);
          break;
        }
        if (auto dropped = make_room(ptr_, instance, source)) dirty_.insert(*dropped);
        const Origin origin{source, confirmed_at(ptr_, instance, source, now)};
        ptr_[instance] = Ptr{origin, r.target, until};
        break;
      }
      case kSrv: {
        dirty_.insert(k);
        if (r.ttl == 0) {
          srv_.erase(k);
          break;
        }
        if (auto dropped = make_room(srv_, k, source)) dirty_.insert(*dropped);
        const Origin origin{source, confirmed_at(srv_, k, source, now)};
        srv_[k] = Srv{origin, r.target, key(r.target), r.port, until};
        break;
      }
      case kTxt: {
        dirty_.insert(k);
        if (r.ttl == 0) {
          txt_.erase(k);
          break;
        }
        if (auto dropped = make_room(txt_, k, source)) dirty_.insert(*dropped);
        const Origin origin{source, confirmed_at(txt_, k, source, now)};
        txt_[k] = Txt{origin, r.txt, until};
        break;
      }
      case kA:
      case kAaaa: {
        dirty_hosts_.insert(k);
        if (r.ttl == 0) {
          if (auto it = addrs_.find(k); it != addrs_.end()) it->second.addrs.erase(r.address);
          break;
        }
        if (auto dropped = make_room(addrs_, k, source)) dirty_hosts_.insert(*dropped);
        const Origin origin{source, confirmed_at(addrs_, k, source, now)};
        auto &host = addrs_[k];
        static_cast<Origin &>(host) = origin;
        if (r.cache_flush && flushed.insert(k).second)
          host.addrs.clear();  // the message holds the whole set
        if (host.addrs.size() < kMaxAddresses || host.addrs.count(r.address))
          host.addrs[r.address] = until;
        break;
      }
      default:
        break;
    }
  }
  return diff();
}

std::vector<ServiceEvent> ServiceCache::expire(Clock::time_point now) {
  std::erase_if(ptr_, [&](const auto &e) { return e.second.until <= now; });
  std::erase_if(srv_, [&](const auto &e) { return e.second.until <= now; });
  std::erase_if(txt_, [&](const auto &e) { return e.second.until <= now; });
  for (auto &[k, host] : addrs_)
    std::erase_if(host.addrs, [&](const auto &e) { return e.second <= now; });
  std::erase_if(addrs_, [](const auto &e) { return e.second.addrs.empty(); });
  all_dirty_ = true;
  return diff();
}

std::vector<ServiceEvent> ServiceCache::resolved() const {
  std::vector<ServiceEvent> out;
  for (const auto &[k, e] : reported_) out.push_back(e);
  return out;
}

std::optional<ServiceEvent> ServiceCache::resolve(const std::string &k) const {
  auto ptr = ptr_.find(k);
  if (ptr == ptr_.end()) return std::nullopt;
  auto s = srv_.find(k);
  if (s == srv_.end()) return std::nullopt;
  auto a = addrs_.find(s->second.host_key);
  if (a == addrs_.end() || a->second.addrs.empty()) return std::nullopt;
  ServiceEvent e;
  e.kind = ServiceEvent::Kind::Resolved;
  e.instance = ptr->second.name;
  e.port = s->second.port;
  for (const auto &[addr, until] : a->second.addrs) e.addresses.push_back(addr);
  std::stable_partition(e.addresses.begin(), e.addresses.end(),
                        [](const auto &x) { return x.is_v4(); });
  if (auto t = txt_.find(k); t != txt_.end()) e.txt = t->second.strings;
  return e;
}

// Looks again only at the instances a message or expiry may have changed: those whose
// records changed, and those whose SRV names a host whose addresses changed. A flood of
// messages then costs each message its own records, not the whole table.
std::vector<ServiceEvent> ServiceCache::diff() {
  std::set<std::string> keys;
  if (all_dirty_) {
    for (const auto &[k, e] : ptr_) keys.insert(k);
    for (const auto &[k, e] : reported_) keys.insert(k);
  } else {
    keys = std::move(dirty_);
    if (!dirty_hosts_.empty())
      for (const auto &[k, srv] : srv_)
        if (dirty_hosts_.count(srv.host_key)) keys.insert(k);
  }
  dirty_.clear();
  dirty_hosts_.clear();
  all_dirty_ = false;
  std::vector<ServiceEvent> removed, resolved;
  for (const auto &k : keys) {
    auto now = resolve(k);
    auto old = reported_.find(k);
    if (!now) {
      if (old != reported_.end()) {
        removed.push_back(
            ServiceEvent{ServiceEvent::Kind::Removed, old->second.instance, {}, 0, {}});
        reported_.erase(old);
      }
      continue;
    }
    if (old == reported_.end() || old->second.addresses != now->addresses ||
        old->second.port != now->port || old->second.txt != now->txt)
      resolved.push_back(*now);
    reported_[k] = std::move(*now);
  }
  removed.insert(removed.end(), std::make_move_iterator(resolved.begin()),
                 std::make_move_iterator(resolved.end()));
  return removed;
}

}  // namespace quelt::transport::mdns
