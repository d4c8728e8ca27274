"""Formats the measured cells as one markdown table: a row per workload, a column per server,
and a last column that checks vessard (access log off) against its goals on that row (see
comparison); and saves a finished report under build/bench/."""
import datetime
import os
import shutil

# Peers that open the file for every request, and those that keep it open between requests.
# lighttpd 1.4.69 keeps the file open even with its stat cache disabled (under strace, one
# openat served four requests on four connections), so both of its columns keep files open.
OPENING_PEERS = ("nginx",)
KEEPING_PEERS = ("h2o", "lighttpd", "lighttpd-nocache")
PEERS = ("nginx", "h2o", "lighttpd", "lighttpd-nocache")
MIB = 1 << 20


def rate(cell, unit):
    """Requests per second, or 10^6 bytes per second for the byte-rate rows."""
    if unit == "req":
        return cell["requests"] / cell["seconds"]
    return cell["bytes"] / cell["seconds"] / 1e6


def cpu(cell, unit):
    """Server CPU microseconds per request, or per MiB on the large rows."""
    if unit == "large":
        return cell["cpu_us"] / (cell["bytes"] / MIB)
    return cell["cpu_us"] / cell["requests"]


def format_rate(value, unit):
    if unit == "req":
        return "%.1fk req/s" % (value / 1000) if value >= 1000 else "%.0f req/s" % value
    return "{:,.0f} MB/s".format(value)


def busy_cpus(cell):
    """How many of its CPUs the server kept busy on average during the run."""
    return cell["cpu_us"] / 1e6 / cell["seconds"]


def format_cell(cell, unit):
    if cell is None:
        return ""
    if "skipped" in cell:
        return cell["skipped"]
    if "failed" in cell:
        return "failed: " + cell["failed"]
    if not cell["requests"]:
        return "no answers"
    per = "us/MiB" if unit == "large" else "us"
    text = "%s, %.1f %s" % (format_rate(rate(cell, unit), unit), cpu(cell, unit), per)
    if cell.get("tls"):
        text += ", " + cell["tls"]
    if cell["problems"]:
        text += " (" + "; ".join(cell["problems"]) + ")"
    return text


def usable(cell):
    return (cell is not None and "failed" not in cell and "skipped" not in cell and
            cell["requests"] and not cell["problems"])


def versus(ours, peers, unit):
    """Rate and CPU of ours against the fastest of peers ([(name, cell)]): (text, met)."""
    best_name, best = max(peers, key=lambda p: rate(p[1], unit))
    least_name, least = min(peers, key=lambda p: cpu(p[1], unit))
    rate_ratio = rate(ours, unit) / rate(best, unit)
    cpu_ratio = cpu(ours, unit) / cpu(least, unit)
    text = "%.2fx rate of %s, %.2fx CPU of %s" % (rate_ratio, best_name, cpu_ratio, least_name)
    return text, rate_ratio >= 1 and cpu_ratio <= 1


def comparison(row, unit, large_row, log_row):
    """The goals for vessard (log off) on one row: against the peers that also open the file
    for every request, rate at least theirs and CPU at most theirs; CPU within 1.1x of the
    peers that keep files open (h2o shares an open between the requests of one loop turn);
    on the 256 MiB rows 90% of the bare sendfile loop; with the log on, within 1.15x of its
    CPU on the 1 MiB and 256 MiB rows."""
    ours = row.get("vessard")
    if not usable(ours):
        return ""
    parts, met = [], True
    opening = [(n, row[n]) for n in OPENING_PEERS if usable(row.get(n))]
    if opening:
        text, ok = versus(ours, opening, unit)
        parts.append(text)
        met = met and ok
    keeping = [(n, row[n]) for n in KEEPING_PEERS if usable(row.get(n))]
    if keeping:
        least_name, least = min(keeping, key=lambda p: cpu(p[1], unit))
        ratio = cpu(ours, unit) / cpu(least, unit)
        parts.append("%.2fx CPU of %s" % (ratio, least_name))
        met = met and ratio <= 1.1
    ceiling = row.get("sendfile")
    if large_row and usable(ceiling):
        share = rate(ours, unit) / rate(ceiling, unit)
        parts.append("%.0f%% of sendfile" % (100 * share))
        met = met and share >= 0.9
    logged = row.get("vessard+log")
    if log_row and usable(logged):
        ratio = cpu(logged, unit) / cpu(ours, unit)
        parts.append("+log %.2fx CPU" % ratio)
        met = met and ratio <= 1.15
    if not parts:
        return ""
    return "; ".join(parts) + ("; met" if met else "; missed")


def kept_comparison(row, unit):
    """The goal of vessard with KeepArchivesOpen: ahead of every peer on rate and CPU."""
    ours = row.get("vessard+keep")
    peers = [(n, row[n]) for n in PEERS if usable(row.get(n))]
    if not usable(ours) or not peers:
        return ""
    text, met = versus(ours, peers, unit)
    return text + ("; met" if met else "; missed")


def table(workloads, results, columns):
    """results: {workload key: {server name: cell}}; columns: server names in order."""
    kept = "vessard+keep" in columns
    lines = ["| workload | " + " | ".join(columns) + " | vessard: goals |" +
             (" vessard+keep: goals |" if kept else ""),
             "|---" * (len(columns) + 2 + kept) + "|"]
    for w in workloads:
        row = results.get(w.key, {})
        cells = [format_cell(row.get(name), w.unit) for name in columns]
        verdict = comparison(row, w.unit, w.unit == "large", w.unit != "req" or w.gzip)
        line = "| %s | %s | %s |" % (w.label, " | ".join(cells), verdict)
        if kept:
            line += " %s |" % kept_comparison(row, w.unit)
        lines.append(line)
    return "\n".join(lines)


def memory_table(memory, columns):
    """memory: {server name: (RSS MiB after start, largest RSS MiB after any run)}."""
    lines = ["| server RSS, MiB (whole process tree) | " + " | ".join(columns) + " |",
             "|---" * (len(columns) + 1) + "|"]
    for i, label in enumerate(("after start", "largest after a run")):
        cells = ["%.1f" % memory[name][i] if memory.get(name, [None, None])[i] is not None
                 else "" for name in columns]
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    return "\n".join(lines)


def save_markdown(text, repo, stem, latest):
    """Writes text to build/bench/<stem>-<date>-<time>.md below repo and copies it to
    build/bench/<latest>; returns the path written, without ".md"."""
    out_dir = os.path.join(repo, "build", "bench")
    os.makedirs(out_dir, exist_ok=True)
    base = os.path.join(out_dir, datetime.datetime.now().strftime(stem + "-%Y%m%d-%H%M%S"))
    with open(base + ".md", "w") as f:
        f.write(text)
    shutil.copyfile(base + ".md", os.path.join(out_dir, latest))
    return base
