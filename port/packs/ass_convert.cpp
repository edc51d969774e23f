// ASS and SSA scripts as SRT text: the timing and bare text of the dialogue lines, without
// styles, positions or override tags.
#include "port/packs/subtitles.h"

#include "port/packs/subtitle_scan.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Walks a script line by line, takes the column order from a "Format:" line and turns each usable
// "Dialogue:" line into a numbered SRT entry, which it collects in one string and hands to
// srt_parse. The columns and the entry count live in ass_to_srt and are passed down, so a dialogue
// line ahead of its format line is skipped. A line that can't be converted is dropped without
// stopping the rest.
constexpr size_t kTextMax = 2046;
constexpr int kTextColumnMax = 31;
constexpr size_t kFieldMax = 63;

// Zero-based places of the columns in a dialogue line; -1 means the format line didn't name that
// column.
struct Columns {
    int count = 0;
    int start = -1;
    int end = -1;
    int text = -1;
};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // A CRLF file leaves '\r' on the last name, and "Text\r" would not match "Text".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The columns of a "Format:" line; each line names them afresh, so a styles line read
// before the events line leaves nothing behind.
void format_read(std::string_view names, Columns* c)
{
    *c = Columns {};
    int column = 0;
    for (;; ++column) {
        const size_t comma = names.find(',');
        const std::string_view name = trim(names.substr(0, comma));
        if (name == "Start")
            c->start = column;
        else if (name == "End")
            c->end = column;
        else if (name == "Text")
            c->text = column;
        if (comma == std::string_view::npos)
            break;
        names.remove_prefix(comma + 1);
    }
    // "Layer, Start, End, Text" gives start 1, end 2, text 3 and count 4.
    c->count = column + 1;
}

// Field k of a dialogue line's fields (after "Dialogue:"), without the commas.
std::string_view field_at(const std::vector<size_t>& commas, std::string_view fields, int k)
{
    // Needs k to be at most commas.size(); the last field then runs to the end of the line.
    const size_t from = k == 0 ? 0 : commas[size_t(k) - 1] + 1;
    const size_t to = size_t(k) < commas.size() ? commas[size_t(k)] : fields.size();
    return fields.substr(from, to - from);
}

int64_t field_time(std::string_view field)
{
    // ass_time_parse needs a terminated string, while the view runs on into the rest of the
    // script.
    char buf[kFieldMax + 1];
    const size_t n = std::min(field.size(), kFieldMax);
    std::memcpy(buf, field.data(), n);
    buf[n] = '\0';
    return ass_time_parse(buf);
}

// The dialogue text without override blocks, with its line breaks and hard spaces.
std::string dialogue_text(std::string_view in)
{
    std::string out;
    // A pass adds at most one byte, so the result never exceeds kTextMax.
    for (size_t i = 0; i < in.size() && out.size() < kTextMax; ++i) {
        const char c = in[i];
        if (c == '{') {
            const size_t close = in.find('}', i + 1);
            // A brace that is never closed falls through and stays as text.
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        } else if (c == '\\' && i + 1 < in.size()) {
            const char next = in[i + 1];
            if (next == 'N' || next == 'n') {
                // Leading and repeated breaks are dropped, since an empty line would end the SRT
                // entry early.
                if (!out.empty() && out.back() != '\n')
                    out += '\n';
                ++i;
                continue;
            }
            if (next == 'h') {
                out += ' ';
                ++i;
                continue;
            }
        } else if (c == '\r') {
            continue;
        }
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n'))
        out.pop_back();
    return out;
}

void srt_time_append(std::string* srt, int64_t ms)
{
    char buf[64];
    // 3723450 ms becomes 01:02:03,450; the hours are not wrapped.
    std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ",%03" PRId64, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    *srt += buf;
}

void dialogue_convert(std::string_view fields, const Columns& c, int* entries, std::string* srt)
{
    if (c.text > kTextColumnMax || c.start >= c.text || c.end >= c.text)
        return;
    std::vector<size_t> commas;
    // Stops after as many commas as there are columns before the text, so later commas stay part
    // of the dialogue.
    for (size_t i = 0; i < fields.size() && commas.size() < size_t(c.text); ++i) {
        if (fields[i] == ',')
            commas.push_back(i);
    }
    if (commas.size() < size_t(c.text))
        return;
    const std::string_view raw = fields.substr(c.text == 0 ? 0 : commas.back() + 1);
    const int64_t start = field_time(field_at(commas, fields, c.start));
    const int64_t end = field_time(field_at(commas, fields, c.end));
    // A start that failed to parse is -1 and caught here; a failed end is caught by start >= end.
    if (start < 0 || start >= end || raw.empty())
        return;
    const std::string text = dialogue_text(raw);
    // Returning before the counter goes up keeps the entry numbers consecutive.
    if (text.empty())
        return;
    *srt += std::to_string(++*entries) + "\n";
    srt_time_append(srt, start);
    *srt += " --> ";
    srt_time_append(srt, end);
    *srt += "\n" + text + "\n\n";
}

} // namespace

int64_t ass_time_parse(const char* field)
{
    const char* s = field;
    int64_t h, m, sec, fraction;
    if (!subtitle_scan_int(&s, &h) || !subtitle_scan_char(&s, ':') || !subtitle_scan_int(&s, &m) ||
        !subtitle_scan_char(&s, ':') || !subtitle_scan_int(&s, &sec) || !subtitle_scan_char(&s, '.') ||
        !subtitle_scan_int(&s, &fraction))
        return -1;
    const char* dot = std::strchr(field, '.');
    // The digits are counted because ".5" and ".05" both scan as 5 but mean 500 and 50 ms.
    // "0:01:02.50" gives 500 + 60000 + 2000 = 62500.
    int digits = 0;
    while (dot[1 + digits] >= '0' && dot[1 + digits] <= '9')
        ++digits;
    int64_t ms = fraction;
    if (digits == 1)
        ms = fraction * 100;
    else if (digits == 2)
        ms = fraction * 10;
    // Editors write two digits; finer fractions are cut to whole milliseconds.
    for (int d = digits; d > 3; --d)
        ms /= 10;
    return ms + h * 3600000 + m * 60000 + sec * 1000;
}

int ass_to_srt(const char* key, const char* script)
{
    std::string_view rest(script);
    std::string srt;
    srt.reserve(rest.size() * 2 + 192);
    Columns columns;
    int entries = 0;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        // Once a format line has named Text, later ones are ignored.
        if (line.size() > 6 && line.starts_with("Format:") && columns.text < 0) {
            format_read(line.substr(7), &columns);
        } else if (line.size() > 8 && line.starts_with("Dialogue:") && columns.text >= 0 &&
                   columns.count == columns.text + 1 && columns.start >= 0 && columns.end >= 0) {
            dialogue_convert(line.substr(9), columns, &entries, &srt);
        }
    }
    return srt_parse(key, srt.c_str());
}
