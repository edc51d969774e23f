// The subtitle: a dark box centred at the bottom of the picture, its rows each centred in
// it. While the game's text window is on the screen ("play", "exit", a keyword, a node's
// name) the box keeps off it: moved aside as little as it takes, rewrapped beside it
// while it stays two or three rows, or else lifted over it, never a tall narrow column.
#include "port/overlay/overlay_state.h"

#include "console/core/events.h"
#include "game/gfx/gfx_core.h"

#include "imgui.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxSubtitleLines = 8;
constexpr ImU32 kSubtitleBox = 0x96000000;
constexpr ImU32 kSubtitleOutline = 0xdc000000;
constexpr ImU32 kSubtitleText = 0xffebf5f5;
// Rows a box rewrapped beside the text window may have (more if the centred one had more).
constexpr int kRowsBeside = 3;
// The part of the viewport's width a moved box stays inside of, on each side.
constexpr float kSideMargin = 0.02f;

// Up to eight lines in place: an eighth newline and everything after it are dropped.
int split_lines(char* text, const char* lines[kMaxSubtitleLines])
{
    int count = 1;
    lines[0] = text;
    for (char* p = text; *p; ++p) {
        if (*p != '\n')
            continue;
        *p = '\0';
        if (count == kMaxSubtitleLines)
            break;
        lines[count++] = p + 1;
    }
    return count;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The rows of one line at size S wrapped at W, as ImGui wraps them: blanks at a break
// belong to neither row.
void wrap_line(ImFont* font, float S, float W, const char* line, std::vector<SubtitleRow>& rows)
{
    const char* end = line + std::strlen(line);
    const char* p = line;
    do {
        const char* cut = font->CalcWordWrapPositionA(S / font->FontSize, p, end, W);
        if (cut <= p && p < end) { // one glyph wider than the whole width still takes a row
            cut = p + 1;
            while (cut < end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80)
                ++cut;
        }
        const char* shown = cut;
        while (shown > p && is_blank(shown[-1]))
            --shown;
        rows.push_back({p, shown, font->CalcTextSizeA(S, FLT_MAX, 0.0f, p, shown).x, false});
        p = cut;
        while (p < end && is_blank(*p))
            ++p;
    } while (p < end);
    rows.back().last_of_line = true;
}

struct Lines {
    const char* at[kMaxSubtitleLines];
    int count;
};

// The rows of every line at width W, and the widest row's width.
float wrap_all(ImFont* font, float S, float W, const Lines& lines, std::vector<SubtitleRow>& rows)
{
    rows.clear();
    for (int i = 0; i < lines.count; ++i)
        wrap_line(font, S, W, lines.at[i], rows);
    float widest = 0.0f;
    for (const SubtitleRow& row : rows)
        widest = std::max(widest, row.width);
    return widest;
}

// The box around the rows, centred on x = centre, its last row ending at y = base.
void frame_rows(SubtitleLayout& out, float S, float widest, float centre, float base)
{
    float total = 0.0f;
    for (const SubtitleRow& row : out.rows)
        total += S + (row.last_of_line ? 0.15f * S : 0.0f);
    out.centre = centre;
    out.base = base;
    out.box = {centre - widest / 2 - 0.3f * S, base - total - 0.3f * S, centre + widest / 2 + 0.3f * S,
               base + 0.15f * S};
}

bool overlap(const OverlayRect& a, const OverlayRect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The box moved sideways off the rectangle, as little as it takes and within the margins;
// false when it fits on neither side.
bool move_aside(SubtitleLayout& out, const OverlayRect& keep_off, float lo, float hi)
{
    const float width = out.box.x1 - out.box.x0;
    const float right = keep_off.x1 - out.box.x0; // to move it right of the rectangle
    const float left = out.box.x1 - keep_off.x0; // to move it left of it
    const bool right_fits = keep_off.x1 + width <= hi;
    const bool left_fits = keep_off.x0 - width >= lo;
    if (!right_fits && !left_fits)
        return false;
    const float dx = right_fits && (!left_fits || right <= left) ? right : -left;
    out.centre += dx;
    out.box.x0 += dx;
    out.box.x1 += dx;
    return true;
}

// The text window's box on the 320 x 240 screen while it is on the screen now.
bool game_text_window(int* x0, int* y0, int* x1, int* y1)
{
    const uint32_t done = ZazE_CompletedFrames();
    // The frame on the screen: the one being presented (the frame hook's), else the last
    // one completed (an in-between image).
    const uint32_t showing = ZazE_FramePresented() ? done : done - 1;
    return text_window_drawn_since(showing, x0, y0, x1, y1);
}

bool (*text_window_query)(int*, int*, int*, int*) = game_text_window;

} // namespace

SubtitleLayout subtitle_layout(ImFont* font, float vx, float vy, float vw, float vh, char* text,
                               const OverlayRect* keep_off)
{
    const float S = vh / 18.0f;
    Lines lines {};
    lines.count = split_lines(text, lines.at);
    SubtitleLayout out;
    const float widest = wrap_all(font, S, vw * 0.8f, lines, out.rows);
    const float base = vy + 0.975f * vh;
    frame_rows(out, S, widest, vx + vw / 2, base);
    if (!keep_off)
        return out;
    const float margin = 0.3f * S;
    const OverlayRect around {keep_off->x0 - margin, keep_off->y0 - margin, keep_off->x1 + margin,
                              keep_off->y1 + margin};
    if (!overlap(out.box, around))
        return out;
    const float lo = vx + kSideMargin * vw, hi = vx + (1.0f - kSideMargin) * vw;
    if (move_aside(out, around, lo, hi))
        return out;
    // Beside it in the wider room, rewrapped there, while that keeps a few rows.
    const SubtitleLayout centred = out;
    const bool right = hi - around.x1 >= around.x0 - lo;
    const float room = (right ? hi - around.x1 : around.x0 - lo) - 2 * margin;
    SubtitleLayout beside = centred;
    if (room > S) {
        const float narrow = wrap_all(font, S, room, lines, beside.rows);
        frame_rows(beside, S, narrow, right ? around.x1 + margin + narrow / 2 : around.x0 - margin - narrow / 2, base);
        if (beside.rows.size() <= std::max<size_t>(kRowsBeside, centred.rows.size()))
            return beside;
    }
    // Over it, as it was centred, when the picture has room above it; else beside it
    // however tall (a text longer than any subtitle), and centred only when nothing fits.
    const float lift = centred.box.y1 - around.y0;
    if (centred.box.y0 - lift >= vy) {
        frame_rows(out, S, widest, out.centre, base - lift);
        return out;
    }
    return room > S && beside.box.y0 >= vy ? beside : centred;
}

bool subtitle_text_window(float vx, float vy, float vw, float vh, OverlayRect* out)
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!text_window_query(&x0, &y0, &x1, &y1))
        return false;
    // The game's 320 x 240 picture stands 4:3 in the middle of the window.
    const float pw = std::min(vw, vh * 4.0f / 3.0f), ph = pw * 3.0f / 4.0f;
    const float px = vx + (vw - pw) / 2, py = vy + (vh - ph) / 2, k = pw / 320.0f;
    *out = {px + float(x0) * k, py + float(y0) * k, px + float(x1) * k, py + float(y1) * k};
    return true;
}

void overlay_set_text_window_query(bool (*query)(int* x0, int* y0, int* x1, int* y1))
{
    text_window_query = query ? query : game_text_window;
}

void overlay_subtitle_draw(float vx, float vy, float vw, float vh)
{
    ImFont* font = overlay_subtitle_font() ? overlay_subtitle_font() : ImGui::GetFont();
    const float S = vh / 18.0f;
    char text[sizeof overlay.subtitle];
    std::snprintf(text, sizeof text, "%s", overlay.subtitle);
    OverlayRect window {};
    const bool shown = subtitle_text_window(vx, vy, vw, vh, &window);
    const SubtitleLayout layout = subtitle_layout(font, vx, vy, vw, vh, text, shown ? &window : nullptr);
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(layout.box.x0, layout.box.y0), ImVec2(layout.box.x1, layout.box.y1), kSubtitleBox,
                      0.25f * S);
    const float d = S / 16.0f;
    const ImVec2 outline[8] = {{-d, -d}, {-d, 0}, {-d, d}, {0, -d}, {0, d}, {d, -d}, {d, 0}, {d, d}};
    float y = layout.base;
    for (auto row = layout.rows.rbegin(); row != layout.rows.rend(); ++row) {
        y -= S;
        const float x = layout.centre - row->width / 2;
        for (const ImVec2& o : outline)
            dl->AddText(font, S, ImVec2(x + o.x, y + o.y), kSubtitleOutline, row->begin, row->end);
        dl->AddText(font, S, ImVec2(x, y), kSubtitleText, row->begin, row->end);
        if (row + 1 != layout.rows.rend() && (row + 1)->last_of_line)
            y -= 0.15f * S;
    }
}
