/*
 * Keeps fields in one vector and finds them by a linear scan with equalFold, so order and repeated
 * names survive. Clearing moves field strings to a spare list, from which set and add draw through
 * append before making new ones. Views returned by get and values point into the stored strings,
 * so they must not outlive a change to the list.
 */
#include "platform/http/headers.h"

#include <algorithm>

namespace vessard::http {

std::string_view Headers::get(std::string_view name) const {
  for (const auto& f : list) {
    if (equalFold(f.first, name)) return f.second;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(list.begin(), list.end(),
                     [&](const Field& f) { return equalFold(f.first, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : list) {
    if (equalFold(f.first, name)) out.emplace_back(f.second);
  }
  return out;
}

void Headers::set(std::string_view name, std::string_view value) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (equalFold(it->first, name)) {
      it->second.assign(value);
      // The first match keeps its place and its spelling of the name; later matches go. Setting a
      // to 9 in A:1, B:2, a:3 leaves A:9, B:2.
      list.erase(std::remove_if(it + 1, list.end(),
                                [&](const Field& f) { return equalFold(f.first, name); }),
                 list.end());
      return;
    }
  }
  append(name, value);
}

void Headers::add(std::string_view name, std::string_view value) { append(name, value); }

void Headers::clear() {
  // A request with a huge header block must not leave its strings behind for the
  // connection's life: a few dozen fields are kept, the usual answer or request needs fewer.
  constexpr std::size_t kKeep = 32;
  for (Field& f : list) {
    // With spare empty, clearing 40 fields keeps 32 and frees 8.
    if (spare.size() == kKeep) break;
    spare.push_back(std::move(f));
  }
  list.clear();
}

void Headers::append(std::string_view name, std::string_view value) {
  if (spare.empty()) {
    list.emplace_back(std::string(name), std::string(value));
    return;
  }
  Field& f = list.emplace_back(std::move(spare.back()));
  spare.pop_back();
  f.first.assign(name);
  f.second.assign(value);
}

void Headers::del(std::string_view name) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Field& f) { return equalFold(f.first, name); }),
             list.end());
}

}  // namespace vessard::http
