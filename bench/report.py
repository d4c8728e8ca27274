"""Formats the measured cells as one markdown table: a row per workload, a column per server,
and a last column that sets vessard (access log off) against the best peer of the row (the
fastest): met when vessard's rate is at least that peer's and its CPU per request at most that
peer's, and, on the 256 MiB row, its rate at least 90% of the bare sendfile loop's."""

PEERS = ("nginx", "h2o", "lighttpd")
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
    if cell["problems"]:
        text += " (" + "; ".join(cell["problems"]) + ")"
    return text


def usable(cell):
    return (cell is not None and "failed" not in cell and "skipped" not in cell and
            cell["requests"] and not cell["problems"])


def comparison(row, unit):
    ours = row.get("vessard")
    peers = [(name, row[name]) for name in PEERS if usable(row.get(name))]
    if not usable(ours) or not peers:
        return ""
    best_name, best = max(peers, key=lambda p: rate(p[1], unit))
    rate_ratio = rate(ours, unit) / rate(best, unit)
    cpu_ratio = cpu(ours, unit) / cpu(best, unit)
    met = rate_ratio >= 1 and cpu_ratio <= 1
    text = "%.2fx rate, %.2fx CPU of %s" % (rate_ratio, cpu_ratio, best_name)
    ceiling = row.get("sendfile")
    if usable(ceiling):
        share = rate(ours, unit) / rate(ceiling, unit)
        met = met and share >= 0.9
        text += "; %.0f%% of sendfile" % (100 * share)
    return text + ("; met" if met else "; missed")


def table(workloads, results, columns):
    """results: {workload key: {server name: cell}}; columns: server names in order."""
    lines = ["| workload | " + " | ".join(columns) + " | vessard vs best peer |",
             "|---" * (len(columns) + 2) + "|"]
    for w in workloads:
        row = results.get(w.key, {})
        cells = [format_cell(row.get(name), w.unit) for name in columns]
        lines.append("| %s | %s | %s |" % (w.label, " | ".join(cells), comparison(row, w.unit)))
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
