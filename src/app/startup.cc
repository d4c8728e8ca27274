#include "app/startup.h"

#include <algorithm>

#include "catalog/search_paths.h"
#include "config/config.h"

namespace vessard {

Error prepareToServe(std::string_view configText, TableListing listing) {
  if (Error err = loadConfigText(configText)) return err;
  // LogLevel is read for nothing else once the handler is chosen, and the check chooses none.
  if (listing == TableListing::always) config.LogLevel = std::max<std::int64_t>(config.LogLevel, 1);
  return scanSearchPaths();
}

}  // namespace vessard
