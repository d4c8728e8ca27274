#include "platform/text/path.h"

namespace vessard {

// One pass over the input, writing into a buffer no longer than the input (plus the one '/'
// a join adds). `floor` is the length of the output that ".." may not remove: the leading
// '/', or the ".." elements a relative path starts with.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t floor = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    floor = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
    } else {
      if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
      std::size_t end = path.find('/', r);
      if (end == std::string_view::npos) end = n;
      out.append(path.substr(r, end - r));
      r = end;
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  // An empty directory stands for the working directory: joining must not turn a relative
  // name into one at the root.
  if (dir.empty()) return cleanPath(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).append("/").append(name);
  return cleanPath(joined);
}

}  // namespace vessard
