#pragma once

// The X server's own button presses and pointer moves (XTest), which a window hears as it
// hears a mouse's: SDL then also knows the button is held, as pushed events never tell it.
// Loaded at run time: the tests need only the libraries, not their headers.

#include <dlfcn.h>

class XButton {
public:
    XButton()
    {
        x11_ = dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11_ || !xtst_)
            return;
        open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        sync_ = reinterpret_cast<int (*)(void*, int)>(dlsym(x11_, "XSync"));
        button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeButtonEvent"));
        motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(xtst_, "XTestFakeMotionEvent"));
        if (open_ && close_ && sync_ && button_ && motion_)
            display_ = open_(nullptr);
    }
    ~XButton()
    {
        if (display_)
            close_(display_);
        if (xtst_)
            dlclose(xtst_);
        if (x11_)
            dlclose(x11_);
    }
    XButton(const XButton&) = delete;
    XButton& operator=(const XButton&) = delete;

    bool ready() const { return display_ != nullptr; }
    void press(bool down)
    {
        button_(display_, 1, down ? 1 : 0, 0);
        sync_(display_, 0);
    }
    // The pointer to a point of the screen at once, as a tap on a touch screen puts it.
    void jump(int x, int y)
    {
        motion_(display_, -1, x, y, 0);
        sync_(display_, 0);
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*sync_)(void*, int) = nullptr;
    int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
    int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
};
