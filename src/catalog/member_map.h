// The member index's map: normalised member name to PakFileEntry, built once by a scanner
// and read-only afterwards.
//
// An open-addressing table of indices over an array of (name, entry) items kept in the
// order their names were first inserted; the names live in blocks owned by the map, so the
// views in the items never move. Building makes no allocation per member, which is what makes
// indexing an archive of hundreds of thousands of members cheap.
//
// Reading (find, count, iteration) changes nothing and is safe from any number of threads at
// once; reserve, stage and commit belong to the one thread that builds the map.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/pak_file_entry.h"

namespace vessard {

class MemberMap {
 public:
  struct Item {
    std::string_view name;  // normalised
    PakFileEntry entry;
  };
  using const_iterator = std::vector<Item>::const_iterator;
  using iterator = const_iterator;

  MemberMap() = default;
  MemberMap(MemberMap&&) = default;
  MemberMap& operator=(MemberMap&&) = default;

  // Makes room for n names, so that inserting them never grows the table.
  void reserve(std::size_t n);

  // Stores entries under their names, an entry replacing that of an equal name stored before:
  // stage each in order, then commit them all at once, which prefetches the table ahead of the
  // inserts. Staged names are not found until commit.
  void stage(std::string_view name, const PakFileEntry& entry);
  void commit();

  const_iterator find(std::string_view name) const;
  std::size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }

  const_iterator begin() const { return items.begin(); }
  const_iterator end() const { return items.end(); }
  std::size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }

 private:
  // The slot holding name, or the empty slot where it would go.
  std::size_t slotFor(std::string_view name, std::uint64_t hash) const;
  void grow(std::size_t capacity);
  std::string_view keep(std::string_view name);

  struct Staged {
    std::string_view name;  // already kept
    std::uint64_t hash;
    PakFileEntry entry;
  };
  void insertKept(const Staged& s);

  std::vector<Item> items;
  std::vector<Staged> staged;
  // 0 for an empty slot, else the item's index + 1 in the low 32 bits and the name's hash
  // in the high 32 bits, so that most mismatches are seen without touching the item.
  std::vector<std::uint64_t> slots;
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t blockLeft = 0;
  char* blockNext = nullptr;
};

}  // namespace vessard
