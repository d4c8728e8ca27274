// An ordered list of HTTP header fields with case-insensitive names.
//
// Used for request fields (in the order received, repeated names kept) and for the fields of
// an answer being built. Not thread-safe: it belongs to one request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/ascii.h"

namespace vessard::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of name, or "" when there is none.
  std::string_view get(std::string_view name) const;
  // Whether at least one field of that name is present (possibly with an empty value).
  bool has(std::string_view name) const;
  // Every value of name, in order.
  std::vector<std::string_view> values(std::string_view name) const;

  // Replaces every field of that name with one field.
  void set(std::string_view name, std::string_view value);
  // Appends one field, keeping any others of that name.
  void add(std::string_view name, std::string_view value);
  // Removes every field of that name.
  void del(std::string_view name);

  const std::vector<Field>& fields() const { return list; }
  bool empty() const { return list.empty(); }
  void clear() { list.clear(); }
  void reserve(std::size_t n) { list.reserve(n); }

 private:
  std::vector<Field> list;
};

}  // namespace vessard::http
