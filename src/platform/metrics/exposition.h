// The figures an operator scrapes, written in the Prometheus text format, version 0.0.4
// ("text/plain; version=0.0.4"): a HELP and a TYPE line per metric, then its samples.
//
//   vessard_requests_total{code,proto}        counter  answers the content listeners sent
//   vessard_response_body_bytes_total{proto}  counter  body bytes that went out
//   vessard_connections_open{proto}           gauge
//   vessard_catalog_members                   gauge    members of the published catalogue
//   vessard_catalog_archives                  gauge
//   vessard_rebuilds_total                    counter  builds after the first (hang-ups)
//   vessard_rebuild_duration_seconds          gauge    how long the last build took
//   vessard_catalog_built_timestamp_seconds   gauge    when it ended, Unix time
//   vessard_catalog_info{generation}          gauge    always 1; the label names the content
//
// The catalogue figures are published by whoever builds (publishCatalogFigures) and read by
// scrapes, under a lock of their own; both are rare. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/metrics/serving_counters.h"

namespace vessard::metrics {

struct CatalogFigures {
  std::uint64_t members = 0;
  std::uint64_t archives = 0;
  std::uint64_t rebuilds = 0;
  double buildSeconds = 0;  // the last build's duration
  double builtAt = 0;       // the last build's end, seconds since 1970
  std::string generation;   // names the archives' set (names, sizes, times)
};

void publishCatalogFigures(CatalogFigures figures);
CatalogFigures catalogFigures();

std::string renderMetrics(const Totals& serving, const CatalogFigures& catalog);

}  // namespace vessard::metrics
