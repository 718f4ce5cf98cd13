/*
 * Checks that the library's global operator new and delete serve the whole process and behave like
 * malloc and free: on zero-byte requests, on exhaustion, on null, when a block is released by the
 * other family, and in their aligned and sized forms. The file also checks that leak tracking
 * cannot be switched on. It checks the return value and resulting word of each 32-, 64- and
 * 128-bit atomic helper, and the page-size constants. It checks CanAccessPrecedingBytes against
 * pages that a fixture maps, protects or unmaps. Tests that depend on the process-wide operators
 * start with SKIP_UNDER_SANITIZER_OPERATORS.
 */
#include "SanitizerBuild.h"

#include "MemAlloc/Atomics.h"
#include "MemAlloc/MemLeak.h"
#include "MemAlloc/OSPage.h"
#include "MemAlloc/SnarlDisabled.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// The file of the object that defines an address.
std::string objectDefining(const void* address)
{
    Dl_info info{};
    // dladdr returns 0 when no loaded object contains the address. The failure is recorded and an
    // empty path is returned, so the comparisons that follow also fail.
    EXPECT_NE(dladdr(address, &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

TEST(GlobalAllocationTest, TheLibrarysOperatorsServeTheProcess)
{
    SKIP_UNDER_SANITIZER_OPERATORS();
    // The library is found through the address of one of its own functions. The assertion stops
    // the test if that address lies in some other file.
    const std::string library = objectDefining(reinterpret_cast<const void*>(&SnarlDisabledAllocate));
    ASSERT_NE(library.find("PellixLib2Mac"), std::string::npos) << library;
    // These are the mangled names of the throwing and nothrow forms of new, new[], delete and
    // delete[] that take a size_t or a pointer.
    for (const char* name : {"_Znwm", "_Znam", "_ZnwmRKSt9nothrow_t", "_ZnamRKSt9nothrow_t", "_ZdlPv",
                             "_ZdaPv", "_ZdlPvRKSt9nothrow_t", "_ZdaPvRKSt9nothrow_t"}) {
        // RTLD_DEFAULT resolves each name the way the process's global lookup does. If the
        // definition found is the library's, every caller in the process reaches it.
        const void* resolved = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(resolved, nullptr) << name;
        EXPECT_EQ(objectDefining(resolved), library) << name;
    }
}

TEST(GlobalAllocationTest, ZeroBytesGiveWhatMallocGives)
{
    SKIP_UNDER_SANITIZER_OPERATORS();
    // On one thread the heap hands a freed block out again first to a request of the block's own
    // size, so in the same state of the heap both calls must give the same block. The sizes of
    // blocks are no measure: a free block a little larger than asked for is handed out whole, and
    // the heap's state decides how many such blocks come first. A block that malloc(0) does not
    // give again after its free is of another size: it is held while looking for one that it does.
    constexpr int kTries = 256;
    std::vector<void*> held;
    void* block = nullptr;
    for (int i = 0; i < kTries && !block; ++i) {
        void* freed = std::malloc(0);
        std::free(freed);
        void* again = std::malloc(0);
        if (again == freed) {
            block = again;
        } else {
            held.push_back(again);
        }
    }
    // After 256 tries without a repeat there is no block to compare against, so the test stops.
    ASSERT_NE(block, nullptr) << "malloc(0) never gave a freed block again";
    std::free(block);
    // The free just before this call puts the heap back in the state in which malloc(0) returned
    // this block. new(0) must therefore get the same block if it asks the heap for the same size.
    void* fromNew = ::operator new(0);
    EXPECT_EQ(fromNew, block);
    ::operator delete(fromNew);
    // The held blocks are freed only after the comparison, so that they shape the heap while it is
    // made.
    for (void* kept : held) {
        std::free(kept);
    }
}

TEST(GlobalAllocationTest, ExhaustionThrowsOrGivesNull)
{
    SKIP_UNDER_SANITIZER_OPERATORS();
    // The value is volatile so that the compiler cannot fold the request or drop the allocation.
    // SIZE_MAX / 2 is large enough that the heap must refuse it.
    volatile std::size_t huge = SIZE_MAX / 2;
    // The throwing forms must raise bad_alloc. The nothrow forms and SnarlDisabledAllocate must
    // return null instead.
    EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
    EXPECT_THROW(static_cast<void>(::operator new[](huge)), std::bad_alloc);
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
    EXPECT_EQ(SnarlDisabledAllocate(huge), nullptr);
}

// EXPECT_EXIT runs the block in a child process, so a crash fails this test alone. The explicit
// exit(0) is the success the test waits for.
TEST(GlobalAllocationTest, DeletingNullDoesNothing)
{
    // In a process of its own, which goes on to exit normally.
    EXPECT_EXIT(
        {
            ::operator delete(nullptr);
            ::operator delete[](nullptr);
            ::operator delete(nullptr, std::nothrow);
            ::operator delete[](nullptr, std::nothrow);
            SnarlDisabledDeallocate(nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Hides where a block came from, so that the compiler does not object to the deliberate mix.
void* opaque(void* block)
{
    // Reading the pointer back from a volatile variable hides its origin from the compiler's
    // checks of mismatched allocation and release.
    void* volatile hidden = block;
    return hidden;
}

// Each block is released by a different family from the one that allocated it. The test has no
// expectations: it passes only if nothing crashes, which holds when all the families share one
// heap.
TEST(GlobalAllocationTest, NewAndMallocShareOneHeap)
{
    SKIP_UNDER_SANITIZER_OPERATORS();
    std::free(opaque(::operator new(24)));
    std::free(opaque(::operator new[](40, std::nothrow)));
    ::operator delete(opaque(std::malloc(24)));
    ::operator delete[](opaque(std::malloc(40)), std::nothrow);
    SnarlDisabledDeallocate(opaque(::operator new(8)));
}

TEST(GlobalAllocationTest, AlignedAndSizedFormsWorkBeside)
{
    // An alignment of 256 is above the default, so this new expression uses the aligned form of
    // operator new. The modulo check confirms the alignment of the result.
    struct alignas(256) Wide
    {
        char bytes[256];
    };
    Wide* const wide = new Wide();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 256, 0u);
    delete wide;
    void* const block = ::operator new(48);
    ::operator delete(block, 48);
}

TEST(GlobalAllocationTest, LeakTrackingNeverTurnsOn)
{
    // EnableMemLeak returns false whether asked to turn tracking on or off, and tracking stays
    // off, also while a WithMemLeakDisabled is in scope.
    EXPECT_FALSE(EnableMemLeak(true));
    EXPECT_FALSE(MemLeakIsEnabled());
    const WithMemLeakDisabled disabled;
    EXPECT_FALSE(EnableMemLeak(false));
    EXPECT_FALSE(MemLeakIsEnabled());
}

// One atomic check: the word's starting value, the operation on it, the value the operation must
// return and the value the word must hold afterwards.
struct Atomic32Case
{
    const char* name;
    int32_t start;
    std::function<int32_t(volatile int32_t*)> operation;
    int32_t result;
    int32_t after;
};

// The test-and-set and test-and-clear helpers take an unsigned word. This views the same storage
// as one, with no copy.
volatile uint32_t* flagsOf(volatile int32_t* word)
{
    return reinterpret_cast<volatile uint32_t*>(word);
}

TEST(GlobalAllocationTest, Atomics32)
{
    // Add returns the old value (5, leaving 8), and AddAndReturn returns the new one (8).
    // INT32_MAX plus 1 wraps to INT32_MIN. Test-and-set on 0x100 returns 0 and leaves 0x101, and
    // test-and-clear on 0x81 returns 1 and leaves 0x80, so both act on bit 0 only.
    // Compare-and-swap and TryLock return 1 on success and 0 otherwise, and leave the word as it
    // was when they fail.
    const Atomic32Case cases[] = {
        {"add", 5, [](auto w) { return AtomicAdd32Implementation(w, 3); }, 5, 8},
        {"add and return", 5, [](auto w) { return AtomicAddAndReturn32Implementation(w, 3); }, 8, 8},
        {"add wraps", INT32_MAX, [](auto w) { return AtomicAdd32Implementation(w, 1); }, INT32_MAX,
         INT32_MIN},
        {"load and store", 7, [](auto w) { return AtomicLoadAndStore32(w, -2); }, 7, -2},
        {"test and set, clear", 0x100, [](auto w) { return int32_t(AtomicTestAndSet32(flagsOf(w))); }, 0,
         0x101},
        {"test and set, set", 1, [](auto w) { return int32_t(AtomicTestAndSet32(flagsOf(w))); }, 1, 1},
        {"test and clear, set", 0x81, [](auto w) { return int32_t(AtomicTestAndClear32(flagsOf(w))); }, 1,
         0x80},
        {"test and clear, clear", 0x80, [](auto w) { return int32_t(AtomicTestAndClear32(flagsOf(w))); }, 0,
         0x80},
        {"compare and swap", 4, [](auto w) { return int32_t(AtomicCompareAndSwap32(w, 4, 9)); }, 1, 9},
        {"compare and swap fails", 4, [](auto w) { return int32_t(AtomicCompareAndSwap32(w, 5, 9)); }, 0, 4},
        {"try lock", 0, [](auto w) { return int32_t(AtomicTryLock(w)); }, 1, 1},
        {"try lock held", 1, [](auto w) { return int32_t(AtomicTryLock(w)); }, 0, 1},
        {"load", -6, [](auto w) { return AtomicLoad32(w); }, -6, -6},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh volatile word, so no case sees the result of another.
        volatile int32_t word = c.start;
        EXPECT_EQ(c.operation(&word), c.result) << c.name;
        EXPECT_EQ(word, c.after) << c.name;
    }
}

TEST(GlobalAllocationTest, Atomics64)
{
    // Starting at 2^40 shows that the upper 32 bits survive. Add64, like Add32, returns the value
    // from before the addition.
    volatile int64_t word = int64_t{1} << 40;
    EXPECT_EQ(AtomicAdd64Implementation(&word, 3), int64_t{1} << 40);
    EXPECT_EQ(AtomicLoad64(&word), (int64_t{1} << 40) + 3);
    EXPECT_FALSE(AtomicCompareAndSwap64(&word, 3, 4));
    EXPECT_TRUE(AtomicCompareAndSwap64(&word, (int64_t{1} << 40) + 3, -1));
    EXPECT_EQ(word, -1);
}

TEST(GlobalAllocationTest, Atomics128ReplaceBothHalvesOrNeither)
{
    // The pair is aligned to 16 bytes as a single 128-bit compare-and-swap needs. If either half
    // differs from the expected value, both halves are left unchanged.
    alignas(16) volatile int64_t pair[2] = {1, -2};
    EXPECT_FALSE(AtomicCompareAndSwap128Implementation(pair, 1, 2, 5, 6));
    EXPECT_FALSE(AtomicCompareAndSwap128Implementation(pair, 0, -2, 5, 6));
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], -2);
    EXPECT_TRUE(AtomicCompareAndSwap128Implementation(pair, 1, -2, 5, INT64_MIN));
    EXPECT_EQ(pair[0], 5);
    EXPECT_EQ(pair[1], INT64_MIN);
}

TEST(GlobalAllocationTest, PageConstants)
{
    EXPECT_EQ(kOSPageSize, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    // The mask is the two's complement negation of the page size: with 4096 pages every bit is set
    // except the low 12, so ANDing an address with it gives the start of its page.
    EXPECT_EQ(kOSPageMask, ~kOSPageSize + 1);
}

// Pages of its own, released at the end.
class GlobalAllocationPagesTest : public testing::Test
{
protected:
    // Three adjacent pages let a test change the middle or first page while the others stay
    // mapped.
    static constexpr std::size_t kPages = 3;

    void SetUp() override
    {
        fSize = static_cast<std::size_t>(kOSPageSize);
        // Each test gets a fresh anonymous read-write mapping. mmap returns it page-aligned, so
        // each page(i) starts on a boundary.
        void* const mapped =
            mmap(nullptr, kPages * fSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        fBase = static_cast<char*>(mapped);
    }

    // The whole range is unmapped at the end, including any page that a test has already unmapped
    // or protected.
    void TearDown() override { munmap(fBase, kPages * fSize); }

    char* page(std::size_t i) const { return fBase + i * fSize; }

    char* fBase = nullptr;
    std::size_t fSize = 0;
};

TEST_F(GlobalAllocationPagesTest, PageBoundaries)
{
    EXPECT_TRUE(IsOnPageBoundary(page(1)));
    EXPECT_FALSE(IsOnPageBoundary(page(1) + 1));
}

TEST_F(GlobalAllocationPagesTest, PrecedingBytesBehindAnInaccessiblePage)
{
    // With page 0 inaccessible, the byte before page 1 cannot be read. The fSize bytes before page
    // 2 are all of page 1, which can.
    ASSERT_EQ(mprotect(page(0), fSize, PROT_NONE), 0);
    EXPECT_FALSE(CanAccessPrecedingBytes(page(1), 1));
    EXPECT_TRUE(CanAccessPrecedingBytes(page(2), fSize));
}

TEST_F(GlobalAllocationPagesTest, PrecedingBytesInAGapBelowAMapping)
{
    // Unmapping page 1 leaves a gap, so the bytes just before page 2 are not mapped. Sixteen bytes
    // before page(0) + 32 still lie inside page 0.
    ASSERT_EQ(munmap(page(1), fSize), 0);
    EXPECT_FALSE(CanAccessPrecedingBytes(page(2), 16));
    EXPECT_TRUE(CanAccessPrecedingBytes(page(0) + 32, 16));
}

TEST(GlobalAllocationTest, PrecedingBytesInsideAMallocBlock)
{
    // The 16 bytes before block + 32 lie within the 64 bytes that malloc returned.
    char* const block = static_cast<char*>(std::malloc(64));
    EXPECT_TRUE(CanAccessPrecedingBytes(block + 32, 16));
    std::free(block);
}

} // namespace
