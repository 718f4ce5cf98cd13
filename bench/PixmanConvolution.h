#pragma once

// pixman's form of the UI library's Gaussian blur: separable-convolution parameters built from the
// shader library's kernel weights, applied as composites from one image into the next.

#include "../PellixLib2/tests/BlurKernel.h"

#include <pixman.h>

#include <vector>

namespace PixmanConvolution {

// A separable convolution's parameters: the x kernel, then the y kernel.
inline std::vector<pixman_fixed_t> convolution(const std::vector<double>& xKernel,
                                               const std::vector<double>& yKernel)
{
    std::vector<pixman_fixed_t> params{pixman_int_to_fixed(static_cast<int>(xKernel.size())),
                                       pixman_int_to_fixed(static_cast<int>(yKernel.size())), 0, 0};
    for (const std::vector<double>* kernel : {&xKernel, &yKernel}) {
        for (const double weight : *kernel) {
            params.push_back(pixman_double_to_fixed(weight));
        }
    }
    return params;
}

// The blur of `radius` pixels as two passes: 1 × N along x, then N × 1 along y.
inline std::vector<std::vector<pixman_fixed_t>> separablePasses(double radius)
{
    const std::vector<double> weights = BlurKernel::weights(radius);
    return {convolution(weights, {1.0}), convolution({1.0}, weights)};
}

// Gives the image the pass's filter, its edges padded.
inline void setPass(pixman_image_t* image, const std::vector<pixman_fixed_t>& pass)
{
    pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, pass.data(),
                            static_cast<int>(pass.size()));
    pixman_image_set_repeat(image, PIXMAN_REPEAT_PAD);
}

} // namespace PixmanConvolution
