// The header and module records as the host reads them: raw bytes at fixed offsets.
#include "tests/dll/test_host.h"

#include <gtest/gtest.h>
#include <psapi.h>
#include <string.h>

namespace {

// Loads the DLL and fetches its header without calling init, so the tests see the records as they
// are straight after loading.
class Records : public testing::Test {
protected:
    void SetUp() override
    {
        library = LoadLibraryA(builtDllPath().c_str());
        ASSERT_TRUE(library) << "cannot load " << builtDllPath();
        getHeader = (GetHeaderFunction)(void*)GetProcAddress(library, "winampVisGetHeader");
        ASSERT_TRUE(getHeader);
        header = getHeader();
        ASSERT_TRUE(header);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp's assertions fail, so the library may be NULL here.
        if (library)
            FreeLibrary(library);
    }

    // True when the address lies inside the loaded DLL's image.
    bool insideLibrary(uintptr_t address)
    {
        // Zeroed so that a failed query leaves base and size 0, and the range check then rejects
        // every address.
        MODULEINFO info = {};
        GetModuleInformation(GetCurrentProcess(), library, &info, sizeof info);
        uintptr_t base = (uintptr_t)info.lpBaseOfDll;
        return address >= base && address < base + info.SizeOfImage;
    }

    HMODULE library = NULL;
    GetHeaderFunction getHeader = NULL;
    VisHeader* header = NULL;
};

typedef VisModule* (*GetModuleFunction)(int32_t);

TEST_F(Records, ExportIsReachableByNameAndByOrdinalOne)
{
    // MAKEINTRESOURCEA passes a number in place of the name, which makes GetProcAddress look up by
    // ordinal.
    EXPECT_EQ((void*)getHeader, (void*)GetProcAddress(library, MAKEINTRESOURCEA(1)));
    EXPECT_EQ(NULL, GetProcAddress(library, MAKEINTRESOURCEA(2)));
    EXPECT_EQ(NULL, GetProcAddress(library, "getModule"));
}

TEST_F(Records, HeaderHoldsVersionDescriptionAndGetModule)
{
    // The header is three four-byte fields at 0, 4 and 8. The last two are pointers, so reading
    // them this way gives whole addresses only in a 32-bit process.
    EXPECT_EQ(0x101u, readUint32(header, 0));
    const char* description = (const char*)(uintptr_t)readUint32(header, 4);
    EXPECT_STREQ("Huewhirl Build 3", description);
    EXPECT_TRUE(insideLibrary(readUint32(header, 8)));
    EXPECT_EQ(header, getHeader()) << "one static header";
}

TEST_F(Records, GetModuleOffersExactlyOneModule)
{
    // Taken from the raw field rather than the struct member, as a host with its own declaration
    // would reach it.
    GetModuleFunction getModule = (GetModuleFunction)(uintptr_t)readUint32(header, 8);
    VisModule* module = getModule(0);
    ASSERT_TRUE(module);
    EXPECT_TRUE(insideLibrary((uintptr_t)module));
    EXPECT_EQ(module, getModule(0)) << "one static module";
    // Covers both neighbours of 0 and both ends of the int32_t range.
    for (int32_t index : {1, -1, 2, 0x7FFFFFFF, (int32_t)0x80000000})
        EXPECT_EQ(NULL, getModule(index)) << "index " << index;
}

TEST_F(Records, ModuleHoldsItsStaticValuesAtTheHostsOffsets)
{
    VisModule* module = header->getModule(0);
    ASSERT_TRUE(module);
    // Compares the pointers, not the characters: an equal string stored elsewhere would fail.
    EXPECT_EQ(readUint32(header, 4), readUint32(module, 0)) << "the same description text object";

    struct Field {
        size_t offset;
        uint32_t value;
    } fields[] = {
        {4, 0}, {8, 0}, {12, 0}, {16, 0},   // handles and host values: the host's to write
        {20, 25}, {24, 25},                 // host requests
        {28, 1}, {32, 0},                   // spectrum and waveform channels
        {2356, 0},                          // user data
    };
    for (const Field& field : fields)
        EXPECT_EQ(field.value, readUint32(module, field.offset)) << "offset " << field.offset;

    const uint8_t* bytes = (const uint8_t*)module;
    // The 2304 bytes between the last channel count, which ends at 36, and the first function slot
    // at 2340. ASSERT stops at the first nonzero byte instead of reporting each one.
    for (size_t offset = 36; offset < 2340; ++offset)
        ASSERT_EQ(0, bytes[offset]) << "spectrum and waveform start zeroed, offset " << offset;

    // config, init, render, quit: four distinct functions of the library, in that order.
    const size_t slots[4] = {2340, 2344, 2348, 2352};
    for (int i = 0; i < 4; ++i) {
        uint32_t entry = readUint32(module, slots[i]);
        EXPECT_TRUE(insideLibrary(entry)) << "slot at " << slots[i];
        // Compares each slot with those before it, six pairs in all, so one function placed in two
        // slots is caught.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(readUint32(module, slots[j]), entry);
    }
    // Ties the struct's members to the raw offsets at the first and last slot, so a shift in the
    // declared layout shows up here.
    EXPECT_EQ((uintptr_t)module->config, readUint32(module, 2340));
    EXPECT_EQ((uintptr_t)module->quit, readUint32(module, 2352));
}

TEST_F(Records, RecordsStayPutAcrossReloads)
{
    // A second LoadLibrary of the same file returns the same image and records.
    HMODULE again = LoadLibraryA(builtDllPath().c_str());
    // Loading again only raises the reference count, so the FreeLibrary below drops that one
    // reference and the fixture's handle stays valid until TearDown.
    ASSERT_EQ(library, again);
    EXPECT_EQ(header, ((GetHeaderFunction)(void*)GetProcAddress(again, "winampVisGetHeader"))());
    FreeLibrary(again);
}

}  // namespace
