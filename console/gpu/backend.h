// What the GPU library, the parser and the transfers need from layers that sit beside
// them: the renderer (GL), the scene bracket of the event pump and the frame
// interpolation's recorder. Each is one entry of a table so that the library runs and is
// tested without a window: the stand-in table does nothing, a test installs a recording
// one, and the renderer and the neighbouring layers install theirs at start.
#pragma once

#include <cstdint>

struct Vertex;
struct Split;

struct GpuBackend {
    // Renderer.
    void (*UploadVRAM)(void); // GR_UploadVRAM
    void (*UpdateVertexBuffer)(const Vertex* v, int n); // GR_UpdateVertexBuffer
    void (*DrawSplit)(const Split* split); // DrawSplit
    void (*SyncReadback)(void); // GR_SyncReadback
    void (*ClearRect)(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b); // GR_ClearRect
    uint32_t (*VRAMTexture)(void); // the VRAM texture current now
    uint32_t (*WhiteTexture)(void);
    int (*TextureFiltering)(void); // the F3 switch
    // Scene bracket: BeginScene returns 1 when a scene began, 0 when one was open.
    int (*BeginScene)(void); // ZazE_BeginScene
    void (*EndScene)(void); // ZazE_EndScene
    // Frame interpolation recorder.
    void (*RecordUpload)(int x, int y, int w, int h); // vorl_smooth_record_upload
    void (*RecordPacket)(const void* packet, const void* primitive, int first, int count);
    void (*RecordBatches)(void); // vorl_smooth_record_batches
    void (*RecordReset)(void); // empty the lists of the walk in progress
    // Renderer: batches in order, neighbours drawn as one where their state allows
    // (GR_DrawSplits). Null: the batches go to DrawSplit one by one.
    void (*DrawSplits)(const Split* splits, int n);
    // Renderer: a VRAM rectangle written into the display area shown on the screen.
    void (*ShowRect)(int x, int y, int w, int h); // GR_ShowVRAMRect
};

// Installs a table; null restores the stand-in. Null entries fall back to the stand-in's.
void GPU_SetBackend(const GpuBackend* backend);
const GpuBackend* GPU_Backend(void);
// The stand-in table: renderer and recorder calls do nothing, the scene bracket only
// tracks whether a scene is open.
const GpuBackend* GPU_StandinBackend(void);
