#pragma once

// The vertex record of the Gaussian blur's passes, read by the blur vertex function from vertex
// bytes 0: a PerfVertex, then the filtered area's size in points. A GPU format of 96 bytes.

#include "UI/Metal/PerfVertex.h"

struct BlurVertex
{
    PerfVertex vertex;
    uint32_t zero[2] = {0, 0};
    // Width and height in points.
    PerfVertex::Float2 areaSize;
};

static_assert(sizeof(BlurVertex) == 96);
static_assert(offsetof(BlurVertex, vertex) == 0);
static_assert(offsetof(BlurVertex, zero) == 80);
static_assert(offsetof(BlurVertex, areaSize) == 88);
