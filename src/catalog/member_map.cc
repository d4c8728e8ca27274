/*
 * Builds and searches a hash table whose slots refer to items by index, with the names copied into
 * blocks. Staging copies and hashes a name and queues it; commit sizes the table for the whole
 * queue, then replays it in order, so a later equal name replaces the entry but keeps the item's
 * position. Inserts and lookups share one linear probe, which needs a non-empty table and ends
 * only at a match or a free slot.
 */
#include "catalog/member_map.h"

#include <bit>
#include <cstring>
#include <functional>

namespace vessard {

namespace {

constexpr std::size_t blockSize = 64 << 10;

std::uint64_t hashName(std::string_view name) { return std::hash<std::string_view>{}(name); }

std::uint64_t slotValue(std::uint64_t hash, std::size_t index) {
  // Index 0 with hash 0xAAAAAAAA00000005 gives 0xAAAAAAAA00000001; the + 1 keeps an occupied slot
  // from ever being 0.
  return (hash & 0xFFFFFFFF00000000ull) | std::uint64_t(index + 1);
}

}  // namespace

void MemberMap::reserve(std::size_t n) {
  items.reserve(n);
  // At most half full, a power of two for masking.
  std::size_t want = std::bit_ceil(std::max<std::size_t>(2 * n, 16));
  if (want > slots.size()) grow(want);
}

void MemberMap::grow(std::size_t capacity) {
  std::vector<std::uint64_t> old = std::move(slots);
  slots.assign(capacity, 0);
  for (std::uint64_t s : old) {
    if (s == 0) continue;
    const Item& item = items[(s & 0xFFFFFFFF) - 1];
    // The slot lacks the hash's low half, which picks the position, so the name is hashed again;
    // the value itself doesn't depend on capacity.
    slots[slotFor(item.name, hashName(item.name))] = s;
  }
}

std::size_t MemberMap::slotFor(std::string_view name, std::uint64_t hash) const {
  std::size_t mask = slots.size() - 1;
  std::uint64_t high = hash & 0xFFFFFFFF00000000ull;
  for (std::size_t at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
    std::uint64_t s = slots[at];
    if (s == 0) return at;
    if ((s & 0xFFFFFFFF00000000ull) == high && items[(s & 0xFFFFFFFF) - 1].name == name) {
      return at;
    }
  }
}

std::string_view MemberMap::keep(std::string_view name) {
  if (name.size() > blockLeft) {
    // A name longer than blockSize gets a block of its own size; what was left of the previous
    // block stays unused.
    std::size_t size = std::max(blockSize, name.size());
    blocks.push_back(std::make_unique<char[]>(size));
    blockNext = blocks.back().get();
    blockLeft = size;
  }
  // blockNext is still null if an empty name comes first.
  if (!name.empty()) std::memcpy(blockNext, name.data(), name.size());
  std::string_view kept(blockNext, name.size());
  blockNext += name.size();
  blockLeft -= name.size();
  return kept;
}

void MemberMap::insertKept(const Staged& s) {
  std::size_t at = slotFor(s.name, s.hash);
  if (slots[at] != 0) {
    items[(slots[at] & 0xFFFFFFFF) - 1].entry = s.entry;
    return;
  }
  slots[at] = slotValue(s.hash, items.size());
  items.push_back({s.name, s.entry});
}

void MemberMap::stage(std::string_view name, const PakFileEntry& entry) {
  if (staged.capacity() == 0) staged.reserve(std::max<std::size_t>(16, items.capacity()));
  staged.push_back({keep(name), hashName(name), entry});
}

void MemberMap::commit() {
  // Counts repeated names too, so the table can't grow during the loop and mask stays valid.
  reserve(items.size() + staged.size());
  // The slots are touched in hash order, that is at random: fetching a few inserts ahead
  // overlaps the cache misses that would otherwise come one after another.
  constexpr std::size_t ahead = 16;
  std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (i + ahead < staged.size()) {
      __builtin_prefetch(&slots[std::size_t(staged[i + ahead].hash) & mask]);
    }
    insertKept(staged[i]);
  }
  staged.clear();
  staged.shrink_to_fit();
}

MemberMap::const_iterator MemberMap::find(std::string_view name) const {
  // With no slots the mask would wrap to all ones and the probe would read out of bounds.
  if (slots.empty()) return end();
  std::uint64_t s = slots[slotFor(name, hashName(name))];
  return s == 0 ? end() : items.begin() + std::ptrdiff_t((s & 0xFFFFFFFF) - 1);
}

}  // namespace vessard
