// The game's CD loader over a fixture disc through the real drive thread: requests served
// in queue order with exact bytes, the poll rule, the full queue, restarts after missing
// or failed sectors and disk errors, bounds on what disc tables and callers hand it, and
// the TIM loaders landing pictures in VRAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wait.h"
#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/gpu/gpu.h"
#include "game/system/cd_loader.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/services/host_services.h"
#include "tests/game/cd_test_disc.h"
#include "tests/game/game_test_util.h"
#include "tests/game/picture_bytes.h"
#include "tests/support/thread_state.h"
#include "tests/support/console_buffer.h"

using cdtest::Bytes;
using cdtest::wait_for;
using namespace picture_bytes;

namespace {

constexpr int kFileA = 0, kFileB = 1, kFileC = 4; // disc file table indexes; 3 is BIN.BIN

Bytes pattern(size_t size, u8 seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = static_cast<u8>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
    return b;
}

u16 colour_of(int i) { return static_cast<u16>(0x8000 | (i * 2049)); }
u16 pixel_of(int picture, int i) { return static_cast<u16>(picture * 1000 + i * 3 + 1); }

std::vector<u16> pixels(int picture, int n)
{
    std::vector<u16> px;
    for (int i = 0; i < n; i++)
        px.push_back(pixel_of(picture, i));
    return px;
}

std::vector<u16> colours()
{
    std::vector<u16> c;
    for (int i = 0; i < 16; i++)
        c.push_back(colour_of(i));
    return c;
}

// A 4-bit TIM with 16 colours at (0, 480) and its w x h pixels at (640, 0).
Bytes tim_with_clut(int w, int h) { return tim(0x08, 0, 480, colours(), 640, 0, w, h, pixels(0, w * h)); }

// A 16-bit TIM without colours at (700, 100).
Bytes tim_direct(int w, int h) { return tim(0x02, 0, 0, {}, 700, 100, w, h, pixels(1, w * h)); }

// BIN.BIN: entry e starts at sector 2e of the archive.
struct Archive {
    std::vector<Bytes> entries;
    Bytes bytes() const
    {
        Bytes out;
        for (size_t e = 0; e < entries.size(); e++) {
            out.resize(e * 2 * 2048, 0);
            out.insert(out.end(), entries[e].begin(), entries[e].end());
        }
        out.resize(entries.size() * 2 * 2048, 0);
        return out;
    }
};

const Archive& archive()
{
    static const Archive a = {{
        napk_literal(tim_with_clut(4, 3)), // 0
        napk_literal(tim_direct(3, 2)), // 1
        pattern(3000, 9), // 2: a plain entry
        {}, // 3: empty
        pattern(4000, 11), // 4: larger than a small buffer
    }};
    return a;
}

const Bytes kA = pattern(5000, 1); // not a whole number of sectors
const Bytes kB = pattern(3001, 2); // nor a whole number of words
const Bytes kC = pattern(3 * 2048, 3);

// The read hook: records what the drive reads and fails what a test asks it to.
std::mutex g_hook_mutex;
std::vector<int> g_reads;
std::atomic<int> g_fail_lba {-1}; // data end at this sector while g_fail_times > 0
std::atomic<int> g_fail_times {0};
std::atomic<int> g_wrong_lba {-1}; // this sector once served with the next one's header
std::atomic<bool> g_hold {false}; // the drive serves nothing while set

int recording_hook(int32_t lba, uint8_t* sector, uint64_t)
{
    while (g_hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        g_reads.push_back(lba);
    }
    if (lba == g_fail_lba.load() && g_fail_times.load() > 0) {
        g_fail_times.fetch_sub(1);
        return 0;
    }
    int wrong = g_wrong_lba.load();
    if (lba == wrong && g_wrong_lba.compare_exchange_strong(wrong, -1))
        return vorl_cd_read_image_sector(lba + 1, sector);
    return vorl_cd_read_image_sector(lba, sector);
}

std::vector<int> reads()
{
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    return g_reads;
}

char g_magic[] = "napk";

// The test's buffers in console memory, where the game's destinations lie; taken afresh
// by each test.
vorl_test::ConsoleBuffers g_memory;

class CdLoader : public ::testing::Test {
protected:
    // The disc is built by the first test, not in SetUpTestSuite: a failure there would
    // mark every test skipped and let the run pass without a disc. Each test fails instead.
    static void build_disc_once()
    {
        if (disc_built_)
            return;
        disc_built_ = true;
        disc_ = new cdtest::GameDisc({{"A.DAT", kA}, {"B.DAT", kB}, {"BIN.BIN", archive().bytes()}, {"C.DAT", kC}});
        disc_ok_ = !::testing::Test::HasFailure() && disc_->file("BIN.BIN").lba != -1;
    }
    static void TearDownTestSuite()
    {
        cdtest::insert_blank();
        delete disc_;
        disc_ = nullptr;
        disc_built_ = false;
    }

    void SetUp() override
    {
        build_disc_once();
        ASSERT_TRUE(disc_ok_) << "the fixture disc could not be built";
        disc_->insert();
        {
            std::lock_guard<std::mutex> lock(g_hook_mutex);
            g_reads.clear();
        }
        g_memory = vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack);
        g_fail_lba = -1;
        g_fail_times = 0;
        g_wrong_lba = -1;
        g_hold = false;
        vorl_cd_set_read_hook(recording_hook, 0);
        cd_loader_init();
        std::memset(game_ptr<u8>(VAR_g_disc_file_table), 0, 800);
        set_disc_file(kFileA, "A.DAT");
        set_disc_file(kFileB, "B.DAT");
        set_disc_file(kBinArchiveFile, "BIN.BIN");
        set_disc_file(kFileC, "C.DAT");
        u32* table = game_ptr<u32>(VAR_g_bin_file_table);
        for (size_t e = 0; e < archive().entries.size(); e++) {
            table[2 * e] = static_cast<u32>(2 * e);
            table[2 * e + 1] = static_cast<u32>(archive().entries[e].size());
        }
        gametest::init_game_heap();
        g_lz_magic[0] = g_magic;
        game_var<s32>(VAR_g_cd_error_count) = 0;
    }

    void TearDown() override
    {
        // Everything queued is read and collected before the next test starts.
        EXPECT_TRUE(wait_for([] { return idle(); }));
        vorl_cd_set_read_hook(nullptr, 0);
        g_lz_magic[0] = nullptr;
        g_heap_start = g_heap_rover = nullptr;
    }

    static bool idle()
    {
        EnterCriticalSection();
        bool idle = game_var<s32>(VAR_g_cd_read_state) == 0;
        ExitCriticalSection();
        return idle;
    }

    static void set_disc_file(int index, const std::string& name)
    {
        s32* entry = game_ptr<s32>(VAR_g_disc_file_table) + 2 * index;
        entry[0] = disc_->file(name).lba;
        entry[1] = static_cast<s32>(disc_->file(name).size);
    }

    static bool wait_done(s32 slot)
    {
        s32 r = 0;
        bool ok = wait_for([&] { return (r = cd_poll_load(slot)) != 0; });
        return ok && r == 1;
    }

    // The loader's variables are the CD thread's while a request runs.
    static s32 loader_var(uint32_t address)
    {
        EnterCriticalSection();
        s32 v = game_var<s32>(address);
        ExitCriticalSection();
        return v;
    }

    static u32 attempts_of(s32 slot)
    {
        EnterCriticalSection();
        u32 n = g_cd_slots[slot].attempts;
        ExitCriticalSection();
        return n;
    }

    static int first_sector(const std::string& name) { return disc_->file(name).lba; }

    static inline cdtest::GameDisc* disc_ = nullptr;
    static inline bool disc_built_ = false;
    static inline bool disc_ok_ = false;
};

// A destination of the size rounded up to words, then guard bytes.
struct Dest {
    explicit Dest(size_t size) : size(size), room(((size + 3) & ~size_t {3}) + 16), bytes(g_memory.take<u8>(room))
    {
        std::memset(bytes, 0xCD, room);
    }
    // A copy would share the bytes, and two reads would land in one buffer.
    Dest(const Dest&) = delete;
    Dest(Dest&&) = default;
    Bytes content() const { return Bytes(bytes, bytes + size); }
    bool guard_intact() const
    {
        for (size_t i = (size + 3) & ~size_t {3}; i < room; i++)
            if (bytes[i] != 0xCD)
                return false;
        return true;
    }
    size_t size;
    size_t room;
    u8* bytes;
};

TEST_F(CdLoader, RequestsQueuedWhileIdleAreReadInOrderWithExactBytes)
{
    Dest a(kA.size()), b(kB.size()), c(kC.size());
    s32 sa = cd_load_file_by_id(kFileA, a.bytes);
    s32 sb = cd_load_file_by_id(kFileB, b.bytes);
    s32 sc = cd_load_file_by_id(kFileC, c.bytes);
    EXPECT_EQ(sa, 0);
    EXPECT_EQ(sb, 1);
    EXPECT_EQ(sc, 2);
    ASSERT_TRUE(wait_done(sc));
    ASSERT_TRUE(wait_done(sa));
    ASSERT_TRUE(wait_done(sb));
    EXPECT_EQ(a.content(), kA);
    EXPECT_EQ(b.content(), kB);
    EXPECT_EQ(c.content(), kC);
    EXPECT_TRUE(a.guard_intact());
    EXPECT_TRUE(b.guard_intact());
    EXPECT_TRUE(c.guard_intact());

    std::vector<int> want;
    for (int i = 0; i < 3; i++)
        want.push_back(first_sector("A.DAT") + i);
    for (int i = 0; i < 2; i++)
        want.push_back(first_sector("B.DAT") + i);
    for (int i = 0; i < 3; i++)
        want.push_back(first_sector("C.DAT") + i);
    EXPECT_EQ(reads(), want);
    EXPECT_EQ(loader_var(VAR_g_cd_queue_len), 0);
}

// A slot freed below a waiting request and taken again queues behind it: requests are
// served in the order they were made, whatever slot they hold.
TEST_F(CdLoader, ReusedLowerSlotWaitsForTheRequestsQueuedBeforeIt)
{
    const int b0 = first_sector("B.DAT");
    g_fail_lba = b0; // B keeps failing until released, so C waits behind it
    g_fail_times = 1000000;
    Dest a(kA.size()), b(kB.size()), c(kC.size()), again(kA.size());
    const s32 sa = cd_load_file_by_id(kFileA, a.bytes);
    const s32 sb = cd_load_file_by_id(kFileB, b.bytes);
    const s32 sc = cd_load_file_by_id(kFileC, c.bytes);
    ASSERT_EQ(sa, 0);
    ASSERT_TRUE(wait_done(sa));
    ASSERT_TRUE(wait_for([&] { return attempts_of(sb) >= 1; }));
    const s32 sd = cd_load_file_by_id(kFileA, again.bytes);
    ASSERT_EQ(sd, 0) << "the collected slot is taken again";
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        g_reads.clear();
    }
    g_fail_times = 0;
    ASSERT_TRUE(wait_done(sb));
    ASSERT_TRUE(wait_done(sc));
    ASSERT_TRUE(wait_done(sd));
    EXPECT_EQ(c.content(), kC);
    EXPECT_EQ(again.content(), kA);
    std::vector<int> want;
    for (int i = 0; i < 3; i++)
        want.push_back(first_sector("C.DAT") + i);
    for (int i = 0; i < 3; i++)
        want.push_back(first_sector("A.DAT") + i);
    const std::vector<int> r = reads();
    ASSERT_GE(r.size(), want.size());
    EXPECT_EQ(std::vector<int>(r.end() - 6, r.end()), want) << "C before the request in slot 0";
}

// A disk error outside the reading state counts, restarts the request with a new seek
// (state 1) and counts as a failed attempt; the request still completes.
TEST_F(CdLoader, DiskErrorWhileSeekingSeeksAgain)
{
    Dest a(kA.size());
    EnterCriticalSection();
    const s32 slot = cd_load_file_by_id(kFileA, a.bytes);
    game_var<s32>(VAR_g_cd_read_state) = 2; // as after Setloc's completion
    u8* result = g_memory.take<u8>(8);
    cd_sync_callback(CdlDiskError, result);
    const s32 state = game_var<s32>(VAR_g_cd_read_state);
    const s32 errors = game_var<s32>(VAR_g_cd_error_count);
    const u32 attempts = g_cd_slots[0].attempts;
    ExitCriticalSection();
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(attempts, 1u);
    ASSERT_TRUE(wait_done(slot));
    EXPECT_EQ(a.content(), kA);
}

TEST_F(CdLoader, CallbacksWaitWhileTheGameHoldsTheCriticalSection)
{
    Dest c(kC.size());
    EnterCriticalSection();
    s32 slot = cd_load_file_by_id(kFileC, c.bytes);
    ASSERT_EQ(slot, 0);
    // Setloc completes on the drive thread, whose callback needs the mutex held here: the
    // thread takes the completion off its queue, then sleeps waiting for the mutex.
    u8 result[8];
    ASSERT_TRUE(wait_for([&] { return CdSync(1, result) != CdlNoIntr && vorl_test::thread_state("VorlCD") == 'S'; }))
        << "the drive thread never came to wait for the critical section";
    EXPECT_EQ(game_var<s32>(VAR_g_cd_read_state), 1);
    EXPECT_EQ(cd_poll_load(slot), 0);
    ExitCriticalSection();
    ASSERT_TRUE(wait_done(slot));
    EXPECT_EQ(c.content(), kC);
}

TEST_F(CdLoader, PollReportsFreeBusyAndDoneOnce)
{
    EXPECT_EQ(cd_poll_load(5), -1);
    EXPECT_EQ(cd_poll_load(-1), -1);
    EXPECT_EQ(cd_poll_load(24), -1);
    Dest empty(0);
    s32 slot = cd_load_archive_entry(kBinArchiveFile, 3, game_ptr<u32>(VAR_g_bin_file_table), empty.bytes);
    ASSERT_EQ(slot, 0);
    ASSERT_TRUE(wait_for([&] { return cd_poll_load(slot) != 0; }));
    EXPECT_EQ(cd_poll_load(slot), -1); // the 1 was seen once, the slot is free again
    EXPECT_TRUE(empty.guard_intact());
    // A request of size 0 still reads its first sector, then pauses.
    EXPECT_EQ(reads(), std::vector<int> {first_sector("BIN.BIN") + 6});
}

// A wait whose caller's time is up gives the read up: the caller frees its buffer, and
// when the drive serves the read later, nothing of it lands in the heap block that now
// stands there, and the slot ends free without a "done" for anyone. A refused request (slot
// -1) is never waited on as if loaded.
TEST_F(CdLoader, AReadGivenUpLandsNowhere)
{
    EXPECT_FALSE(cd_wait_load(-1));
    const u32 size = (static_cast<u32>(kA.size()) + 3) & ~3u;
    u8* dest = static_cast<u8*>(heap_alloc(size));
    ASSERT_NE(dest, nullptr);
    g_hold = true;
    const s32 slot = cd_load_file_by_id(kFileA, dest);
    ASSERT_GE(slot, 0);
    wait_set_limit(+[] { return 0; });
    const bool loaded = cd_wait_load(slot);
    wait_set_limit(nullptr);
    EXPECT_FALSE(loaded);
    heap_free(dest);
    u8* now = static_cast<u8*>(heap_alloc(size));
    ASSERT_EQ(now, dest) << "the freed block is taken again";
    std::memset(now, 0xCD, size);
    g_hold = false;
    ASSERT_TRUE(wait_for([] { return idle(); }));
    const std::vector<int> served = reads();
    EXPECT_NE(std::find(served.begin(), served.end(), first_sector("A.DAT")), served.end()) << "the drive read it";
    for (u32 i = 0; i < size; i++)
        ASSERT_EQ(now[i], 0xCD) << "the abandoned read wrote byte " << i;
    EXPECT_EQ(cd_poll_load(slot), -1) << "the slot ends free";
    heap_free(now);
}

TEST_F(CdLoader, TwentyFifthRequestIsRefusedUntilASlotIsCollected)
{
    std::vector<Dest> dests;
    for (int i = 0; i < kCdSlotCount; i++)
        dests.emplace_back(kB.size());
    for (int i = 0; i < kCdSlotCount; i++)
        ASSERT_EQ(cd_load_file_by_id(kFileB, dests[i].bytes), i);
    Dest extra(kB.size());
    EXPECT_EQ(cd_load_file_by_id(kFileB, extra.bytes), -1);
    for (int i = 0; i < kCdSlotCount; i++) {
        ASSERT_TRUE(wait_done(i)) << i;
        EXPECT_EQ(dests[i].content(), kB) << i;
    }
    s32 again = cd_load_file_by_id(kFileB, extra.bytes);
    EXPECT_EQ(again, 0);
    ASSERT_TRUE(wait_done(again));
    EXPECT_EQ(extra.content(), kB);
}

TEST_F(CdLoader, MissingOrFailedSectorRestartsTheRequestFromItsFirstSector)
{
    int a0 = first_sector("A.DAT");
    g_wrong_lba = a0 + 1; // the drive serves the next sector in its place, once
    Dest a(kA.size());
    s32 slot = cd_load_file_by_id(kFileA, a.bytes);
    ASSERT_TRUE(wait_done(slot));
    EXPECT_EQ(a.content(), kA);
    std::vector<int> r = reads();
    ASSERT_GE(r.size(), 5u);
    EXPECT_EQ((std::vector<int>(r.begin(), r.begin() + 2)), (std::vector<int> {a0, a0 + 1}));
    EXPECT_EQ(std::vector<int>(r.end() - 3, r.end()), (std::vector<int> {a0, a0 + 1, a0 + 2}));

    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        g_reads.clear();
    }
    g_fail_lba = a0 + 2; // a read that fails twice: the drive reports a data end
    g_fail_times = 2;
    Dest again(kA.size());
    slot = cd_load_file_by_id(kFileA, again.bytes);
    ASSERT_TRUE(wait_done(slot));
    EXPECT_EQ(again.content(), kA);
    std::vector<int> want;
    for (int attempt = 0; attempt < 3; attempt++)
        for (int i = 0; i < 3; i++)
            want.push_back(a0 + i);
    EXPECT_EQ(reads(), want);
    EXPECT_EQ(loader_var(VAR_g_cd_error_count), 0);
}

// A read tells whoever waits on it that it goes on once for each sector it stores further
// into its file: the attempts that start again and store what an earlier one stored tell
// nothing, and a read whose first sector keeps failing tells nothing until it is served.
TEST_F(CdLoader, AReadTellsTheWaitsOfEachSectorStoredFurtherIntoItsFile)
{
    const int a0 = first_sector("A.DAT");
    struct Case {
        const char* name;
        int fail_at; // sector of the file that fails, or -1
        int times;
    };
    for (const Case& c : {Case {"served at once", -1, 0}, Case {"the last sector failing twice", 2, 2},
                          Case {"the second sector failing once", 1, 1}}) {
        g_fail_lba = c.fail_at < 0 ? -1 : a0 + c.fail_at;
        g_fail_times = c.times;
        const unsigned long before = wait_progress_count();
        Dest a(kA.size());
        ASSERT_TRUE(wait_done(cd_load_file_by_id(kFileA, a.bytes))) << c.name;
        EXPECT_EQ(a.content(), kA) << c.name;
        EXPECT_EQ(wait_progress_count() - before, 3u) << c.name;
    }

    g_fail_lba = a0;
    g_fail_times = 1000000;
    const unsigned long before = wait_progress_count();
    Dest a(kA.size());
    const s32 slot = cd_load_file_by_id(kFileA, a.bytes);
    ASSERT_TRUE(wait_for([&] { return attempts_of(slot) >= 3; }));
    EXPECT_EQ(wait_progress_count(), before) << "a read that stores nothing went on";
    g_fail_times = 0;
    ASSERT_TRUE(wait_done(slot));
    EXPECT_EQ(wait_progress_count() - before, 3u);
}

TEST_F(CdLoader, RequestThatKeepsFailingIsReportedOnceAndStillCompletes)
{
    int b0 = first_sector("B.DAT");
    Dest b(kB.size());
    std::string out = gametest::stdout_of([&] {
        g_fail_lba = b0;
        g_fail_times = 1000000;
        s32 slot = cd_load_file_by_id(kFileB, b.bytes);
        ASSERT_EQ(slot, 0);
        ASSERT_TRUE(wait_for([&] { return attempts_of(slot) >= 3 * kCdAttemptsBeforeReport; }));
        EXPECT_EQ(cd_poll_load(slot), 0);
        // A disk error on the way restarts it as well.
        s32 errors = loader_var(VAR_g_cd_error_count);
        EnterCriticalSection();
        u8* result = g_memory.take<u8>(8);
        cd_sync_callback(CdlDiskError, result);
        ExitCriticalSection();
        EXPECT_EQ(loader_var(VAR_g_cd_error_count), errors + 1);
        g_fail_times = 0;
        ASSERT_TRUE(wait_done(slot));
    });
    EXPECT_EQ(b.content(), kB);
    size_t first = out.find("failed 10 times");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("failed", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(b0)), std::string::npos) << out;
}

TEST_F(CdLoader, EntryLargerThanItsBufferStopsAtTheBuffersEnd)
{
    u32* table = game_ptr<u32>(VAR_g_bin_file_table);
    const Bytes& big = archive().entries[4];
    // A heap block too small for the entry (a table from another release), then a block
    // whose header must survive.
    u8* small = static_cast<u8*>(heap_alloc(100));
    u8* next = static_cast<u8*>(heap_alloc(16));
    ASSERT_NE(small, nullptr);
    ASSERT_NE(next, nullptr);
    std::string out = gametest::stdout_of([&] {
        s32 slot = cd_load_archive_entry(kBinArchiveFile, 4, table, small);
        ASSERT_TRUE(wait_done(slot));
    });
    EXPECT_EQ(Bytes(small, small + 100), Bytes(big.begin(), big.begin() + 100));
    EXPECT_EQ(heap_block_magic(next - kHeapHeaderSize), kHeapMagicUsed);
    EXPECT_EQ(heap_block_size(next - kHeapHeaderSize), 16u);
    EXPECT_NE(out.find("larger than its 100-byte buffer"), std::string::npos) << out;
    heap_free(next);
    heap_free(small);

    // A fixed buffer the caller names.
    Dest fixed(10);
    s32 slot = cd_load_archive_entry_within(kBinArchiveFile, 2, table, fixed.bytes, 12);
    ASSERT_TRUE(wait_done(slot));
    EXPECT_EQ(Bytes(fixed.bytes, fixed.bytes + 12),
              Bytes(archive().entries[2].begin(), archive().entries[2].begin() + 12));
    EXPECT_TRUE(fixed.guard_intact());

    // A file whose size is not whole words, into a buffer of exactly its size: all of it,
    // nothing after it, and nothing said.
    Dest exact(2999);
    table[2 * 5] = 4; // a row of its own over entry 2, which starts at sector 4
    table[2 * 5 + 1] = 2999;
    out = gametest::stdout_of([&] {
        s32 s = cd_load_archive_entry_within(kBinArchiveFile, 5, table, exact.bytes, 2999);
        ASSERT_TRUE(wait_done(s));
    });
    EXPECT_EQ(exact.content(), Bytes(archive().entries[2].begin(), archive().entries[2].begin() + 2999));
    EXPECT_EQ(exact.bytes[2999], 0xCD);
    EXPECT_EQ(out.find("larger than"), std::string::npos) << out;
    table[2 * 5] = table[2 * 5 + 1] = 0;
}

// A table's size raised (by a script, say) while the destination is a game variable's host
// copy (a hook's result): the drive stores no byte past the copy's end.
TEST_F(CdLoader, AnEntryReadIntoAHostCopyStopsAtTheCopysEnd)
{
    u32* table = game_ptr<u32>(VAR_g_bin_file_table);
    const Bytes& big = archive().entries[4];
    constexpr size_t kCopy = sizeof g_site_open_spark_coords;
    static_assert(kCopy < 4000);
    std::memset(g_site_open_spark_coords, 0, kCopy);
    table[2 * 4 + 1] = 6000;
    std::string out = gametest::stdout_of([&] {
        s32 slot = cd_load_archive_entry(kBinArchiveFile, 4, table, g_site_open_spark_coords);
        ASSERT_GE(slot, 0);
        EXPECT_LE(g_cd_slots[slot].capacity, kCopy);
        ASSERT_TRUE(wait_done(slot));
    });
    EXPECT_EQ(Bytes(g_site_open_spark_coords, g_site_open_spark_coords + kCopy), Bytes(big.begin(), big.begin() + kCopy));
    EXPECT_NE(out.find("larger than its " + std::to_string(kCopy) + "-byte buffer"), std::string::npos) << out;
    std::memset(g_site_open_spark_coords, 0, kCopy);
}

TEST_F(CdLoader, NumbersFromTablesAndCallersAreBounded)
{
    u32* table = game_ptr<u32>(VAR_g_bin_file_table);
    Dest d(4000);
    u8* dest = d.bytes;
    std::vector<u32> host_table = {0, 16};
    u32* near_end = reinterpret_cast<u32*>(g_arena + kArenaSize - 8);
    std::string out = gametest::stdout_of([&] {
        EXPECT_EQ(cd_load_file_by_id(-1, dest), -1);
        EXPECT_EQ(cd_load_file_by_id(kDiscFileCount, dest), -1);
        EXPECT_EQ(cd_load_archive_entry(kBinArchiveFile, -1, table, dest), -1);
        EXPECT_EQ(cd_load_archive_entry(kDiscFileCount, 0, table, dest), -1);
        EXPECT_EQ(cd_load_archive_entry(kBinArchiveFile, 0, host_table.data(), dest), -1);
        EXPECT_EQ(cd_load_archive_entry(kBinArchiveFile, 1, near_end, dest), -1);
        EXPECT_EQ(cd_load_archive_entry(kBinArchiveFile, 0x20000000, table, dest), -1);
        EXPECT_EQ(cd_load_file_by_id(kFileA, nullptr), -1);
        s32* disc = game_ptr<s32>(VAR_g_disc_file_table);
        disc[2 * 7] = -5;
        disc[2 * 7 + 1] = 100;
        EXPECT_EQ(cd_load_file_by_id(7, dest), -1);
        disc[2 * 8] = 0x7FFFFFF0;
        table[2 * 10] = 0x100;
        table[2 * 10 + 1] = 4;
        EXPECT_EQ(cd_load_archive_entry(8, 10, table, dest), -1);
        disc[2 * 9] = 20;
        disc[2 * 9 + 1] = -1;
        EXPECT_EQ(cd_load_file_by_id(9, dest), -1);
    });
    EXPECT_NE(out.find("refused"), std::string::npos);
    EXPECT_EQ(loader_var(VAR_g_cd_queue_len), 0);
    EXPECT_TRUE(reads().empty());
    // No slot was taken by any of them.
    s32 slot = cd_load_file_by_id(kFileB, dest);
    EXPECT_EQ(slot, 0);
    ASSERT_TRUE(wait_done(slot));
}

TEST_F(CdLoader, FilesByNameAtTheSectorsIsoinfoLists)
{
    char* name = g_memory.text("\\B.DAT;1");
    s32& size = g_memory.item<s32>(0);
    EXPECT_EQ(cd_find_file(name, &size), first_sector("B.DAT"));
    EXPECT_EQ(size, static_cast<s32>(kB.size()));
    char* missing = g_memory.text("\\NONE.DAT;1");
    EXPECT_EQ(cd_find_file(missing, &size), -1);
    Dest none(16);
    EXPECT_EQ(cd_load_file_by_name(missing, none.bytes), -1);

    Dest b(kB.size());
    s32 slot = cd_load_file_by_name(name, b.bytes);
    ASSERT_GE(slot, 0);
    CdlLOC where;
    CdIntToPos(first_sector("B.DAT"), &where);
    EXPECT_EQ(std::memcmp(g_cd_slots[slot].location, &where, 3), 0);
    ASSERT_TRUE(wait_done(slot));
    EXPECT_EQ(b.content(), kB);
}

std::vector<u16> vram(int x, int y, int w, int h)
{
    std::vector<u16> px(static_cast<size_t>(w) * h);
    RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
    StoreImage(&r, px.data());
    return px;
}

TEST_F(CdLoader, TimFilesLandAtTheirVramPositions)
{
    RECT all = {0, 0, 1024, 512};
    ClearImage(&all, 0, 0, 0);
    tim_load_file(0);
    EXPECT_EQ(vram(640, 0, 4, 3), pixels(0, 12));
    EXPECT_EQ(vram(0, 480, 16, 1), colours());

    tim_load_file(1);
    EXPECT_EQ(vram(700, 100, 3, 2), pixels(1, 6));

    tim_load_file_at(0, 800, 200, 16, 490);
    EXPECT_EQ(vram(800, 200, 4, 3), pixels(0, 12));
    EXPECT_EQ(vram(16, 490, 16, 1), colours());

    ClearImage(&all, 0, 0, 0);
    void* kept = tim_load_file_clut(0, 32, 491);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(vram(32, 491, 16, 1), colours());
    EXPECT_EQ(vram(640, 0, 4, 3), std::vector<u16>(12, 0)); // the pixels stay in the heap
    EXPECT_EQ(Bytes(static_cast<u8*>(kept), static_cast<u8*>(kept) + 4), (Bytes {0x10, 0, 0, 0}));
    heap_free(kept);

    // Nothing is left in the heap but what the caller was handed.
    u8* block = static_cast<u8*>(g_heap_start);
    EXPECT_EQ(heap_block_magic(block), kHeapMagicFree);
    EXPECT_EQ(heap_block_next(block), nullptr);
}

TEST_F(CdLoader, TimLoadersRefuseWhatIsNotAPicture)
{
    RECT all = {0, 0, 1024, 512};
    ClearImage(&all, 0, 0, 0);
    std::string out = gametest::stdout_of([] {
        tim_load_file(2); // a plain entry: not LZ data
        tim_load_file(3); // an entry of no bytes
        tim_load_file(-1);
        tim_load_file(kBinArchiveEntries);
        EXPECT_EQ(tim_load_file_clut(2, 0, 0), nullptr);
    });
    EXPECT_NE(out.find("does not unpack"), std::string::npos) << out;
    EXPECT_NE(out.find("no picture entry -1"), std::string::npos) << out;
    EXPECT_NE(out.find("[vorl] picture entry 3 is empty: nothing to load\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("heap"), std::string::npos) << out;
    EXPECT_EQ(vram(0, 0, 1024, 512), std::vector<u16>(1024 * 512, 0));
}

TEST_F(CdLoader, VsyncCounterTicks)
{
    s32 before = game_var<s32>(VAR_g_vsync_counter);
    vsync_counter_tick();
    vsync_counter_tick();
    EXPECT_EQ(game_var<s32>(VAR_g_vsync_counter), before + 2);
}

} // namespace
