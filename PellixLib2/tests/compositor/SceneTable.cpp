/*
 * Lists the scenes whose frames pixman can also compose, each over an opaque view-wide background
 * pane in the backing, and names the smallest device tier. The table is a function static built on
 * the first call, and manyTextures adds a generated grid of translucent panes to it.
 */
#include "SceneTable.h"

namespace CompositorTests {

namespace {

// An opaque view-wide pane drawn into the view's backing.
PaneSpec background()
{
    // The whole 160 by 120 view, opaque and drawn into the backing.
    return {{{0, 0}, 160, 120}, -1, Content::Backing, {0.85, 0.85, 0.8, 1}, true};
}

SceneSpec manyTextures()
{
    SceneSpec scene{"many-textures", {background()}};
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 8; ++column) {
            // Colour follows column and row: column 7 gives red 1 and row 5 gives green 1. Alpha
            // cycles 0.4, 0.55, 0.7, 0.85 every four columns.
            const RGBAColor fill{column / 7.0, row / 5.0, 0.5, 0.4 + 0.15 * (column % 4)};
            // Forty-eight 16-point squares at 19-point steps from 4. The last column starts at 137
            // and the last row at 99, so the grid ends at (153, 115), inside the view.
            scene.panes.push_back(
                {{{4.0 + 19 * column, 4.0 + 19 * row}, 16, 16}, -1, Content::Texture, fill});
        }
    }
    return scene;
}

} // namespace

const std::vector<SceneSpec>& pixmanScenes()
{
    // Each list puts the background first, and child entries name an earlier pane's index. In
    // nested-clips, entries 2 and 4 sit in pane 1 and entry 3 in pane 2.
    static const std::vector<SceneSpec> scenes{
        {"translucent-panes",
         {background(),
          {{{10, 10}, 90, 60}, -1, Content::Texture, {0.9, 0.2, 0.1, 0.6}},
          {{{60, 40}, 90, 70}, -1, Content::Texture, {0.1, 0.3, 0.9, 0.5}},
          {{{30, 70}, 40, 40}, -1, Content::Texture, {0.2, 0.8, 0.3, 0.75}}}},
        // The green pane lies wholly under the opaque blue one.
        {"opaque-panes",
         {background(),
          {{{10, 10}, 70, 60}, -1, Content::Texture, {0.9, 0.5, 0.1, 0.6}},
          {{{50, 40}, 40, 30}, -1, Content::Texture, {0.2, 0.9, 0.2, 0.7}},
          {{{40, 30}, 100, 70}, -1, Content::Texture, {0.2, 0.4, 0.8, 1}, true},
          {{{120, 10}, 30, 50}, -1, Content::Texture, {0.9, 0.1, 0.5, 0.5}}}},
        // Children reaching out of their parents, two levels deep, and an opaque one out of the
        // outer pane's corner.
        {"nested-clips",
         {background(),
          {{{20, 15}, 120, 90}, -1, Content::Texture, {0.95, 0.9, 0.3, 0.5}},
          {{{-10, 20}, 80, 40}, 1, Content::Texture, {0.2, 0.6, 0.9, 0.7}},
          {{{50, -10}, 50, 40}, 2, Content::Texture, {0.9, 0.2, 0.2, 0.6}},
          {{{100, 70}, 40, 40}, 1, Content::Texture, {0.3, 0.3, 0.3, 1}, true}},
         0,
         160,
         120},
        // An opaque pane partly masked out by a rectangle stencil, over panes and the backing.
        {"masked-opaque-pane",
         {background(),
          {{{30, 20}, 60, 60}, -1, Content::Texture, {0.2, 0.8, 0.6, 0.7}},
          {{{20, 10}, 120, 100}, -1, Content::Texture, {0, 0, 0, 0}, false, 1.0f, {{30, 20}, 60, 50}},
          {{{10, 0}, 70, 60}, 2, Content::Texture, {0.8, 0.3, 0.2, 1}, true}}},
        manyTextures(),
        // Alphas of 0.5 and, nested, 0.25.
        {"pane-alpha",
         {background(),
          {{{10, 10}, 80, 60}, -1, Content::Texture, {0.9, 0.3, 0.1, 0.8}, false, 0.5f},
          {{{70, 40}, 80, 70}, -1, Content::Texture, {0.2, 0.5, 0.9, 0.6}, false, 0.5f},
          {{{10, 10}, 40, 40}, 2, Content::Texture, {0.1, 0.8, 0.2, 0.9}},
          {{{40, 30}, 30, 30}, 2, Content::Texture, {0.9, 0.9, 0.1, 1}, false, 0.5f}},
         1},
        {"colour-fills",
         {background(),
          {{{10, 10}, 60, 50}, -1, Content::Colour, {0.8, 0.2, 0.2, 1}, true},
          {{{40, 30}, 80, 60}, -1, Content::Colour, {0.1, 0.5, 0.9, 0.5}},
          {{{90, 60}, 50, 40}, -1, Content::Texture, {0.9, 0.9, 0.2, 0.7}},
          {{{10, 10}, 30, 20}, 3, Content::Colour, {0.2, 0.8, 0.4, 0.6}, false, 0.5f}},
         1},
        // Top to bottom, left to right, and one colour throughout.
        {"opaque-gradients",
         {background(),
          {{{10, 10}, 60, 100},
           -1,
           Content::Colour,
           {},
           true,
           1.0f,
           {},
           Gradient{{0.9, 0.1, 0.1, 1}, {0.1, 0.1, 0.9, 1}, true}},
          {{{80, 10}, 70, 45},
           -1,
           Content::Colour,
           {},
           true,
           1.0f,
           {},
           Gradient{{0.1, 0.7, 0.2, 1}, {0.95, 0.9, 0.1, 1}, false}},
          {{{80, 65}, 70, 45},
           -1,
           Content::Colour,
           {},
           true,
           1.0f,
           {},
           Gradient{{0.6, 0.2, 0.7, 1}, {0.6, 0.2, 0.7, 1}, true}}},
         1},
    };
    return scenes;
}

Environment smallestTier()
{
    // Assigning the list replaces the device's families with this one alone.
    Environment environment{"Apple1"};
    environment.device.families = {1001};
    return environment;
}

} // namespace CompositorTests
