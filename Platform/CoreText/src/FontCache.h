#pragma once

#include "Font.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace CTPlatform {

// The size of a font made without one.
constexpr CGFloat kDefaultFontSize = 12;

// The process's fonts per (display name, size, matrix), under one lock, which is also the only
// place fontconfig is called.
class FontCache
{
public:
    static FontCache& shared();

    // A retained font; NULL when nothing matches.
    CTFontRef font(const std::string& displayName, CGFloat size, const CGAffineTransform& matrix);
    // Matching sees only those of the machine's fonts that are in `files` from now on.
    void pin(const std::vector<std::string>& files);

private:
    using Key = std::tuple<std::string, CGFloat, CGFloat, CGFloat, CGFloat, CGFloat, CGFloat, CGFloat>;

    // Returns fontconfig's memory; a later call starts again with the machine's fonts.
    void releaseAtExit();
    FcConfig* config();
    // The fonts matching chooses from.
    FcFontSet* fonts();
    void forgetFonts();

    std::mutex fLock;
    FcConfig* fConfig = nullptr;
    // Patterns of the machine's fonts, shared with fontconfig's cache; nullptr when not pinned.
    FcFontSet* fPinned = nullptr;
    std::map<Key, Font*> fFonts;
};

} // namespace CTPlatform
