/*
 * Builds the golden's path from folder, scene and scale, then either overwrites the golden with
 * the rendering (when rewritingGoldens holds) or reads it with readPng and compares it with the
 * rendering pixel by pixel. differenceBetween yields a text that is empty exactly when the two
 * match. On a match, leftover .actual and .diff files are deleted. Otherwise the rendering and a
 * differenceImage are written beside the golden, and the text becomes the failure message. A
 * missing golden is compared as an empty view, so every pixel of its difference image is red.
 */
#include "GoldenImages/Golden.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace GoldenImages {

// Rewriting is for a developer reviewing new goldens, never for CI.
bool rewritingGoldens()
{
    const char* update = std::getenv("TIDE_UPDATE_GOLDENS");
    const char* ci = std::getenv("CI");
    // The update variable must be exactly "1", so "true" does not rewrite. CI counts as set for
    // any non-empty value, so an empty CI does not block rewriting.
    return update && std::strcmp(update, "1") == 0 && !(ci && *ci);
}

namespace {

// <scene>-<scale>x.<kind>.png beside the golden.
std::filesystem::path besideGolden(const std::filesystem::path& golden, const char* kind)
{
    std::filesystem::path file = golden;
    // replace_extension turns "shapes-2x.png" into "shapes-2x.actual.png": only the last ".png" is
    // replaced, and the dot is added in front of the new extension.
    return file.replace_extension(std::string(kind) + ".png");
}

bool samePixel(const PixelsView& expected, const PixelsView& actual, size_t x, size_t y)
{
    // The bounds check lets the golden be smaller than the rendering, or empty: positions outside
    // it count as different. The caller must keep (x, y) inside the rendering.
    return x < expected.width && y < expected.height &&
           std::memcmp(expected.pixel(x, y), actual.pixel(x, y), 4) == 0;
}

std::string bytesOf(const uint8_t* pixel)
{
    std::ostringstream text;
    // Bytes are shown in memory order and premultiplied, exactly as stored, not as straight
    // colours.
    text << "BGRA " << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]) << " " << int(pixel[3]);
    return text.str();
}

// Empty when the pixels are equal.
std::string differenceBetween(const PixelsView& expected, const PixelsView& actual)
{
    std::ostringstream text;
    // A size mismatch reports only the two sizes; no pixel count follows.
    if (expected.width != actual.width || expected.height != actual.height) {
        text << "the rendering is " << actual.width << " x " << actual.height << " pixels, the golden "
             << expected.width << " x " << expected.height;
        return text.str();
    }
    size_t count = 0;
    for (size_t y = 0; y < actual.height; ++y) {
        for (size_t x = 0; x < actual.width; ++x) {
            if (samePixel(expected, actual, x, y)) {
                continue;
            }
            // Counting continues past the first difference, but only the first in row order is
            // described. One flipped byte in a 6 x 4 scene gives "1 of 24 pixels differ, first at
            // (4, 2): ...".
            if (count++ == 0) {
                text << "first at (" << x << ", " << y << "): golden " << bytesOf(expected.pixel(x, y))
                     << ", rendering " << bytesOf(actual.pixel(x, y));
            }
        }
    }
    if (count == 0) {
        return {};
    }
    return std::to_string(count) + " of " + std::to_string(actual.width * actual.height) +
           " pixels differ, " + text.str();
}

// Differing pixels opaque red; the others a pale grey copy of the golden over white.
Pixels differenceImage(const PixelsView& expected, const PixelsView& actual)
{
    Pixels diff{actual.width, actual.height, std::vector<uint8_t>(actual.width * actual.height * 4)};
    uint8_t* out = diff.bytes.data();
    for (size_t y = 0; y < actual.height; ++y) {
        for (size_t x = 0; x < actual.width; ++x, out += 4) {
            if (!samePixel(expected, actual, x, y)) {
                const uint8_t red[] = {0, 0, 255, 255};
                std::memcpy(out, red, 4);
                continue;
            }
            const uint8_t* pixel = expected.pixel(x, y);
            // Adding 255 - alpha to each premultiplied channel composites the pixel over white.
            const int overWhite = 255 - pixel[3];
            // Weights blue, green and red 1:2:1.
            const int grey =
                ((pixel[0] + overWhite) + (pixel[1] + overWhite) * 2 + (pixel[2] + overWhite)) / 4;
            // Squeezes grey into 192..255, so red stands out. Opaque black gives 255 - 255 / 4 =
            // 192, and white stays 255.
            const auto pale = static_cast<uint8_t>(255 - (255 - grey) / 4);
            const uint8_t opaque[] = {pale, pale, pale, 255};
            std::memcpy(out, opaque, 4);
        }
    }
    return diff;
}

} // namespace

std::filesystem::path goldenFile(const std::filesystem::path& folder, const std::string& scene, int scale)
{
    return folder / (scene + "-" + std::to_string(scale) + "x.png");
}

testing::AssertionResult matchesGolden(const std::filesystem::path& folder, const std::string& scene,
                                       int scale, const PixelsView& actual)
{
    const std::filesystem::path golden = goldenFile(folder, scene, scale);
    const std::filesystem::path actualFile = besideGolden(golden, "actual");
    const std::filesystem::path diffFile = besideGolden(golden, "diff");
    // Rewriting never reads the old golden and leaves any .actual and .diff files alone. It passes
    // whenever the write succeeds, whatever the rendering's size.
    if (rewritingGoldens()) {
        if (!writePng(golden, actual)) {
            return testing::AssertionFailure() << "could not write the golden " << golden;
        }
        return testing::AssertionSuccess() << "rewrote " << golden;
    }
    const std::optional<Pixels> expected = readPng(golden);
    // An empty view stands in for a missing golden so that differenceImage can still run.
    const PixelsView expectedView = expected ? expected->view() : PixelsView{};
    const std::string difference =
        expected ? differenceBetween(expectedView, actual)
                 : "no golden " + golden.string() + " (TIDE_UPDATE_GOLDENS=1 writes it)";
    if (difference.empty()) {
        std::error_code ignored;
        // The error_code overloads make a missing file a quiet no-op instead of an exception.
        std::filesystem::remove(actualFile, ignored);
        std::filesystem::remove(diffFile, ignored);
        return testing::AssertionSuccess();
    }
    // && stops after a failed write of the rendering, so the difference image is then not
    // attempted.
    const bool written =
        writePng(actualFile, actual) && writePng(diffFile, differenceImage(expectedView, actual).view());
    return testing::AssertionFailure()
           << scene << " at " << scale << "x: " << difference << "; "
           << (written ? "wrote " : "could not write ") << actualFile << " and " << diffFile;
}

} // namespace GoldenImages
