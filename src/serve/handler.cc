// The walk: archive locations answer through member delivery, loose locations through the
// content server. A location that does not hold the name, or whose file no longer opens, is
// passed over silently; 404 comes only after the last one. So is an archive whose name now
// leads to another file than the one the scan indexed: its offsets would read foreign bytes.
//
// A name that is a subdirectory of a loose location opens like a file; the content server
// finds it is a directory and answers 404, which ends the walk. Nothing lists a directory. A
// FIFO, socket or device there is refused at the open, and answers 404 in the same way.
//
// An open that fails for want of descriptors says nothing about the name: going on could
// serve a shadowed older copy, so the walk ends in 503 and the connection is closed.
//
// With KeepArchivesOpen an archive is taken from the kept files rather than opened afresh
// (see kept_archives.h); the identity check and everything else are the same.
#include "serve/handler.h"

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "catalog/search_path_table.h"
#include "config/config.h"
#include "config/expression.h"
#include "platform/base/file.h"
#include "platform/content/serve_content.h"
#include "platform/text/path.h"
#include "serve/close_with_error.h"
#include "serve/kept_archives.h"
#include "serve/member_delivery.h"

namespace vessard {

namespace {

namespace net = boost::asio;

// Whether joining name onto a directory stays inside it: the name, read as relative, must not
// climb out with a leading ".." element.
bool staysInside(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty()) return true;
  std::string clean = cleanPath(name);
  return !(clean == ".." || clean.starts_with("../"));
}

// The archive file that answers a request: opened for it alone, or (KeepArchivesOpen) kept
// open from an earlier request; either way it stays open until the answer is done.
class ArchiveFile {
 public:
  Error open(const std::string& path, bool keptOpen) {
    if (keptOpen) {
      Error err;
      std::tie(kept, err) = openKeptArchive(path);
      return err;
    }
    auto [file, err] = File::openRegularOrDirectory(path);
    own = std::move(file);
    return err;
  }
  const File& get() const { return kept ? *kept : own; }

 private:
  File own;
  std::shared_ptr<const File> kept;
};

}  // namespace

net::awaitable<void> handler(const Settings& settings, http::ResponseWriter& w,
                             const http::Request& r) {
  if (!matchesAnywhere(*settings.refererCheck, r.header.get("Referer"))) {
    closeWithError(w, r, 403);
    co_return;
  }

  // (g++ 12 miscompiles a co_await inside a conditional expression: the plain if instead.)
  std::optional<Selection> now = selectSearchPathNow(r);
  Selection chosen;
  if (now) {
    chosen = std::move(*now);
  } else {
    chosen = co_await findSearchPath(r);
  }
  if (!chosen.list || chosen.list->empty() || chosen.remainder.empty()) {
    w.WriteHeader(404);
    co_return;
  }
  const std::string& name = chosen.remainder;
  bool blackListed = matchRegexpList(settings.pakBlackList, name);
  bool allowDir = matchRegexpList(settings.dirWhiteList, name);
  if (blackListed && !allowDir) {
    w.WriteHeader(404);
    co_return;
  }
  AcceptEncoding accept = parseAcceptEncoding(r);
  bool head = r.method == "HEAD";

  for (const SearchPath& location : *chosen.list) {
    if (location.isArchive()) {
      if (blackListed) continue;
      auto it = location.files->find(name);
      if (it == location.files->end()) continue;
      ArchiveFile archive;
      Error err = archive.open(location.path, settings.config.KeepArchivesOpen);
      if (isOutOfDescriptors(err)) {
        closeWithError(w, r, 503);
        co_return;
      }
      if (err || archive.get().identity() != location.identity) continue;
      const PakFileEntry& entry = it->entry;
      w.Header().set("Content-Type", settings.config.ContentType);
      if (head) {
        co_await deliverMember(entry, w, nullptr, accept);
      } else {
        MemberReader data(archive.get(), entry.offset, entry.size);
        co_await deliverMember(entry, w, &data, accept);
      }
      co_return;
    }

    if (!allowDir || !staysInside(name)) continue;
    auto [file, err] = File::openRegularOrDirectory(joinPath(location.path, name));
    if (isOutOfDescriptors(err)) {
      closeWithError(w, r, 503);
      co_return;
    }
    if (err == errNotRegular) break;
    if (err) continue;
    w.Header().set("Content-Type", settings.config.ContentType);
    co_await content::serveContent(w, r, file);
    co_return;
  }
  w.WriteHeader(404);
}

}  // namespace vessard
