/*
 * Prepares the process for the gallery. It builds the image resource's pixels in code, writes a
 * small application bundle with an Info.plist and that PNG into a temporary folder, makes that
 * bundle the main bundle and pins the DejaVu fonts. installResources runs this setup once through
 * a function-local static and returns the same result on every later call. The folder is itself a
 * static object, so it is removed when the process exits normally.
 */
#include "GalleryResources.h"

#include "DrawingCanvas.h"

#include "UI/TextLayout.h"

#include <CoreFoundationTesting/MainBundle.h>
#include <CoreText/CTFont.h>
#include <CoreText/CTFontDescriptor.h>
#include <CoreTextTesting/Fonts.h>
#include <GoldenImages/PngFile.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace Gallery {

namespace {} // namespace

GoldenImages::Pixels imagePixels()
{
    constexpr size_t n = kImagePixels;
    // n×n pixels, 4 bytes each, row-major; for 64 that is 16384 bytes.
    GoldenImages::Pixels pixels{n, n, std::vector<uint8_t>(n * n * 4)};
    const uint8_t quarters[4][4] = {
        {214, 120, 40, 255}, {60, 180, 90, 255}, {40, 150, 240, 255}, {170, 60, 200, 255}};
    for (size_t y = 0; y < n; ++y) {
        for (size_t x = 0; x < n; ++x) {
            // The band covers the pixels whose x+y lies from n-6 to n+4. For n = 64 that is 58 to
            // 68, eleven diagonals where every channel is 255.
            const bool band = x + y >= n - 6 && x + y <= n + 4;
            // The top half picks 0 or 1 and the bottom half 2 or 3, with left even and right odd.
            // For example, x=40, y=10 picks 1.
            const uint8_t* quarter = quarters[(y >= n / 2 ? 2 : 0) + (x >= n / 2 ? 1 : 0)];
            uint8_t* pixel = &pixels.bytes[(y * n + x) * 4];
            for (int channel = 0; channel < 4; ++channel) {
                pixel[channel] = band ? 255 : quarter[channel];
            }
        }
    }
    return pixels;
}

namespace {

// A folder under the temporary folder, removed with what it holds when the process exits.
class BundleFolder
{
public:
    BundleFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellix-gallery-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place. On failure fPath stays empty, which makes Install
        // fail and lets the destructor skip removal.
        if (mkdtemp(pattern.data()) != nullptr) {
            fPath = pattern;
        }
    }
    ~BundleFolder()
    {
        std::error_code ignored;
        if (!fPath.empty()) {
            std::filesystem::remove_all(fPath, ignored);
        }
    }
    BundleFolder(const BundleFolder&) = delete;
    BundleFolder& operator=(const BundleFolder&) = delete;

    const std::filesystem::path& path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

bool WriteBundle(const std::filesystem::path& bundle)
{
    const std::filesystem::path resources = bundle / "Contents/Resources";
    std::error_code error;
    std::filesystem::create_directories(resources, error);
    // The result depends on the folder creation and the PNG write.
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.vork.pellix.gallery</string>\n</dict>\n</plist>\n";
    return !error &&
           GoldenImages::writePng(resources / (std::string(kImageResource) + ".png"), imagePixels().view());
}

bool Install()
{
    // Static, so the folder and the main bundle path set from it last until exit.
    static BundleFolder folder;
    if (folder.path().empty() || !WriteBundle(folder.path() / "Gallery.app")) {
        return false;
    }
    CoreFoundationTesting::setMainBundle((folder.path() / "Gallery.app").string());
    DrawingTests::pinDejaVu();
    return true;
}

} // namespace

bool installResources()
{
    // Install runs once even when it fails, and the failure is then returned on every later call.
    static const bool installed = Install();
    return installed;
}

std::filesystem::path regularFontFile()
{
    CFDictionaryRef attributes = Pellix::CreateFontDescriptorAttributes(Pellix::kFontRegularLocalizable, 12);
    CTFontDescriptorRef descriptor = CTFontDescriptorCreateWithAttributes(attributes);
    CTFontRef font = CTFontCreateWithFontDescriptor(descriptor, 12, nullptr);
    const std::filesystem::path file = CoreTextTesting::fontFile(font);
    // Each Core Foundation object created above is released, in reverse order, once the file path
    // has been taken.
    CFRelease(font);
    CFRelease(descriptor);
    CFRelease(attributes);
    return file;
}

} // namespace Gallery
