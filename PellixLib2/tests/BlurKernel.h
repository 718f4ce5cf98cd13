#pragma once

// What the Gaussian blur's tests and benchmark compare against: the shader library's kernel, and
// random premultiplied pixels to blur.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace BlurKernel {

// The normalised weights of a step of length L in pixels, for the taps −⌈L⌉ … ⌈L⌉: each
// exp(−k² / (2σ²)) with σ = L / 3.
inline std::vector<double> weights(double length)
{
    const int reach = static_cast<int>(std::ceil(length));
    const double sigma = length / 3;
    std::vector<double> weights;
    double total = 0;
    for (int k = -reach; k <= reach; ++k) {
        weights.push_back(std::exp(-(k * k) / (2 * sigma * sigma)));
        total += weights.back();
    }
    for (double& weight : weights) {
        weight /= total;
    }
    return weights;
}

// Width × height BGRA pixels, premultiplied by their random alpha.
inline std::vector<uint8_t> randomPixels(size_t width, size_t height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels;
    for (size_t index = 0; index < width * height; ++index) {
        const auto alpha = static_cast<uint8_t>(random() % 256);
        for (int channel = 0; channel < 3; ++channel) {
            pixels.push_back(static_cast<uint8_t>(random() % (alpha + 1u)));
        }
        pixels.push_back(alpha);
    }
    return pixels;
}

} // namespace BlurKernel
