#pragma once

#include <CoreText/CTFont.h>

#include "FontMatch.h"

#include <CFPlatform/Object.h>

#include <cairo.h>
#include <hb.h>

namespace CTPlatform {

// Vertical metrics in points, descent positive below the baseline.
struct FontMetrics
{
    CGFloat ascent = 0;
    CGFloat descent = 0;
    CGFloat leading = 0;
    CGFloat xHeight = 0;
};

// A font file at a size, scaled by {h, 0, 0, v, 0, 0}. Immutable, so threads share it.
class Font final : public CFPlatform::Object
{
public:
    static CFTypeID staticTypeID();
    CFTypeID typeID() const override { return staticTypeID(); }

    // nullptr when FreeType cannot read the file.
    static Font* create(const FontFile& file, CGFloat size, const CGAffineTransform& matrix);

    ~Font() override;

    const FontFile& file() const { return fFile; }
    const FontMetrics& metrics() const { return fMetrics; }
    // Immutable: HarfBuzz shapes with it on any thread. Its scale is the font's units per em.
    hb_font_t* shaper() const { return fShaper; }
    // cairo's face for drawing the glyphs.
    cairo_font_face_t* drawingFace() const { return fDrawingFace; }
    CGFloat size() const { return fSize; }
    const CGAffineTransform& matrix() const { return fMatrix; }
    // Points per font unit along the line.
    CGFloat advanceScale() const { return fSize * fMatrix.a / fUnitsPerEm; }
    // Points per font unit across the line.
    CGFloat verticalScale() const { return fSize * fMatrix.d / fUnitsPerEm; }

private:
    Font(FontFile file, const FontMetrics& metrics, hb_font_t* shaper, cairo_font_face_t* drawingFace,
         CGFloat size, const CGAffineTransform& matrix, unsigned unitsPerEm)
        : fFile(std::move(file)), fMetrics(metrics), fShaper(shaper), fDrawingFace(drawingFace), fSize(size),
          fMatrix(matrix), fUnitsPerEm(unitsPerEm)
    {}

    const FontFile fFile;
    const FontMetrics fMetrics;
    hb_font_t* const fShaper;
    cairo_font_face_t* const fDrawingFace;
    const CGFloat fSize;
    const CGAffineTransform fMatrix;
    const unsigned fUnitsPerEm;
};

} // namespace CTPlatform
