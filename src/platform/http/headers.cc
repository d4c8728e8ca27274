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
      list.erase(std::remove_if(it + 1, list.end(),
                                [&](const Field& f) { return equalFold(f.first, name); }),
                 list.end());
      return;
    }
  }
  list.emplace_back(std::string(name), std::string(value));
}

void Headers::add(std::string_view name, std::string_view value) {
  list.emplace_back(std::string(name), std::string(value));
}

void Headers::del(std::string_view name) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Field& f) { return equalFold(f.first, name); }),
             list.end());
}

}  // namespace vessard::http
