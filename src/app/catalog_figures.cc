/*
 * Gathers a summary of the archives published at the time of the call, the build's timing and a
 * running rebuild count into one struct, which is handed over whole.
 */
#include "app/catalog_figures.h"

#include <chrono>
#include <cstdint>

#include "catalog/catalog_summary.h"
#include "catalog/search_path_table.h"
#include "platform/metrics/exposition.h"

namespace vessard {

namespace {

std::uint64_t rebuilds = 0;  // only the main thread builds

}  // namespace

void publishCatalog(double buildSeconds, bool rebuild) {
  if (rebuild) ++rebuilds;
  CatalogSummary summary = summarizeCatalog(publishedArchives());
  metrics::CatalogFigures f;
  f.members = summary.members;
  f.archives = summary.archives;
  f.rebuilds = rebuilds;
  f.buildSeconds = buildSeconds;
  // Wall-clock seconds since the Unix epoch, read when the figures are gathered, so slightly after
  // the build ended.
  f.builtAt =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  f.generation = summary.generation;
  metrics::publishCatalogFigures(std::move(f));
}

}  // namespace vessard
