// media.json: entries of the game's media table, the movies and XA clips nodes play.
#include <cstring>

#include "port/mods/data/data_files_target.h"

namespace {

constexpr uint32_t kMediaTableAddress = 0x80071A68u;
constexpr int64_t kMediaLast = 735;
constexpr int kMediaSize = 8;

struct Field {
    const char* key;
    int64_t low;
    int64_t high;
    int at; // byte of the entry
    const char* problem;
};

constexpr int64_t kAny = INT64_MAX;

constexpr Field kFields[] = {
    {"xa_file", 0, 21, 0, "\"xa_file\" is 0 (a movie) or 1 to 21"},
    {"file", 0, 99, 2, "\"file\" is 0 to 99"},
    {"channel", 0, 31, 2, "\"channel\" is 0 to 31"},
    {"size", 0, kAny, 4, "\"size\" can't be negative"},
    {"frames", 0, kAny, 4, "\"frames\" can't be negative"},
};

uint8_t* media_entry(Target& target, int64_t media)
{
    return target_memory(target, kMediaTableAddress + uint32_t(media) * kMediaSize, kMediaSize);
}

void set_field(uint8_t* entry, const std::string& key, const Json& value, Report& report)
{
    int64_t v = 0;
    if (value.type != Json::Number || !value.to_int64(&v)) {
        report_problem(report, value.line, "\"" + key + "\" is a number");
        return;
    }
    for (const Field& f : kFields) {
        if (key != f.key)
            continue;
        if (v < f.low || v > f.high) {
            report_problem(report, value.line, f.problem);
        } else if (f.at == 4) {
            data_put32(entry + 4, static_cast<uint32_t>(v));
        } else {
            entry[f.at] = static_cast<uint8_t>(v);
            if (f.at == 2)
                entry[3] = 0;
        }
        return;
    }
    report_problem(report, value.line,
                   "unknown media field \"" + key + "\" (xa_file, file, channel, size, frames, same_as)");
}

void change_entry(Target& target, const Json& element, Report& report)
{
    const Json* which = element.find("media");
    int64_t media = 0;
    if (which == nullptr || !data_whole(*which, 0, kMediaLast, &media)) {
        report_problem(report, which ? which->line : element.line, "\"media\" is a media number, 0 to 735");
        return;
    }
    uint8_t* entry = media_entry(target, media);
    if (const Json* same = element.find("same_as")) {
        int64_t other = 0;
        if (!data_whole(*same, 0, kMediaLast, &other)) {
            report_problem(report, same->line, "\"same_as\" is a media number");
            return;
        }
        std::memmove(entry, media_entry(target, other), kMediaSize);
    }
    for (const auto& [key, value] : element.members)
        if (key != "media" && key != "same_as")
            set_field(entry, key, value, report);
}

} // namespace

void media_file(Target& target, const Json& root, Report& report)
{
    const Json* media = root.find("media");
    if (media == nullptr || media->type != Json::Array) {
        report_problem(report, root.line, "expected {\"media\": [ ... ]}");
        return;
    }
    for (const Json& element : media->array)
        change_entry(target, element, report);
}
