#include "FontCache.h"

#include <algorithm>
#include <cstdlib>

namespace CTPlatform {

FontCache& FontCache::shared()
{
    // Never destroyed: fonts may be asked for while the process exits. Its fontconfig memory goes
    // back at exit, though, as leak checkers cannot follow fontconfig's offset-linked sets.
    static FontCache* cache = [] {
        std::atexit([] { shared().releaseAtExit(); });
        return new FontCache;
    }();
    return *cache;
}

void FontCache::releaseAtExit()
{
    std::lock_guard<std::mutex> hold(fLock);
    forgetFonts();
    if (fPinned) {
        FcFontSetDestroy(fPinned);
        fPinned = nullptr;
    }
    if (fConfig) {
        FcConfigDestroy(fConfig);
        fConfig = nullptr;
    }
}

FcConfig* FontCache::config()
{
    if (!fConfig) {
        fConfig = FcInitLoadConfigAndFonts();
    }
    return fConfig;
}

FcFontSet* FontCache::fonts()
{
    return fPinned ? fPinned : FcConfigGetFonts(config(), FcSetSystem);
}

CTFontRef FontCache::font(const std::string& displayName, CGFloat size, const CGAffineTransform& matrix)
{
    std::lock_guard<std::mutex> hold(fLock);
    Key key{displayName, size, matrix.a, matrix.b, matrix.c, matrix.d, matrix.tx, matrix.ty};
    auto found = fFonts.find(key);
    Font* font = found != fFonts.end() ? found->second : nullptr;
    if (!font) {
        std::optional<FontFile> file = matchDisplayName(config(), fonts(), displayName);
        font = file ? Font::create(*file, size, matrix) : nullptr;
        if (!font) {
            return nullptr;
        }
        fFonts.emplace(key, font);
    }
    font->retain();
    return reinterpret_cast<CTFontRef>(static_cast<CFPlatform::Object*>(font));
}

void FontCache::pin(const std::vector<std::string>& files)
{
    std::lock_guard<std::mutex> hold(fLock);
    // The machine's own patterns rather than a fresh scan of the files: they come from fontconfig's
    // cache and allocate nothing.
    FcFontSet* pinned = FcFontSetCreate();
    FcFontSet* installed = FcConfigGetFonts(config(), FcSetSystem);
    for (int i = 0; installed && i < installed->nfont; ++i) {
        FcChar8* file = nullptr;
        FcPattern* font = installed->fonts[i];
        if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch &&
            std::find(files.begin(), files.end(), reinterpret_cast<const char*>(file)) != files.end()) {
            FcPatternReference(font);
            FcFontSetAdd(pinned, font);
        }
    }
    if (fPinned) {
        FcFontSetDestroy(fPinned);
    }
    fPinned = pinned;
    forgetFonts();
}

void FontCache::forgetFonts()
{
    for (auto& [key, font] : fFonts) {
        font->release();
    }
    fFonts.clear();
}

} // namespace CTPlatform
