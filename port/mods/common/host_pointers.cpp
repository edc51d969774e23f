// The pointer fields of the host copies, found from the records' own types: each copy is
// walked field by field (arrays element by element) and every pointer, or word the host
// keeps a pointer in, is one range of bytes no mod may write.
#include "port/mods/common/host_pointers.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <type_traits>
#include <vector>

#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"

namespace {

struct ByteRange {
    size_t begin;
    size_t end;
};
using Ranges = std::vector<ByteRange>;

template <typename T> void pointers_in(Ranges& r, size_t at);

// The pointer fields of one record type; every record type a host copy holds has one.
template <typename T> void record_pointers(Ranges& r, size_t at) = delete;

#define POINTER_FIELD(T, field) pointers_in<decltype(T::field)>(r, at + offsetof(T, field))

// The link word of a packet header is a host pointer kept as an integer.
template <> void record_pointers<HostTag>(Ranges& r, size_t at)
{
    r.push_back({at + offsetof(HostTag, next), at + offsetof(HostTag, next) + sizeof(HostTag::next)});
}
template <> void record_pointers<GsOT>(Ranges& r, size_t at)
{
    POINTER_FIELD(GsOT, org);
    POINTER_FIELD(GsOT, tag);
}
template <> void record_pointers<GsCOORDINATE2>(Ranges& r, size_t at)
{
    POINTER_FIELD(GsCOORDINATE2, param);
    POINTER_FIELD(GsCOORDINATE2, super);
    POINTER_FIELD(GsCOORDINATE2, sub);
}
template <> void record_pointers<GsRVIEW2>(Ranges& r, size_t at) { POINTER_FIELD(GsRVIEW2, super); }
template <> void record_pointers<GsDOBJ2>(Ranges& r, size_t at)
{
    POINTER_FIELD(GsDOBJ2, coord2);
    POINTER_FIELD(GsDOBJ2, tmd);
}
template <> void record_pointers<CdSlot>(Ranges& r, size_t at) { POINTER_FIELD(CdSlot, dest); }
template <> void record_pointers<AnimSlot>(Ranges& r, size_t at) { POINTER_FIELD(AnimSlot, pack); }
template <> void record_pointers<GameModel>(Ranges& r, size_t at)
{
    POINTER_FIELD(GameModel, object);
    POINTER_FIELD(GameModel, coord);
    POINTER_FIELD(GameModel, objects);
}
template <> void record_pointers<ModelPair>(Ranges& r, size_t at)
{
    POINTER_FIELD(ModelPair, a);
    POINTER_FIELD(ModelPair, b);
}
template <> void record_pointers<SiteLine>(Ranges& r, size_t at) { POINTER_FIELD(SiteLine, ends); }
template <> void record_pointers<Streak>(Ranges& r, size_t at) { POINTER_FIELD(Streak, body); }
template <> void record_pointers<PolyPacket>(Ranges& r, size_t at) { POINTER_FIELD(PolyPacket, tag); }
// The packet bytes begin with a packet header.
template <> void record_pointers<PolySprite>(Ranges& r, size_t at) { record_pointers<HostTag>(r, at); }
template <> void record_pointers<VoiceClip>(Ranges& r, size_t at) { POINTER_FIELD(VoiceClip, data); }

#undef POINTER_FIELD

template <typename T> void pointers_in(Ranges& r, size_t at)
{
    if constexpr (std::is_array_v<T>) {
        using Element = std::remove_extent_t<T>;
        for (size_t i = 0; i < std::extent_v<T>; i++)
            pointers_in<Element>(r, at + i * sizeof(Element));
    } else if constexpr (std::is_pointer_v<T>) {
        r.push_back({at, at + sizeof(T)});
    } else if constexpr (!std::is_arithmetic_v<T>) {
        record_pointers<T>(r, at);
    }
}

struct HostCopy {
    size_t size;
    Ranges pointers; // in ascending order, not overlapping
};

// Every host copy by its first byte.
const std::map<const uint8_t*, HostCopy>& host_copies()
{
    static const std::map<const uint8_t*, HostCopy> copies = [] {
        std::map<const uint8_t*, HostCopy> known;
#define HOST_COPY(name)                                                                                              \
    {                                                                                                                  \
        Ranges r;                                                                                                      \
        pointers_in<std::remove_cv_t<decltype(name)>>(r, 0);                                                           \
        known[reinterpret_cast<const uint8_t*>(&name)] = HostCopy {sizeof(name), std::move(r)};                       \
    }
        HOST_COPY(g_node_text_strings) HOST_COPY(g_node_label_strings) HOST_COPY(g_site_node_tmds)
        HOST_COPY(g_site_node_tims) HOST_COPY(g_site_open_shard_tmds) HOST_COPY(g_ring_burst_tmds)
        HOST_COPY(g_view_preset_map) HOST_COPY(g_view_preset_menu) HOST_COPY(g_view_preset_intro)
        HOST_COPY(g_gate_model_tmds) HOST_COPY(g_sjis_digit_strings) HOST_COPY(g_menu_sprites)
        HOST_COPY(g_movie_model_tmds) HOST_COPY(g_movie_model_tmds_hi) HOST_COPY(g_menu_scroll_tim)
        HOST_COPY(g_lz_magic) HOST_COPY(g_heap_start) HOST_COPY(g_heap_rover) HOST_COPY(g_anim_data)
        HOST_COPY(g_anim_entry) HOST_COPY(g_cd_read_dest) HOST_COPY(g_movie_ring_buf) HOST_COPY(g_site_file_tables)
        HOST_COPY(g_player_load_buf) HOST_COPY(g_ending_card_tim) HOST_COPY(g_font_pixels)
        HOST_COPY(g_menu_save_buf) HOST_COPY(g_light_fade_target) HOST_COPY(g_voice_pcm)
        HOST_COPY(g_voice_name_table) HOST_COPY(g_audio_node_file_buf) HOST_COPY(g_bg_curve_polyline)
        HOST_COPY(g_gfx_load_buf) HOST_COPY(g_cd_slots) HOST_COPY(g_level_meter) HOST_COPY(g_movie_decenv)
        HOST_COPY(g_tim_info) HOST_COPY(g_slideshow_sprite) HOST_COPY(g_vorl_anim_default)
        HOST_COPY(g_vorl_idle_anims) HOST_COPY(g_vorl_action_anims) HOST_COPY(g_msgbox_bars) HOST_COPY(g_ot_tags0)
        HOST_COPY(g_ot_tags1) HOST_COPY(g_models) HOST_COPY(g_site_node_models) HOST_COPY(g_site_level_models)
        HOST_COPY(g_ot_2d) HOST_COPY(g_ot) HOST_COPY(g_ot_2d_tags) HOST_COPY(g_view) HOST_COPY(g_site_open_lines)
        HOST_COPY(g_site_open_spark_coords) HOST_COPY(g_orb_poly) HOST_COPY(g_streaks) HOST_COPY(g_voice_clips)
        HOST_COPY(g_bg_curve_history) HOST_COPY(g_bg_curve_lines) HOST_COPY(g_disc_change_text)
        HOST_COPY(g_site_prompt_ring)
#undef HOST_COPY
        // A host copy named in the registry but not here: pointers throughout.
        for (int i = 0; i < kGameVariableCount; i++) {
            const GameVariableRecord& v = g_game_variables[i];
            const auto* start = static_cast<const uint8_t*>(v.host);
            if (start != nullptr && known.find(start) == known.end())
                known[start] = HostCopy {v.size, Ranges {{0, v.size}}};
        }
        return known;
    }();
    return copies;
}

} // namespace

bool host_copy_writable(const uint8_t* host, size_t length)
{
    if (length == 0)
        return true;
    const auto& copies = host_copies();
    auto it = copies.upper_bound(host);
    if (it == copies.begin())
        return true;
    --it;
    const size_t offset = static_cast<size_t>(host - it->first);
    if (offset >= it->second.size)
        return true;
    const Ranges& pointers = it->second.pointers;
    // The first pointer ending after the offset: the only one that can overlap first.
    auto p = std::upper_bound(pointers.begin(), pointers.end(), offset,
                              [](size_t value, const ByteRange& range) { return value < range.end; });
    return p == pointers.end() || p->begin >= offset + length;
}
