// Asynchronous read-back through pixel-buffer objects used in turn: the CPU maps a
// buffer only after the next read has been issued, so it never waits for the read it
// just started.
#include "base/log.h"
#include "console/gpu/renderer_internal.h"

#include <cstdlib>
#include <cstring>

static const char* const kInit = "PBO_Init";

static int bytes_per_pixel(uint32_t format)
{
    switch (format) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE: return 1;
    case GL_RGB:
    case GL_BGR: return 3;
    case GL_RGBA:
    case GL_BGRA: return 4;
    default: return 0;
    }
}

int PBO_InitFormat(PixelReadback* r, uint32_t format, int width, int height, int count)
{
    if (r->count > 0) {
        ZazE_Log_At(kInit, "Already initialized. Not necessary to initialize again; or shutdown first.");
        return -1;
    }
    if (count < 1 || count > 2) {
        ZazE_Log_At(kInit, "Invalid number of PBOs: %d", count);
        return -2;
    }
    int bpp = bytes_per_pixel(format);
    if (!bpp) {
        ZazE_Log_At(kInit, "Unhandled pixel format, use GL_R, GL_RG, GL_RGB or GL_RGBA.");
        return -3;
    }
    if (width <= 0 || height <= 0) {
        ZazE_Log_At(kInit, "Invalid width or height given: %d x %d", width, height);
        return -4;
    }
    *r = PixelReadback {};
    r->format = format;
    r->count = count;
    r->width = width;
    r->height = height;
    r->size = width * height * bpp;
    r->host = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(r->size)));
    // The buffers get their storage at their first read, sized to it: a driver clears
    // what it allocates, and most reads are of a display area, far below the limit.
    glGenBuffers(count, r->buffers);
    return 0;
}

int PBO_Init(PixelReadback* r) { return PBO_InitFormat(r, GL_RGBA, 1024, 512, 2); }

void PBO_Shutdown(PixelReadback* r)
{
    if (r->count > 0)
        glDeleteBuffers(r->count, r->buffers);
    free(r->host);
    *r = PixelReadback {};
}

const uint8_t* PBO_ReadTexture(PixelReadback* r, GrRect rect)
{
    if (r->count < 1)
        return nullptr;
    const uint8_t* result = nullptr;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, r->buffers[r->next]);
    if (r->issued >= r->count) {
        GrRect back = r->taken[r->next];
        // Only the rectangle that was read is mapped and copied out.
        const size_t used = static_cast<size_t>(back.w) * static_cast<size_t>(back.h) * bytes_per_pixel(r->format);
        if (used == 0) {
            r->returned = back; // the slot read nothing
        } else if (void* p =
                       glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(used), GL_MAP_READ_BIT)) {
            memcpy(r->host, p, used);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            r->returned = back;
            result = r->host;
        } else {
            ZazE_Log_Error("[Zaz-E] Failed to map the buffer\n");
        }
    }
    // The bound texture must fit the buffer; a larger one is not read (its slot then
    // stands for nothing and returns nothing).
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    const long bytes = static_cast<long>(tw) * th * bytes_per_pixel(r->format);
    if (tw == rect.w && th == rect.h && bytes <= r->size) {
        // The buffer's last image was copied out above, so new storage loses nothing.
        if (bytes > r->storage[r->next]) {
            glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
            r->storage[r->next] = static_cast<int>(bytes);
        }
        glGetTexImage(GL_TEXTURE_2D, 0, r->format, GL_UNSIGNED_BYTE, nullptr);
        r->taken[r->next] = rect;
    } else {
        r->taken[r->next] = GrRect {0, 0, 0, 0};
    }
    r->next = (r->next + 1) % r->count;
    if (r->issued < r->count)
        r->issued++;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return result;
}
