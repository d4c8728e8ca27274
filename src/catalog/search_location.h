// The catalogue's records: one indexed archive member, and one searchable location.
//
// A member map is complete when its scanner returns and is never changed afterwards; it is
// then shared, read-only and without locks, by the table that published it and by every
// request that chose a list holding it.
#pragma once

#include <memory>
#include <string>

#include "catalog/member_map.h"
#include "catalog/pak_file_entry.h"
#include "platform/base/file.h"

namespace vessard {

// One location: an archive (files set; path is the archive file) or a loose directory
// (files null; path is the directory as configured). An archive's identity is that of the
// file its map was read from; a file found at path with another identity is not that archive.
struct SearchPath {
  std::string path;
  std::shared_ptr<const MemberMap> files;
  FileIdentity identity;

  bool isArchive() const { return files != nullptr; }
};

}  // namespace vessard
