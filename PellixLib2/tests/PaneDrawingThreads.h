#pragma once

// A scene for the threaded drawing tests: a banded pane whose children stand in columns 8 points
// wide, two per band, so that each band's children stay inside the band's area.

#include "DrawingCanvas.h"
#include "PaneTestPanes.h"

#include <cstring>
#include <vector>

namespace PaneTests {

struct BandedScene
{
    size_t bands;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<BandedPane> banded;

    explicit BandedScene(size_t bandCount, bool threaded = true)
        : bands(bandCount), banded(std::make_shared<BandedPane>(log, bandCount, threaded))
    {
        banded->SetRect({{0, 0}, width(), 32});
        for (size_t column = 0; column < columns(); ++column) {
            addChild(column, 0);
        }
    }

    size_t columns() const { return 2 * bands; }
    double width() const { return 8.0 * double(columns()); }

    // A child in the column, its colour from its number, half transparent every third one, with a
    // grandchild.
    std::shared_ptr<RecordingPane> addChild(size_t column, size_t number)
    {
        const size_t id = column + 7 * number;
        auto child =
            makePane("child " + std::to_string(column), log, {{8.0 * double(column), double(id % 5)}, 8, 20});
        child->fFill = {double(id % 3) / 2, double(id % 4) / 3, double(id % 5) / 4, 1};
        if (id % 3 == 0) {
            child->SetAlpha(0.5);
        }
        auto grandchild = makePane("grandchild", log, {{2, 2}, 4, 4});
        grandchild->fFill = DrawingTests::kOpaqueWhite;
        child->addPane(grandchild);
        banded->addPane(child);
        return child;
    }
};

inline std::vector<uint8_t> pixelsOf(const DrawingTests::Canvas& canvas)
{
    const uint8_t* pixels = canvas.buffer()->getPixels();
    return {pixels, pixels + canvas.buffer()->getBytesPerRow() * size_t(canvas.height())};
}

} // namespace PaneTests
