#include "console/gpu/backend.h"

// Filled on first use, so no start-up order between files matters.
static GpuBackend s_backend;
static int s_backend_ready;

template <typename F> static void fill(F& slot, F given, F standin) { slot = given ? given : standin; }

void GPU_SetBackend(const GpuBackend* backend)
{
    const GpuBackend* s = GPU_StandinBackend();
    s_backend_ready = 1;
    if (!backend) {
        s_backend = *s;
        return;
    }
    fill(s_backend.UploadVRAM, backend->UploadVRAM, s->UploadVRAM);
    fill(s_backend.UpdateVertexBuffer, backend->UpdateVertexBuffer, s->UpdateVertexBuffer);
    fill(s_backend.DrawSplit, backend->DrawSplit, s->DrawSplit);
    fill(s_backend.SyncReadback, backend->SyncReadback, s->SyncReadback);
    fill(s_backend.ClearRect, backend->ClearRect, s->ClearRect);
    fill(s_backend.VRAMTexture, backend->VRAMTexture, s->VRAMTexture);
    fill(s_backend.WhiteTexture, backend->WhiteTexture, s->WhiteTexture);
    fill(s_backend.TextureFiltering, backend->TextureFiltering, s->TextureFiltering);
    fill(s_backend.BeginScene, backend->BeginScene, s->BeginScene);
    fill(s_backend.EndScene, backend->EndScene, s->EndScene);
    fill(s_backend.RecordUpload, backend->RecordUpload, s->RecordUpload);
    fill(s_backend.RecordPacket, backend->RecordPacket, s->RecordPacket);
    fill(s_backend.RecordBatches, backend->RecordBatches, s->RecordBatches);
    fill(s_backend.RecordReset, backend->RecordReset, s->RecordReset);
    // Never the stand-in's: a table without it has its batches drawn by its own DrawSplit.
    s_backend.DrawSplits = backend->DrawSplits;
    fill(s_backend.ShowRect, backend->ShowRect, s->ShowRect);
}

const GpuBackend* GPU_Backend(void)
{
    if (!s_backend_ready)
        GPU_SetBackend(nullptr);
    // The address is the same on each call, so a later GPU_SetBackend also changes what a pointer
    // already handed out leads to.
    return &s_backend;
}
