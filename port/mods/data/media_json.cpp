// media.json: entries of the game's media table, the movies and XA clips nodes play.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "port/mods/data/data_files_target.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/game_tables.h"
#include "game/registry/media_record.h"

namespace {

constexpr uint32_t kMediaTableAddress = VAR_g_media_table;
constexpr int64_t kMediaLast = kMediaCount - 1;

struct Field {
    const char* key;
    int64_t low;
    int64_t high;
    int at; // byte of the entry
    const char* problem;
};

// The length word holds a 32-bit count that the game compares as signed: a frame
// count of 2^31 or more would never be reached, and 2^32 would be stored as 0.
constexpr int64_t kCountMax = INT32_MAX;

constexpr Field kFields[] = {
    {"xa_file", 0, 21, kMediaXaFileAt, "\"xa_file\" is 0 (a movie) or 1 to 21"},
    {"file", 0, 99, kMediaChannelAt, "\"file\" is 0 to 99"},
    {"channel", 0, 31, kMediaChannelAt, "\"channel\" is 0 to 31"},
    {"size", 0, kCountMax, kMediaLengthAt, "\"size\" can't be negative"},
    {"frames", 0, kCountMax, kMediaLengthAt, "\"frames\" can't be negative"},
};

// A whole number as a 64-bit value; one past what 64 bits hold stands at the nearest end,
// so that it meets its field's range like any other value too large or too small.
bool whole_value(const Json& value, int64_t* out)
{
    if (value.type != Json::Number)
        return false;
    if (value.to_int64(out))
        return true;
    if (!std::isfinite(value.number) || value.number != std::floor(value.number))
        return false;
    *out = value.number < 0 ? INT64_MIN : INT64_MAX;
    return true;
}

uint8_t* media_entry(Target& target, int64_t media)
{
    return target_memory(target, kMediaTableAddress + uint32_t(media) * kMediaSize, kMediaSize);
}

void set_field(uint8_t* entry, const std::string& key, const Json& value, Report& report)
{
    int64_t v = 0;
    if (!whole_value(value, &v)) {
        report_problem(report, value.line, "\"" + key + "\" is a number");
        return;
    }
    for (const Field& f : kFields) {
        if (key != f.key)
            continue;
        if (f.at == kMediaLengthAt && v > f.high) {
            report_problem(report, value.line, "\"" + key + "\" is at most " + std::to_string(f.high));
        } else if (v < f.low || v > f.high) {
            report_problem(report, value.line, f.problem);
        } else if (f.at == kMediaLengthAt) {
            media_record_set_length(entry, static_cast<uint32_t>(v));
        } else if (f.at == kMediaChannelAt) {
            media_record_set_channel(entry, static_cast<uint16_t>(v));
        } else {
            media_record_set_xa_file(entry, static_cast<uint8_t>(v));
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
