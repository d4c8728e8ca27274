/*
 * Compares the rendered metrics with a complete expected text, then checks that catalogue figures
 * survive publishing and reading back. The first test fills its own totals and figures, so it
 * depends on no counter of the running process. The second goes through the process-wide copy and
 * leaves its figures there.
 */
#include "platform/metrics/exposition.h"

#include <gtest/gtest.h>

namespace vessard::metrics {
namespace {

TEST(RenderMetrics, WholeText) {
  Totals t;
  // Index 1 comes out as HTTP/1.1 and index 2 as HTTP/2.0. Index 0, HTTP/1.0, is left without
  // answers on purpose to be seen in the text.
  t.answers[1][200] = 7;
  t.answers[1][404] = 2;
  t.answers[2][200] = 5;
  t.bodyBytes[1] = 4096;
  t.bodyBytes[2] = 123;
  // This array has its own indexes: 0 is HTTP/1.x, and the HTTP/2.0 entry is expected to read 0.
  t.connectionsOpen[0] = 3;
  CatalogFigures c;
  c.members = 42;
  c.archives = 2;
  c.rebuilds = 1;
  // Both this and the time below are exact in binary, so their shortest text is the literal
  // itself.
  c.buildSeconds = 0.25;
  c.builtAt = 1766300000.5;
  // Holds a quote and a backslash, the characters that need escaping in a label value.
  c.generation = "a\"b\\c";
  // Matching the whole text also pins the order of metrics and samples. HTTP/1.0 has no request
  // line, since zero counts are skipped there, yet it keeps its line of 0 body bytes.
  EXPECT_EQ(renderMetrics(t, c),
            "# HELP vessard_requests_total Answers sent by the content listeners.\n"
            "# TYPE vessard_requests_total counter\n"
            "vessard_requests_total{code=\"200\",proto=\"HTTP/1.1\"} 7\n"
            "vessard_requests_total{code=\"404\",proto=\"HTTP/1.1\"} 2\n"
            "vessard_requests_total{code=\"200\",proto=\"HTTP/2.0\"} 5\n"
            "# HELP vessard_response_body_bytes_total Body bytes sent by the content listeners.\n"
            "# TYPE vessard_response_body_bytes_total counter\n"
            "vessard_response_body_bytes_total{proto=\"HTTP/1.0\"} 0\n"
            "vessard_response_body_bytes_total{proto=\"HTTP/1.1\"} 4096\n"
            "vessard_response_body_bytes_total{proto=\"HTTP/2.0\"} 123\n"
            "# HELP vessard_connections_open Connections the content listeners serve.\n"
            "# TYPE vessard_connections_open gauge\n"
            "vessard_connections_open{proto=\"HTTP/1.x\"} 3\n"
            "vessard_connections_open{proto=\"HTTP/2.0\"} 0\n"
            "# HELP vessard_catalog_members Members in the published catalogue.\n"
            "# TYPE vessard_catalog_members gauge\n"
            "vessard_catalog_members 42\n"
            "# HELP vessard_catalog_archives Archives in the published catalogue.\n"
            "# TYPE vessard_catalog_archives gauge\n"
            "vessard_catalog_archives 2\n"
            "# HELP vessard_rebuilds_total Catalogue builds after the first.\n"
            "# TYPE vessard_rebuilds_total counter\n"
            "vessard_rebuilds_total 1\n"
            "# HELP vessard_rebuild_duration_seconds How long the last build took.\n"
            "# TYPE vessard_rebuild_duration_seconds gauge\n"
            "vessard_rebuild_duration_seconds 0.25\n"
            "# HELP vessard_catalog_built_timestamp_seconds When the last build ended, in "
            "seconds since 1970.\n"
            "# TYPE vessard_catalog_built_timestamp_seconds gauge\n"
            "vessard_catalog_built_timestamp_seconds 1766300000.5\n"
            "# HELP vessard_catalog_info The published catalogue; generation names its "
            "archives, sizes and times.\n"
            "# TYPE vessard_catalog_info gauge\n"
            "vessard_catalog_info{generation=\"a\\\"b\\\\c\"} 1\n");
}

TEST(CatalogFigures, PublishedWhole) {
  CatalogFigures c;
  c.members = 9;
  c.generation = "g1";
  publishCatalogFigures(c);
  // Reads a copy, so the checks below need no lock.
  CatalogFigures got = catalogFigures();
  EXPECT_EQ(got.members, 9u);
  EXPECT_EQ(got.generation, "g1");
}

}  // namespace
}  // namespace vessard::metrics
