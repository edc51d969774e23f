// Running the font rasteriser and judging its answer. The bytes go over a socket, so that
// a rasteriser gone away is an error of the handing over, never a SIGPIPE in the program.
#include "port/overlay/fontchild/font_child.h"

#include "port/confine/child.h"
#include "port/overlay/fontchild/font_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

std::string& program_slot()
{
    static std::string program;
    return program;
}

std::atomic<int> deadline_ms {0};

int answer_ms()
{
    const int ms = deadline_ms.load(std::memory_order_relaxed);
    return ms > 0 ? ms : kFontChildDeadlineMs;
}

std::string late() { return "the rasteriser gave no answer within " + std::to_string(answer_ms() / 1000) + " s"; }

// The rasteriser's ends of the socket and the pipe close only when it ends: its filter
// ends it at any other call that would close them.
constexpr const char* kUnfinished = "the rasteriser ended without finishing";
constexpr const char* kNotTaken = "the rasteriser did not take the font";

// Waits until fd is ready for events by the deadline; false with why not.
bool ready(int fd, short events, int64_t deadline, std::string& why)
{
    switch (confined_wait(fd, events, -1, deadline)) {
    case ConfinedWait::Ready:
        return true;
    case ConfinedWait::TimedOut:
        why = late();
        return false;
    case ConfinedWait::GivenUp:
    case ConfinedWait::Failed:
        break;
    }
    why = "the wait for the rasteriser was given up";
    return false;
}

// Hands every byte over by the deadline; false with why not.
bool hand_over(int to, const void* bytes, size_t size, int64_t deadline, std::string& why)
{
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        if (!ready(to, POLLOUT, deadline, why))
            return false;
        const ssize_t n = ::send(to, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            why = kNotTaken;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads exactly size bytes by the deadline; false with why not.
bool take(const ConfinedChild& child, void* into, size_t size, int64_t deadline, std::string& why)
{
    char* p = static_cast<char*>(into);
    while (size > 0) {
        if (!ready(child.out, POLLIN, deadline, why))
            return false;
        const ssize_t n = ::read(child.out, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = kUnfinished;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// A glyph the atlas and the asked size allow, not seen before.
bool glyph_ok(const FontWireGlyph& g, const FontWireHeader& h, float limit, std::vector<bool>& seen)
{
    if (g.codepoint < kFontWireFirst || g.codepoint > kFontWireLast || seen[g.codepoint - kFontWireFirst])
        return false;
    seen[g.codepoint - kFontWireFirst] = true;
    if (!within(g.advance, limit) || g.advance < 0.0f || !within(g.x0, limit) || !within(g.y0, limit))
        return false;
    if (g.w < 0 || g.h < 0 || g.w > kFontChildMaxGlyphSide || g.h > kFontChildMaxGlyphSide)
        return false;
    return g.x >= 0 && g.y >= 0 && g.x <= h.width - g.w && g.y <= h.height - g.h;
}

bool header_ok(const FontWireHeader& h, float limit, std::string& why)
{
    if (std::memcmp(h.magic, kFontWireMagic, sizeof h.magic) != 0) {
        why = "the rasteriser's answer is no atlas";
        return false;
    }
    if (h.error != 0) {
        why = "the font cannot be used (the rasteriser's error " + std::to_string(h.error) + ")";
        return false;
    }
    if (h.width < 1 || h.height < 1 || int64_t(h.width) * h.height > kFontChildMaxAtlasPixels || h.glyphs < 1 ||
        h.glyphs > kFontWireMaxGlyphs || !within(h.ascent, limit) || !within(h.descent, limit)) {
        why = "the rasteriser's atlas is out of bounds";
        return false;
    }
    return true;
}

bool read_answer(const ConfinedChild& child, int pixels, int64_t deadline, FontChildAtlas* out, std::string& why)
{
    // Nothing of a glyph lies further from its origin than a few times the size asked for.
    const float limit = 4.0f * float(pixels);
    FontWireHeader h {};
    if (!take(child, &h, sizeof h, deadline, why) || !header_ok(h, limit, why))
        return false;
    std::vector<FontWireGlyph> glyphs(size_t(h.glyphs));
    if (!take(child, glyphs.data(), glyphs.size() * sizeof(FontWireGlyph), deadline, why))
        return false;
    std::vector<bool> seen(kFontWireMaxGlyphs, false);
    int64_t area = 0;
    for (const FontWireGlyph& g : glyphs) {
        if (!glyph_ok(g, h, limit, seen)) {
            why = "the rasteriser's glyph " + std::to_string(g.codepoint) + " is out of bounds";
            return false;
        }
        area += int64_t(g.w) * g.h;
    }
    if (area > kFontChildMaxGlyphPixels) {
        why = "the font's glyphs are too large";
        return false;
    }
    out->coverage.resize(size_t(h.width) * size_t(h.height));
    if (!take(child, out->coverage.data(), out->coverage.size(), deadline, why))
        return false;
    out->width = h.width;
    out->height = h.height;
    out->ascent = h.ascent;
    out->descent = h.descent;
    out->glyphs.clear();
    for (const FontWireGlyph& g : glyphs)
        out->glyphs.push_back({g.codepoint, g.advance, g.x0, g.y0, g.x, g.y, g.w, g.h});
    return true;
}

} // namespace

const std::string& font_child_program()
{
    std::string& program = program_slot();
    if (program.empty())
        program = confined_program_beside("vorl-font-rasterizer");
    return program;
}

void font_child_use(const std::string& program) { program_slot() = program; }

void font_child_set_deadline_ms(int ms) { deadline_ms.store(ms, std::memory_order_relaxed); }

bool font_child_rasterize(const void* bytes, size_t size, int pixels, FontChildAtlas* out, std::string& why)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = std::string("the rasteriser cannot be started: ") + std::strerror(errno);
        return false;
    }
    ConfinedChild child;
    const bool started = confined_start(&child, font_child_program(), {std::to_string(size), std::to_string(pixels)},
                                        sockets[1], 0, "the rasteriser", why);
    ::close(sockets[1]);
    const int64_t deadline = confined_now_ms() + answer_ms();
    bool ok = started && hand_over(sockets[0], bytes, size, deadline, why);
    ::close(sockets[0]);
    ok = ok && read_answer(child, pixels, deadline, out, why);
    if (!started)
        return false;
    // A rasteriser that failed has usually ended already: how it ended says more than the
    // broken answer.
    const bool ended = !ok && (why == kUnfinished || why == kNotTaken);
    const std::string how = confined_stop(&child, ended);
    if (ended && !how.empty())
        why = "the rasteriser " + how;
    return ok;
}
