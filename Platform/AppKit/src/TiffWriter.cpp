/*
 * Turns premultiplied BGRA pixels into the bytes of an uncompressed RGBA TIFF file. libtiff writes
 * only to a path, so ScratchFile makes a unique file in TMPDIR (or /tmp) and unlinks it when it
 * goes out of scope. tiffOfPremultipliedBGRA un-premultiplies the pixels, writes them as
 * scanlines, closes the file and then reads its bytes back into a string. Any failure along the
 * way gives an empty string.
 */
#include "TiffWriter.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace AppKitPlatform {

namespace {

// libtiff writes to files: one of its own in the temporary folder, removed when done.
class ScratchFile
{
public:
    ScratchFile()
    {
        const char* folder = std::getenv("TMPDIR");
        fPath = std::string(folder != nullptr ? folder : "/tmp") + "/appkit-tiff-XXXXXX";
        // mkstemp replaces the XXXXXX in place, so fPath's own buffer must be passed. The
        // descriptor is closed at once because TIFFOpen reopens the file by path.
        const int descriptor = mkstemp(fPath.data());
        if (descriptor >= 0) {
            close(descriptor);
        } else {
            // An empty path marks failure: the destructor then unlinks nothing, and the caller
            // returns an empty string.
            fPath.clear();
        }
    }
    ~ScratchFile()
    {
        if (!fPath.empty()) {
            unlink(fPath.c_str());
        }
    }
    // A copy would unlink the same file a second time.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

// Each channel is divided back by alpha and rounded. For example, alpha 128 and value 64 give
// (16320 + 64) / 128 = 128. The min clamps a colour above its alpha to 255, and a fully
// transparent pixel becomes all zero. Reading pixel[2 - channel] turns B, G, R into R, G, B.
std::vector<uint8_t> unpremultipliedRGBA(const uint8_t* bgra, size_t count)
{
    std::vector<uint8_t> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* pixel = bgra + i * 4;
        const unsigned alpha = pixel[3];
        for (size_t channel = 0; channel < 3; ++channel) {
            const unsigned value = pixel[2 - channel];
            rgba[i * 4 + channel] =
                alpha == 0 ? 0 : uint8_t(std::min(255u, (value * 255 + alpha / 2) / alpha));
        }
        rgba[i * 4 + 3] = uint8_t(alpha);
    }
    return rgba;
}

} // namespace

std::string tiffOfPremultipliedBGRA(const uint8_t* pixels, size_t width, size_t height)
{
    ScratchFile file;
    if (file.path().empty()) {
        return {};
    }
    TIFF* tiff = TIFFOpen(file.path().c_str(), "w");
    if (tiff == nullptr) {
        return {};
    }
    // Marks the fourth sample as unassociated alpha, which matches the un-premultiplied data.
    const uint16_t extraSamples[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extraSamples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The whole image is written as one strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    std::vector<uint8_t> rgba = unpremultipliedRGBA(pixels, width * height);
    bool written = true;
    // Stops at the first scanline that fails.
    for (size_t row = 0; row < height && written; ++row) {
        written = TIFFWriteScanline(tiff, rgba.data() + row * width * 4, uint32_t(row), 0) == 1;
    }
    // The file is closed before it is read back, so its bytes are complete on disk.
    TIFFClose(tiff);
    if (!written) {
        return {};
    }
    std::ifstream in(file.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace AppKitPlatform
