// Where the pointer is over the window, as the window's own mouse events place it. SDL's
// global pointer position, which the interface's SDL backend reads on X11, is refreshed only
// by some events and can lag many moves behind (under Xvfb, with a pointer moved by
// another program), while every motion and button event carries the place in the window.
#pragma once

union SDL_Event;

class WindowPointer {
public:
    // Takes the place of a motion or button event; a pointer that left the window is
    // nowhere. Other events change nothing.
    void take(const SDL_Event& event);
    // False until an event placed the pointer over the window, and after it left.
    bool over() const { return over_; }
    float x() const { return x_; }
    float y() const { return y_; }

private:
    bool over_ = false;
    float x_ = 0.0f, y_ = 0.0f;
};
