/*
 * Renders the serving totals and the catalogue figures as one Prometheus text. Each metric is
 * written as a head followed by its samples, all appended to a single string. The catalogue
 * figures sit in one process-wide copy behind a mutex, replaced and read as a whole. Rendering
 * works only on its arguments and takes no lock, so a caller fetches the figures first and then
 * passes them in.
 */
#include "platform/metrics/exposition.h"

#include <charconv>
#include <mutex>

namespace vessard::metrics {

namespace {

std::mutex figuresMutex;
CatalogFigures published;  // guarded by figuresMutex

void head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// A float as Prometheus reads it: the shortest text that gives the value back.
std::string number(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // A failed conversion gives an empty string rather than part of a number.
  return std::string(buf, ec == std::errc() ? end : buf);
}

// Label values escape backslash, double quote and line feed.
std::string labelValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void sample(std::string& out, std::string_view name, std::string_view labels,
            const std::string& value) {
  out.append(name);
  // Without labels the braces are left out too, as in "vessard_catalog_members 42".
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(value).append("\n");
}

}  // namespace

void publishCatalogFigures(CatalogFigures figures) {
  std::lock_guard lock(figuresMutex);
  published = std::move(figures);
}

CatalogFigures catalogFigures() {
  std::lock_guard lock(figuresMutex);
  // The copy is made before the lock is released, so a reader never sees half of one publication
  // and half of another.
  return published;
}

std::string renderMetrics(const Totals& serving, const CatalogFigures& catalog) {
  std::string out;
  const Proto protos[] = {Proto::http10, Proto::http11, Proto::http2};

  head(out, "vessard_requests_total", "counter", "Answers sent by the content listeners.");
  // The enum's value is the index into the totals, here and in the loops below.
  for (Proto p : protos) {
    const auto& byStatus = serving.answers[static_cast<std::size_t>(p)];
    for (std::size_t code = 0; code < statusLimit; ++code) {
      // A code that was never sent gets no sample, which keeps the text from listing every
      // possible status for each protocol. The byte and connection metrics below do write their
      // zeros.
      if (byStatus[code] == 0) continue;
      std::string labels =
          "code=\"" + std::to_string(code) + "\",proto=\"" + std::string(protoLabel(p)) + "\"";
      sample(out, "vessard_requests_total", labels, std::to_string(byStatus[code]));
    }
  }

  head(out, "vessard_response_body_bytes_total", "counter",
       "Body bytes sent by the content listeners.");
  for (Proto p : protos) {
    sample(out, "vessard_response_body_bytes_total", "proto=\"" + std::string(protoLabel(p)) + "\"",
           std::to_string(serving.bodyBytes[static_cast<std::size_t>(p)]));
  }

  head(out, "vessard_connections_open", "gauge", "Connections the content listeners serve.");
  // Connections are counted by an enum of their own with a single value for HTTP/1, so the indexes
  // differ from those of Proto: HTTP/2 is not at the same place in both arrays.
  for (ConnectionProto p : {ConnectionProto::http1, ConnectionProto::http2}) {
    sample(out, "vessard_connections_open", "proto=\"" + std::string(protoLabel(p)) + "\"",
           std::to_string(serving.connectionsOpen[static_cast<std::size_t>(p)]));
  }

  head(out, "vessard_catalog_members", "gauge", "Members in the published catalogue.");
  sample(out, "vessard_catalog_members", "", std::to_string(catalog.members));
  head(out, "vessard_catalog_archives", "gauge", "Archives in the published catalogue.");
  sample(out, "vessard_catalog_archives", "", std::to_string(catalog.archives));
  head(out, "vessard_rebuilds_total", "counter", "Catalogue builds after the first.");
  sample(out, "vessard_rebuilds_total", "", std::to_string(catalog.rebuilds));
  head(out, "vessard_rebuild_duration_seconds", "gauge", "How long the last build took.");
  sample(out, "vessard_rebuild_duration_seconds", "", number(catalog.buildSeconds));
  head(out, "vessard_catalog_built_timestamp_seconds", "gauge",
       "When the last build ended, in seconds since 1970.");
  sample(out, "vessard_catalog_built_timestamp_seconds", "", number(catalog.builtAt));
  head(out, "vessard_catalog_info", "gauge",
       "The published catalogue; generation names its archives, sizes and times.");
  // The sample's value is a constant 1; the information is in the label, so a new generation shows
  // up as a new series.
  sample(out, "vessard_catalog_info", "generation=\"" + labelValue(catalog.generation) + "\"", "1");
  return out;
}

}  // namespace vessard::metrics
