/*
 * Public line calls: build a single-style line from an attributed string, report its bounds and
 * trailing white space, place it for flush alignment and truncate it to a width.
 */
#include "Line.h"

#include "Truncation.h"

#include <CFPlatform/String.h>

#include <algorithm>

using CTPlatform::Line;

CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string)
{
    if (!string) {
        return nullptr;
    }
    std::u16string text(
        CFPlatform::charactersOf(CFAttributedStringGetString(string), "CTLineCreateWithAttributedString"));
    auto* line = new Line(std::move(text), CTPlatform::TextStyle::of(string));
    return reinterpret_cast<CTLineRef>(static_cast<CFPlatform::Object*>(line));
}

double CTLineGetTypographicBounds(CTLineRef line, CGFloat* ascent, CGFloat* descent, CGFloat* leading)
{
    const Line* object = CFPlatform::as<Line>(line);
    // A missing line or font gives zero metrics, but any outputs that were asked for are still
    // written.
    const CTPlatform::Font* font = object ? object->style().font() : nullptr;
    const CTPlatform::FontMetrics metrics = font ? font->metrics() : CTPlatform::FontMetrics{};
    if (ascent) {
        *ascent = metrics.ascent;
    }
    if (descent) {
        *descent = metrics.descent;
    }
    if (leading) {
        *leading = metrics.leading;
    }
    return object ? object->width() : 0;
}

double CTLineGetTrailingWhitespaceWidth(CTLineRef line)
{
    const Line* object = CFPlatform::as<Line>(line);
    return object ? object->trailingWhitespaceWidth() : 0;
}

double CTLineGetPenOffsetForFlush(CTLineRef line, CGFloat flushFactor, double flushWidth)
{
    const Line* object = CFPlatform::as<Line>(line);
    if (!object) {
        return 0;
    }
    const double factor = std::clamp(flushFactor, 0.0, 1.0);
    // Room is measured without trailing white space. Width 100 and a 60-wide line with 10 trailing
    // at factor 0.5 give (100 - 50) * 0.5 = 25; a line wider than the width gives 0.
    const double room = flushWidth - (object->width() - object->trailingWhitespaceWidth());
    return std::max(0.0, room * factor);
}

CTLineRef CTLineCreateTruncatedLine(CTLineRef line, double width, CTLineTruncationType truncationType,
                                    CTLineRef truncationToken)
{
    const Line* object = CFPlatform::as<Line>(line);
    if (!object) {
        return nullptr;
    }
    // A line that already fits comes back as itself with one more retain, so the caller owns a
    // reference either way.
    if (object->width() <= width) {
        object->retain();
        return line;
    }
    // Only the token's text is passed on; a NULL or non-line token uses U+2026.
    const Line* token = CFPlatform::as<Line>(truncationToken);
    Line* truncated =
        CTPlatform::createTruncatedLine(*object, width, truncationType, token ? token->text() : u"\u2026");
    return reinterpret_cast<CTLineRef>(static_cast<CFPlatform::Object*>(truncated));
}
