// Long runs in one process: many starts and stops, and many frames, must not grow memory.
#include "tests/dll/test_host.h"

#include <gtest/gtest.h>
#include <stdio.h>

namespace {

class Soak : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        setSampledBins(plugin.module, 1);   // a moderate level: quads on screen
    }

    void cycle(int frames)
    {
        ASSERT_EQ(0, plugin.module->init(plugin.module));
        for (int frame = 0; frame < frames; ++frame)
            plugin.module->render(plugin.module);
        plugin.module->quit(plugin.module);
        drainMessages(NULL);
    }
};

// Busy blocks in every heap of the process: a block kept per frame shows here.
size_t busyHeapBlocks()
{
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    size_t busy = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        HeapLock(heaps[i]);
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                ++busy;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

TEST_F(Soak, TwoHundredStartsAndStopsKeepMemoryFlat)
{
    for (int i = 0; i < 5; ++i)
        cycle(3);
    const size_t settled = privateBytes();
    // One rendering context or device context left behind per cycle costs megabytes; stop
    // at the first sign of it rather than run on with a leaking process.
    const size_t bound = settled + 4 * 1024 * 1024;
    int cycles = 5;
    while (cycles < 200 && privateBytes() < bound) {
        cycle(3);
        ++cycles;
    }
    size_t after = privateBytes();
    printf("private bytes after 5 cycles: %zu, after %d: %zu\n", settled, cycles, after);
    EXPECT_LT(after, bound) << "after " << cycles << " cycles";
}

TEST_F(Soak, FramesAllocateNothing)
{
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    for (int frame = 0; frame < 200; ++frame)
        plugin.module->render(plugin.module);
    size_t blocks = busyHeapBlocks();
    size_t bytes = privateBytes();
    for (int frame = 0; frame < 3000; ++frame)
        plugin.module->render(plugin.module);
    size_t blocksAfter = busyHeapBlocks();
    size_t bytesAfter = privateBytes();
    plugin.module->quit(plugin.module);
    printf("heap blocks %zu -> %zu, private bytes %zu -> %zu\n", blocks, blocksAfter, bytes, bytesAfter);
    EXPECT_EQ(blocks, blocksAfter);
    EXPECT_LT(bytesAfter, bytes + 64 * 1024);
}

}  // namespace
