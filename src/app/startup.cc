#include "app/startup.h"

#include <algorithm>

#include "catalog/search_path_table.h"

namespace vessard {

std::pair<Settings, Error> prepareToServe(std::string_view configText, TableListing listing) {
  auto [settings, err] = loadConfigText(configText);
  if (err) return {Settings(), err};
  // The check's settings serve nothing, so its LogLevel may be raised to list the table.
  if (listing == TableListing::always) {
    settings.config.LogLevel = std::max<std::int64_t>(settings.config.LogLevel, 1);
  }
  if (Error scanErr = scanSearchPaths(settings)) return {Settings(), scanErr};
  return {std::move(settings), Error()};
}

}  // namespace vessard
