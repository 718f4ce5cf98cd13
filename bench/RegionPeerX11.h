#pragma once

// libX11's regions for the region benchmark, behind a small interface: its C names would clash
// with the library's region functions in one translation unit.

#include <cstddef>

namespace RegionPeerX11 {

struct Rectangle
{
    int x;
    int y;
    int width;
    int height;
};

// Unites the rectangles one by one into a new region; answers its box count.
std::size_t invalidate(const Rectangle* rectangles, std::size_t count);

enum class Operation
{
    Union,
    Intersect,
    Subtract,
    Xor
};

// Two regions made of rectangles, combined again and again into a third.
class Operands
{
public:
    Operands(const Rectangle* a, std::size_t aCount, const Rectangle* b, std::size_t bCount);
    ~Operands();
    Operands(const Operands&) = delete;
    Operands& operator=(const Operands&) = delete;

    // Answers the result's box count.
    std::size_t combine(Operation operation);

private:
    struct Regions;
    Regions* fRegions;
};

} // namespace RegionPeerX11
