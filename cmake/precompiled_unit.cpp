// The translation unit that a precompiled header is made for; it holds no code of its own.
