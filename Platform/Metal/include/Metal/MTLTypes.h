#pragma once

// The plain value types of the Metal interfaces.

namespace MTL {

struct Origin
{
    unsigned long x = 0;
    unsigned long y = 0;
    unsigned long z = 0;
};

struct Size
{
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long depth = 0;
};

struct Region
{
    Origin origin;
    Size size;
};

inline Region RegionMake2D(unsigned long x, unsigned long y, unsigned long width, unsigned long height)
{
    return Region{{x, y, 0}, {width, height, 1}};
}

// In pixels of the render target; znear and zfar map clip-space depth to the stored depth.
struct Viewport
{
    double originX = 0;
    double originY = 0;
    double width = 0;
    double height = 0;
    double znear = 0;
    double zfar = 1;
};

struct ClearColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

inline ClearColor ClearColorMake(double red, double green, double blue, double alpha)
{
    return ClearColor{red, green, blue, alpha};
}

} // namespace MTL
