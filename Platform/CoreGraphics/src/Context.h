#pragma once

#include <CoreGraphics/CGContext.h>

#include "Color.h"
#include "TypedRef.h"

#include <cairo.h>
#include <vector>

namespace CGPlatform {

// A coverage mask fixed in device space: cairo pattern whose matrix maps device pixels to the
// mask image's pixels.
class Mask
{
public:
    explicit Mask(cairo_pattern_t* pattern) : fPattern(pattern) {}
    Mask(const Mask& other) : fPattern(cairo_pattern_reference(other.fPattern)) {}
    Mask& operator=(const Mask&) = delete;
    ~Mask() { cairo_pattern_destroy(fPattern); }
    cairo_pattern_t* pattern() const { return fPattern; }

private:
    cairo_pattern_t* fPattern;
};

// What the layer keeps of the graphics state beside cairo's own (matrix, clip, line width and
// antialiasing): cairo has no global alpha, one source for both colours and no mask clip.
struct GState
{
    CGFloat alpha = 1;
    RGBA fill{0, 0, 0, 1};
    RGBA stroke{0, 0, 0, 1};
    std::vector<Mask> masks;
};

enum class Compositing
{
    Over,
    // Removes what is drawn from what is there.
    Erase,
};

// A bitmap context over the caller's memory. cairo draws y down from the top row; its matrix is
// the CTM followed by the flip (1, 0, 0, -1, 0, height), so cairo's user space is CG's.
class Context final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGContext")

    // nullptr when cairo refuses the memory.
    static Context* create(void* data, size_t width, size_t height, size_t bytesPerRow,
                           CGColorSpaceRef space);
    ~Context() override;

    cairo_t* cairo() const { return fCairo; }
    cairo_surface_t* surface() const { return fSurface; }
    void* data() const { return fData; }
    size_t width() const { return fWidth; }
    size_t height() const { return fHeight; }
    size_t bytesPerRow() const { return fBytesPerRow; }
    CGColorSpaceRef colorSpace() const { return fSpace; }

    GState& state() { return fStates.back(); }
    void save();
    void restore();
    CGAffineTransform ctm() const;
    // Applies `t` before the CTM unless the result could not be inverted (cairo would stop
    // drawing for good).
    void concat(const CGAffineTransform& t);

    // The colour as cairo's source, with the global alpha.
    void setSource(const RGBA& color);

    // Not part of the graphics state.
    CGAffineTransform& textMatrix() { return fTextMatrix; }

    // Runs `draw`, which sets its source and draws, through every mask of the state.
    template <typename Draw>
    void paint(Compositing compositing, Draw&& draw);

private:
    Context(void* data, size_t width, size_t height, size_t bytesPerRow, CGColorSpaceRef space,
            cairo_surface_t* surface);
    void compositeThrough(const Mask& mask);

    void* const fData;
    const size_t fWidth;
    const size_t fHeight;
    const size_t fBytesPerRow;
    const CGColorSpaceRef fSpace;
    cairo_surface_t* const fSurface;
    cairo_t* const fCairo;
    std::vector<GState> fStates;
    CGAffineTransform fTextMatrix{1, 0, 0, 1, 0, 0};
};

template <typename Draw>
void Context::paint(Compositing compositing, Draw&& draw)
{
    cairo_operator_t finalOperator =
        compositing == Compositing::Erase ? CAIRO_OPERATOR_DEST_OUT : CAIRO_OPERATOR_OVER;
    const std::vector<Mask>& masks = state().masks;
    if (masks.empty() && compositing == Compositing::Over) {
        draw();
        return;
    }
    if (masks.empty()) {
        cairo_set_operator(fCairo, finalOperator);
        draw();
        cairo_set_operator(fCairo, CAIRO_OPERATOR_OVER);
        return;
    }
    // One group per mask: the drawing goes into the innermost, and each group is composited
    // into the next through its mask.
    for (size_t i = 0; i < masks.size(); ++i) {
        cairo_push_group(fCairo);
    }
    draw();
    for (size_t i = masks.size(); i-- > 0;) {
        cairo_pop_group_to_source(fCairo);
        cairo_set_operator(fCairo, i == 0 ? finalOperator : CAIRO_OPERATOR_OVER);
        compositeThrough(masks[i]);
        cairo_set_operator(fCairo, CAIRO_OPERATOR_OVER);
    }
}

} // namespace CGPlatform
