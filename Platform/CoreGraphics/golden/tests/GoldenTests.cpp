// The golden comparison: a match passes quietly, a difference fails and leaves the rendering and a
// difference image beside the golden, and the update option rewrites goldens outside CI only.

#include "GoldenImages/Golden.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

using GoldenImages::Pixels;

namespace {

// The B, G, R, A bytes that differenceImage paints on differing pixels.
const uint8_t kRed[] = {0, 0, 255, 255};

// A small scene: a gradient of half-transparent colours.
Pixels scene(size_t width, size_t height)
{
    Pixels pixels{width, height, std::vector<uint8_t>(width * height * 4)};
    for (size_t i = 0; i < pixels.bytes.size(); i += 4) {
        // i is a multiple of 4, so alpha runs from 128 to 224 in steps of 4. Every colour stays at
        // or below alpha, so the pixels are valid premultiplied values that survive writePng and
        // readPng unchanged.
        const auto alpha = static_cast<uint8_t>(128 + i % 100);
        pixels.bytes[i] = static_cast<uint8_t>(i % alpha);
        pixels.bytes[i + 1] = static_cast<uint8_t>(alpha / 2);
        pixels.bytes[i + 2] = alpha;
        pixels.bytes[i + 3] = alpha;
    }
    return pixels;
}

// Sets or clears an environment variable for the life of the object.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value) : fName(name)
    {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) {
            fOld = old;
        }
        // A null value unsets the variable.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // fName is kept as a pointer, so the name must outlive the object; string literals do.
    ~ScopedVariable() { fOld ? setenv(fName, fOld->c_str(), 1) : unsetenv(fName); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* fName;
    std::optional<std::string> fOld;
};

class Golden : public testing::Test
{
protected:
    std::filesystem::path golden() const { return fFolder.path() / "shapes-2x.png"; }
    std::filesystem::path actual() const { return fFolder.path() / "shapes-2x.actual.png"; }
    std::filesystem::path diff() const { return fFolder.path() / "shapes-2x.diff.png"; }

    testing::AssertionResult compare(const Pixels& pixels) const
    {
        return GoldenImages::matchesGolden(fFolder.path(), "shapes", 2, pixels.view());
    }

    // The comparison runs as a developer's would, whatever the machine's environment.
    ScopedVariable fUpdate{"TIDE_UPDATE_GOLDENS", nullptr};
    ScopedVariable fCI{"CI", nullptr};
    TestFolder fFolder;
};

TEST_F(Golden, MatchPassesAndRemovesEarlierFailureFiles)
{
    const Pixels pixels = scene(6, 4);
    ASSERT_TRUE(GoldenImages::writePng(golden(), pixels.view()));
    ASSERT_TRUE(GoldenImages::writePng(actual(), scene(1, 1).view()));
    ASSERT_TRUE(GoldenImages::writePng(diff(), scene(1, 1).view()));

    EXPECT_EQ(GoldenImages::goldenFile(fFolder.path(), "shapes", 2), golden());
    EXPECT_TRUE(compare(pixels));
    EXPECT_FALSE(std::filesystem::exists(actual()));
    EXPECT_FALSE(std::filesystem::exists(diff()));
}

TEST_F(Golden, OnePixelDifferenceFailsAndIsWrittenOut)
{
    Pixels pixels = scene(6, 4);
    ASSERT_TRUE(GoldenImages::writePng(golden(), pixels.view()));
    const size_t x = 4;
    const size_t y = 2;
    // Row-major offset of (4, 2) in the 6-wide scene. Flipping blue's low bit changes exactly one
    // byte.
    uint8_t* changed = pixels.bytes.data() + (y * 6 + x) * 4;
    changed[0] ^= 1;

    const testing::AssertionResult result = compare(pixels);
    EXPECT_FALSE(result);
    EXPECT_NE(std::strstr(result.message(), "1 of 24 pixels differ, first at (4, 2)"), nullptr)
        << result.message();

    const std::optional<Pixels> written = GoldenImages::readPng(actual());
    ASSERT_TRUE(written);
    // The rendering reads back as the exact premultiplied bytes it was written from.
    EXPECT_EQ(written->bytes, pixels.bytes);
    const std::optional<Pixels> difference = GoldenImages::readPng(diff());
    ASSERT_TRUE(difference);
    ASSERT_EQ(difference->bytes.size(), pixels.bytes.size());
    for (size_t i = 0; i < difference->bytes.size(); i += 4) {
        const bool red = std::memcmp(difference->bytes.data() + i, kRed, 4) == 0;
        // Unchanged pixels are opaque greys of at least 192, so only pixel 2 x 6 + 4 = 16 can be
        // red.
        EXPECT_EQ(red, i == (y * 6 + x) * 4) << "pixel " << i / 4;
    }
}

TEST_F(Golden, MissingOrDifferentlySizedGoldensFail)
{
    struct Case
    {
        const char* name;
        std::optional<Pixels> golden;
        const char* message;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "TIDE_UPDATE_GOLDENS=1 writes it"},
        {"wider", scene(5, 4), "the rendering is 6 x 4 pixels, the golden 5 x 4"},
        {"taller", scene(6, 5), "the rendering is 6 x 4 pixels, the golden 6 x 5"},
    };
    const Pixels pixels = scene(6, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a golden or an actual file, so the files checked below are the
        // ones this case wrote.
        std::filesystem::remove(golden());
        std::filesystem::remove(actual());
        if (c.golden) {
            ASSERT_TRUE(GoldenImages::writePng(golden(), c.golden->view()));
        }
        const testing::AssertionResult result = compare(pixels);
        EXPECT_FALSE(result);
        EXPECT_NE(std::strstr(result.message(), c.message), nullptr) << result.message();
        const std::optional<Pixels> written = GoldenImages::readPng(actual());
        ASSERT_TRUE(written);
        EXPECT_EQ(written->bytes, pixels.bytes);
        // Even a missing or differently sized golden produces a difference image.
        EXPECT_TRUE(std::filesystem::exists(diff()));
    }
}

TEST_F(Golden, UpdateOptionRewritesTheGoldenOutsideCIOnly)
{
    const Pixels old = scene(6, 4);
    const Pixels rendering = scene(3, 3);
    ASSERT_TRUE(GoldenImages::writePng(golden(), old.view()));
    {
        ScopedVariable update("TIDE_UPDATE_GOLDENS", "1");
        ScopedVariable ci("CI", "true");
        // A non-empty CI overrides the update variable. The 3 x 3 rendering is compared with the 6
        // x 4 golden, fails, and the golden keeps its old bytes.
        EXPECT_FALSE(compare(rendering));
        EXPECT_EQ(GoldenImages::readPng(golden())->bytes, old.bytes);
    }
    {
        ScopedVariable update("TIDE_UPDATE_GOLDENS", "1");
        // Without CI the same call rewrites the golden and passes.
        EXPECT_TRUE(compare(rendering));
    }
    EXPECT_EQ(GoldenImages::readPng(golden())->bytes, rendering.bytes);
    // Both variables are unset again here, so this is an ordinary comparison against the new
    // golden.
    EXPECT_TRUE(compare(rendering));
}

} // namespace
