// The process-wide logger.
//
// Every message goes to standard error as one line: the newline is added here and the whole
// line leaves in one write(2) under the logger's lock, so lines of concurrent tasks never mix.
// There are no levels and no names. Lines carry no prefix until setLogTimestamps(true); from
// then on each begins with the local time as "YYYY/MM/DD HH:MM:SS ".
//
// Each message has a syslog priority, but it shows only when the line goes to the journal:
// when JOURNAL_STREAM (set by systemd, "DEVICE:INODE") names the descriptor written to, every
// line, and every further line of a message that holds newlines, begins with "<3>", "<4>" or
// "<6>" ahead of any date. Otherwise the priority leaves no trace in the output.
//
// The search path table is written through logListing: the same lines, to standard error
// unless setListingToStandardOutput() sent them to standard output.
//
// All functions are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vessard {

enum class Priority { error = 3, warning = 4, info = 6 };

// Writes one line to standard error.
void logLine(std::string_view message, Priority priority = Priority::info);

// Writes one line of the search path table.
void logListing(std::string_view line);

// Switches the date-and-time prefix on or off for every line written afterwards.
void setLogTimestamps(bool on);

// Sends the lines of logListing to standard output from now on.
void setListingToStandardOutput();

// Whether journalStream, a JOURNAL_STREAM value, names the file open on descriptor fd.
bool isJournalStream(std::string_view journalStream, int fd);

// The bytes of one line: the journal's priority prefix when toJournal, the date prefix, the
// message and the newline.
std::string formatLogLine(std::string_view message, Priority priority, std::string_view date,
                          bool toJournal);

}  // namespace vessard
