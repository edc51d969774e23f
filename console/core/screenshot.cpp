// The window's image as a BMP: the debug key's "SCREENSHOT.BMP" and the host's
// screenshots at listed frames.
#include "console/core/events.h"

#include "console/core/core.h"
#include "base/log.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The renderer keeps its own framebuffers and pixel-buffer objects bound; the read goes
// to the default framebuffer's back buffer into client memory, and every binding it
// changes is put back.
struct ReadState {
    GLint read_fb = 0, read_buffer = GL_BACK, pack_buffer = 0, alignment = 4;
    ReadState()
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glGetIntegerv(GL_READ_BUFFER, &read_buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
    }
    ~ReadState()
    {
        glReadBuffer(static_cast<GLenum>(read_buffer));
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
    }
};

} // namespace

int ZazE_SaveWindowImage(const char* path)
{
    SDL_Window* window = ZazE_GetWindow();
    int w = 0, h = 0;
    if (window && SDL_GL_GetCurrentContext())
        SDL_GL_GetDrawableSize(window, &w, &h);
    if (w < 1 || h < 1)
        return 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    {
        ReadState state;
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return -1;
    // GL's rows run bottom-up; the picture's first row is the window's top row.
    const size_t row = static_cast<size_t>(w) * 4;
    auto* out = static_cast<uint8_t*>(surface->pixels);
    for (int y = 0; y < h; ++y)
        std::memcpy(out + static_cast<size_t>(y) * surface->pitch, pixels.data() + (h - 1 - y) * row, row);
    const int saved = SDL_SaveBMP(surface, path);
    SDL_FreeSurface(surface);
    return saved == 0 ? 0 : -1;
}

void ZazE_TakeScreenshot(void)
{
    // After the swap the back buffer holds nothing defined; the frame being drawn is
    // taken once it is presented.
    if (!ZazE_FramePresented()) {
        ZazE_DeferScreenshot();
        return;
    }
    // Written in the working directory; the log names it whole, so it can be found.
    char folder[4096];
    const std::string path = std::string(getcwd(folder, sizeof folder) ? folder : ".") + "/SCREENSHOT.BMP";
    if (ZazE_SaveWindowImage(path.c_str()) == 0)
        ZazE_Log("[Zaz-E] Screenshot saved to %s\n", path.c_str());
    else
        ZazE_Log("[Zaz-E] Can't save the screenshot %s: %s\n", path.c_str(), SDL_GetError());
}
