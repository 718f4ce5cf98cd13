#pragma once

// Pixel-exact comparison of a rendered scene with its reviewed golden PNG,
// <folder>/<scene>-<scale>x.png.
//
// On a mismatch, or without a golden, the comparison fails and writes the rendering as
// <scene>-<scale>x.actual.png and a difference image as <scene>-<scale>x.diff.png beside the golden
// (differing pixels red, the others a pale copy of the golden). A match removes such files left by
// an earlier run.
//
// With TIDE_UPDATE_GOLDENS=1 in the environment the rendering replaces the golden and the
// comparison passes; where CI is set the variable is ignored, so a CI run only ever compares.

#include "GoldenImages/PngFile.h"

#include <gtest/gtest.h>

#include <string>

namespace GoldenImages {

// Whether this run rewrites the goldens instead of comparing: TIDE_UPDATE_GOLDENS=1 and no CI. Goldens
// of other kinds than pictures follow the same rule.
bool rewritingGoldens();

std::filesystem::path goldenFile(const std::filesystem::path& folder, const std::string& scene, int scale);

testing::AssertionResult matchesGolden(const std::filesystem::path& folder, const std::string& scene,
                                       int scale, const PixelsView& actual);

} // namespace GoldenImages
