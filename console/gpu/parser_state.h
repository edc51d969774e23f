// State shared by the parser's command handlers and its batching; not for other modules.
#pragma once

#include "console/gpu/hd_lookup.h"
#include "console/gpu/parser.h"

struct ParserState {
    uint32_t host_texture; // 24-bit GL name; 0 means the VRAM textures
    int host_width, host_height;
    uint64_t debug_label;
    HdLookupResult hd; // the last lookup; serves one AddSplit
    int draw_prim; // DrawPrim flag of the walk in progress
};

ParserState* Parser_State(void);
// Room for n more vertices? When not, the primitive is dropped (logged once per flush).
int Parser_HasRoom(int n);
// The next n vertices of the array; call after AddSplit and Parser_HasRoom.
Vertex* Parser_Emit(int n);
// Brings the last batch's vertex count up to date.
void Parser_CloseLastSplit(void);
