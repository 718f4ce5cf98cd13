#include "Font.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <optional>

namespace CTPlatform {

namespace {

// A FreeType face with the library that opened it (FreeType wants one library per thread); cairo
// owns it once it draws with it.
struct FreeTypeFace
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    static void close(void* data)
    {
        auto* opened = static_cast<FreeTypeFace*>(data);
        if (opened->face) {
            FT_Done_Face(opened->face);
        }
        FT_Done_FreeType(opened->library);
        delete opened;
    }
};

const cairo_user_data_key_t kFreeTypeFaceKey{};

// The top of the glyph "x" in font units, for fonts whose OS/2 table has no x-height.
FT_Pos xGlyphTop(FT_Face face)
{
    FT_UInt glyph = FT_Get_Char_Index(face, 'x');
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) {
        return 0;
    }
    return face->glyph->metrics.horiBearingY;
}

std::optional<FontMetrics> readMetrics(FT_Face face, CGFloat size, const CGAffineTransform& matrix)
{
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (!hhea || face->units_per_EM == 0) {
        return std::nullopt;
    }
    const CGFloat scale = size * matrix.d / face->units_per_EM;
    const FT_Pos xHeight = os2 && os2->version >= 2 ? os2->sxHeight : xGlyphTop(face);
    return FontMetrics{hhea->Ascender * scale, -hhea->Descender * scale, hhea->Line_Gap * scale,
                       static_cast<CGFloat>(xHeight) * scale};
}

// cairo's face over the FreeType face, which it closes when it no longer needs it.
cairo_font_face_t* cairoFace(FreeTypeFace* opened)
{
    // Unhinted outlines, so drawn advances are the measured ones.
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(opened->face, FT_LOAD_NO_HINTING);
    if (cairo_font_face_set_user_data(face, &kFreeTypeFaceKey, opened, FreeTypeFace::close) !=
        CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        FreeTypeFace::close(opened);
        return nullptr;
    }
    return face;
}

hb_font_t* createShaper(const FontFile& file)
{
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.path.c_str());
    if (!blob) {
        return nullptr;
    }
    hb_face_t* face = hb_face_create(blob, file.index);
    hb_blob_destroy(blob);
    hb_font_t* shaper = hb_font_create(face);
    hb_face_destroy(face);
    hb_font_make_immutable(shaper);
    return shaper;
}

} // namespace

CFTypeID Font::staticTypeID()
{
    static const CFTypeID type = CFPlatform::registerType("CTFont");
    return type;
}

Font* Font::create(const FontFile& file, CGFloat size, const CGAffineTransform& matrix)
{
    auto* opened = new FreeTypeFace;
    if (FT_Init_FreeType(&opened->library) != 0 ||
        FT_New_Face(opened->library, file.path.c_str(), file.index, &opened->face) != 0) {
        FreeTypeFace::close(opened);
        return nullptr;
    }
    const std::optional<FontMetrics> metrics = readMetrics(opened->face, size, matrix);
    const unsigned unitsPerEm = opened->face->units_per_EM;
    hb_font_t* shaper = metrics ? createShaper(file) : nullptr;
    if (!shaper) {
        FreeTypeFace::close(opened);
        return nullptr;
    }
    cairo_font_face_t* drawing = cairoFace(opened);
    if (!drawing) {
        hb_font_destroy(shaper);
        return nullptr;
    }
    return new Font(file, *metrics, shaper, drawing, size, matrix, unitsPerEm);
}

Font::~Font()
{
    cairo_font_face_destroy(fDrawingFace);
    hb_font_destroy(fShaper);
}

} // namespace CTPlatform
