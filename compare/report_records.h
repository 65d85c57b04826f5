// keymon's report lines read back by their structure.
#pragma once

#include <string>
#include <vector>

// A report line ("SDLK_a 0x26 0x61 a") in its parts: the line itself,
// without its tag and its trailing blank and newline, and its fields. A
// line that is no record has its first word as the name and what numbers
// follow it.
struct ReportLine {
    std::string line;
    std::string name;
    unsigned scancode = 0, unicode = 0;
    std::string text;
    // Two lines are the same when their text is: the fields follow from it.
    friend bool operator==(const ReportLine& a, const ReportLine& b) { return a.line == b.line; }
};

// keymon's report records in `text` from offset `at` on, each read once
// into its parts. A record's text is as long as its Unicode value's UTF-8
// form (none for 0 and for a surrogate), so a control character in it, a
// line feed too, stays in its record. Output that is no record is taken up
// to its newline; an unfinished record at the end is left for later.
std::vector<ReportLine> read_records(const std::string& text, std::size_t at = 0);

// A line ("SDLK_a 0x26 0x61 a") read as read_records reads a record.
ReportLine parse_report_line(const std::string& line);
