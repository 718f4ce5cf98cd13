/*
 * Sets and reads a context's graphics state: save and restore, the CTM, alpha, antialiasing, line
 * width, fill and stroke colors and the text matrix. Translate, scale and rotate each build an
 * affine matrix and pass it to CGContextConcatCTM, so Context::concat is the one place here where
 * the CTM changes. Colors and alpha are kept in the Context's state() for the draw calls to read,
 * while antialiasing and line width go straight onto the cairo context. Calls on a ref that is not
 * a Context do nothing, and the getters then return the identity or zero.
 */
#include "Context.h"

#include <cmath>

using CGPlatform::Context;
using CGPlatform::objectOf;

void CGContextSaveGState(CGContextRef c)
{
    if (Context* context = objectOf<Context>(c)) {
        context->save();
    }
}

void CGContextRestoreGState(CGContextRef c)
{
    if (Context* context = objectOf<Context>(c)) {
        context->restore();
    }
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty)
{
    // The matrix (a, b, c, d, tx, ty) = (1, 0, 0, 1, tx, ty) leaves the axes alone and only shifts
    // by (tx, ty).
    CGContextConcatCTM(c, CGAffineTransformMake(1, 0, 0, 1, tx, ty));
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy)
{
    CGContextConcatCTM(c, CGAffineTransformMake(sx, 0, 0, sy, 0, 0));
}

void CGContextRotateCTM(CGContextRef c, CGFloat angle)
{
    // angle is in radians; the matrix (cos, sin, −sin, cos) has no translation, so it rotates
    // about the current origin.
    CGFloat cosine = std::cos(angle);
    CGFloat sine = std::sin(angle);
    CGContextConcatCTM(c, CGAffineTransformMake(cosine, sine, -sine, cosine, 0, 0));
}

void CGContextConcatCTM(CGContextRef c, CGAffineTransform transform)
{
    if (Context* context = objectOf<Context>(c)) {
        context->concat(transform);
    }
}

CGAffineTransform CGContextGetCTM(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    return context ? context->ctm() : CGAffineTransformIdentity;
}

void CGContextSetAlpha(CGContextRef c, CGFloat alpha)
{
    if (Context* context = objectOf<Context>(c)) {
        // Clamped to [0, 1], so 1.5 becomes 1 and −0.2 becomes 0; fmax returns the number when one
        // operand is NaN, so NaN becomes 0.
        context->state().alpha = std::fmin(std::fmax(alpha, 0.0), 1.0);
    }
}

void CGContextSetShouldAntialias(CGContextRef c, bool shouldAntialias)
{
    if (const Context* context = objectOf<Context>(c)) {
        // Written to the cairo context directly rather than to state(), unlike the colors and
        // alpha.
        cairo_set_antialias(context->cairo(),
                            shouldAntialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    }
}

void CGContextSetLineWidth(CGContextRef c, CGFloat width)
{
    if (const Context* context = objectOf<Context>(c)) {
        cairo_set_line_width(context->cairo(), width);
    }
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    if (Context* context = objectOf<Context>(c)) {
        // The components are stored as given, with no clamping, unlike alpha.
        context->state().fill = CGPlatform::RGBA{red, green, blue, alpha};
    }
}

void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    if (Context* context = objectOf<Context>(c)) {
        context->state().stroke = CGPlatform::RGBA{red, green, blue, alpha};
    }
}

void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color)
{
    Context* context = objectOf<Context>(c);
    const auto* rgba = objectOf<CGPlatform::Color>(color);
    if (context && rgba) {
        // The color's RGBA is copied into the state; if color is not a Color, the fill is left as
        // it was.
        context->state().fill = rgba->rgba();
    }
}

void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color)
{
    Context* context = objectOf<Context>(c);
    const auto* rgba = objectOf<CGPlatform::Color>(color);
    if (context && rgba) {
        context->state().stroke = rgba->rgba();
    }
}

void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t)
{
    if (Context* context = objectOf<Context>(c)) {
        // The text matrix is kept apart from the CTM; changing one leaves the other untouched.
        context->textMatrix() = t;
    }
}

CGAffineTransform CGContextGetTextMatrix(CGContextRef c)
{
    Context* context = objectOf<Context>(c);
    return context ? context->textMatrix() : CGAffineTransformIdentity;
}

void CGContextSetTextPosition(CGContextRef c, CGFloat x, CGFloat y)
{
    if (Context* context = objectOf<Context>(c)) {
        // The text position is the text matrix's translation; setting it keeps the matrix's a to d
        // entries.
        context->textMatrix().tx = x;
        context->textMatrix().ty = y;
    }
}

CGPoint CGContextGetTextPosition(CGContextRef c)
{
    Context* context = objectOf<Context>(c);
    return context ? CGPoint{context->textMatrix().tx, context->textMatrix().ty} : CGPointZero;
}
