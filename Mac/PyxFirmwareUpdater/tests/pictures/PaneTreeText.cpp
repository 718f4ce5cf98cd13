/*
 * Renders a pane tree as indented text that tests can compare. appendTree writes one line for a
 * pane: its demangled class name, its rectangle, whether it is hidden and enabled, its alpha, and
 * what its own kind adds. It then recurses into each child with depth one higher, so each level is
 * indented two more spaces. Numbers are printed with %.6g, and texts pass through visibleText so
 * that embedded NULs show up.
 */
#include "PaneTreeText.h"

#include <GradientPane.h>
#include <PaneWithBackgroundColor.h>
#include <TextPane.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace UpdaterPictures {

namespace {

std::string className(const Pellix::Pane& pane)
{
    const char* mangled = typeid(pane).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    // When demangling fails (nonzero status or a null result), the mangled name from typeid is
    // used instead. The unique_ptr frees the buffer that __cxa_demangle allocates.
    return status == 0 && demangled ? demangled.get() : mangled;
}

std::string number(double value)
{
    char text[32];
    // %.6g keeps six significant digits and drops trailing zeros, so 100.0 prints as 100 and 1/3
    // as 0.333333.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string rectText(const Pellix::Rect& rect)
{
    return "{" + number(rect.origin.x) + ", " + number(rect.origin.y) + ", " + number(rect.width) + ", " +
           number(rect.height) + "}";
}

std::string colourText(const Pellix::RGBAColor& colour)
{
    return "(" + number(colour.red) + ", " + number(colour.green) + ", " + number(colour.blue) + ", " +
           number(colour.alpha) + ")";
}

// What the pane's own kind adds: its text and colours.
std::string contents(const Pellix::Pane& pane)
{
    // The kinds are tested in this order and the first match wins; a pane that matches none adds
    // nothing.
    if (const auto* text = dynamic_cast<const TextPane*>(&pane)) {
        return " text \"" + visibleText(text->getText()) + "\" colour " + colourText(text->getTextColor()) +
               " background " + colourText(text->getBackgroundColor());
    }
    if (const auto* filled = dynamic_cast<const PaneWithBackgroundColor<Pellix::Pane>*>(&pane)) {
        return " colour " + colourText(filled->color());
    }
    if (const auto* gradient = dynamic_cast<const GradientPane*>(&pane)) {
        const Pellix::Pane::GradientLayer::Gradient& colours = gradient->gradient();
        return " gradient " + colourText(colours.start) + " " + colourText(colours.end) +
               (colours.vertical ? " vertical" : " horizontal");
    }
    return {};
}

void appendTree(const Pellix::Pane& pane, size_t depth, std::string& text)
{
    text += std::string(depth * 2, ' ') + className(pane) + " " + rectText(pane.GetRect()) +
            (pane.isHidden() ? " hidden" : " shown") + (pane.IsEnabled() ? " enabled" : " disabled") +
            " alpha " + number(pane.GetAlpha()) + contents(pane) + "\n";
    // The walk stops at the first child for which the function answers true.
    pane.IterateSubPanes([&](std::shared_ptr<Pellix::Pane> child) {
        appendTree(*child, depth + 1, text);
        // Returning false keeps the walk going, so every child is written.
        return false;
    });
}

} // namespace

std::string visibleText(const UString& text)
{
    std::string visible;
    UString::size_type start = 0;
    // index runs up to and including size, so the last segment is flushed. For example, "a", NUL,
    // "b" gives the segments "a" and "b", joined as a\0b; a trailing NUL ends with \0 followed by
    // an empty segment.
    for (UString::size_type index = 0; index <= text.size(); ++index) {
        if (index == text.size() || text[index] == 0) {
            visible += UString(text, start, index - start).utf8_str();
            visible += index == text.size() ? "" : "\\0";
            start = index + 1;
        }
    }
    return visible;
}

std::string paneTreeText(const Pellix::Pane& root)
{
    std::string text;
    appendTree(root, 0, text);
    return text;
}

} // namespace UpdaterPictures
