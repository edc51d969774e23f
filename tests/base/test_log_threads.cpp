/*
 * Several threads write numbered lines through the log at once, flushing now and then; the
 * captured standard output and the log file are then each split into lines and checked. Threads
 * may mix in any order, but each one's lines must be whole and in sequence.
 */
#include "base/log.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

class LogThreadsTest : public WorkDirTest {};

TEST_F(LogThreadsTest, ConcurrentLinesNeverInterleave)
{
    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    ZazE_SetTitle("Threads");
    testing::internal::CaptureStdout();
    ZazE_Log_Initialise();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Lines of different lengths make a torn write visible.
            std::string pad(static_cast<size_t>(t) * 37 + 1, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                if (i % 50 == 0)
                    ZazE_Log_Flush();
                ZazE_Log_Info("[t%d] %04d %s\n", t, i, pad.c_str());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ZazE_Log_Finalise();
    std::string out = testing::internal::GetCapturedStdout();

    for (const std::string& text : {out, read_file(dir_ / "Threads.log")}) {
        // The number each thread's next line must carry, so a lost, repeated or reordered line
        // fails the comparison.
        std::vector<int> next(kThreads, 0);
        size_t start = 0;
        int lines = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line == "---- LOG CLOSED ----")
                continue;
            int t = -1, i = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "[t%d] %d", &t, &i), 2) << line;
            ASSERT_TRUE(t >= 0 && t < kThreads) << line;
            std::string pad(static_cast<size_t>(t) * 37 + 1, static_cast<char>('a' + t));
            // Thread 5 has the longest line: 10 characters of prefix and 5 * 37 + 1 = 186 of
            // padding, well within 512.
            char expected[512];
            std::snprintf(expected, sizeof expected, "[t%d] %04d %s", t, next[t], pad.c_str());
            ASSERT_EQ(line, expected);
            ++next[t];
            ++lines;
        }
        // Lines lost from a thread's end leave no gap in its numbers; only the total, 6 * 400 =
        // 2400, shows them.
        EXPECT_EQ(lines, kThreads * kLines);
    }
}

} // namespace
