// An ordered list of HTTP header fields with case-insensitive names.
//
// Used for request fields (in the order received, repeated names kept) and for the fields of
// an answer being built. Not thread-safe: it belongs to one request. A list that is cleared
// and filled again (one per connection, reused for each request) keeps the strings of a few
// dozen cleared fields and fills them in place, so that a steady stream of requests allocates none.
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
  void clear();
  void reserve(std::size_t n) { list.reserve(n); }

 private:
  // Appends a field, reusing a cleared one's strings when there is one.
  void append(std::string_view name, std::string_view value);

  std::vector<Field> list;
  std::vector<Field> spare;  // cleared fields whose strings keep their capacity
};

}  // namespace vessard::http
