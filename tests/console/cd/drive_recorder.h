#pragma once

// Callbacks that record what the drive delivers, as the game's CD loader would take it:
// the ready callback copies the sector with CdGetSector and may act on it.

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"

namespace cd_test {

struct Delivered {
    int interrupt;
    uint8_t status;
    std::vector<uint8_t> bytes; // what CdGetSector gave (empty for data end)
};

struct Recorder {
    std::mutex mutex;
    std::vector<Delivered> ready;
    std::vector<std::vector<uint8_t>> completions; // result bytes of sync callbacks
    std::vector<int32_t> hook_reads;
    int words = 2048 / 4; // CdGetSector request in the ready callback; -1 leaves the sector
    int read_callbacks = 0;
    // Runs on the drive's thread after a sector was recorded (count of ready calls so far).
    std::function<void(int)> after_ready;

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready.clear();
        completions.clear();
        hook_reads.clear();
        words = 2048 / 4;
        read_callbacks = 0;
        after_ready = nullptr;
    }
    size_t ready_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ready.size();
    }
    size_t completion_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return completions.size();
    }
};

// Never destroyed: the drive's thread may still call back while the test program exits.
inline Recorder& recorder = *new Recorder;

inline void record_ready(uint8_t intr, uint8_t* result)
{
    Delivered d = {intr, result[0], {}};
    int n;
    std::function<void(int)> after;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        if (intr == CdlDataReady && recorder.words >= 0) {
            d.bytes.resize(size_t(recorder.words) * 4);
            CdGetSector(d.bytes.data(), recorder.words);
        }
        recorder.ready.push_back(d);
        n = int(recorder.ready.size());
        after = recorder.after_ready;
    }
    if (after)
        after(n);
}

inline void record_completion(uint8_t, uint8_t* result)
{
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.completions.emplace_back(result, result + 8);
}

inline void record_read(void)
{
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.read_callbacks++;
}

// A read hook that serves the image's own sectors and notes every read.
inline int recording_hook(int32_t lba, uint8_t* sector, uint64_t user)
{
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.hook_reads.push_back(lba);
    }
    return user == 7 ? vorl_cd_read_raw_sector(lba, sector) : 0;
}

inline void install_recorder()
{
    recorder.clear();
    CdReadyCallback(record_ready);
    CdSyncCallback(record_completion);
    CdReadCallback(record_read);
}

} // namespace cd_test
