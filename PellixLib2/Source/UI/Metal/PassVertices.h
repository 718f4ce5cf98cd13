#pragma once

// The vertices of one render pass where they already lie: the backing quads, then each layer's
// triangles, read in that order into vertex buffers without first being gathered into one array.

#include "UI/Metal/PerfVertex.h"

#include <cstddef>
#include <span>
#include <vector>

namespace Pellix {

class PassVertices
{
public:
    // Appends `count` vertices from `first`, which must stay in place while they are read.
    void append(const PerfVertex* first, size_t count);
    size_t size() const { return fSize; }

    // Copies the next `count` vertices (no more than are left) to `destination`.
    void copyNext(PerfVertex* destination, size_t count);

private:
    std::vector<std::span<const PerfVertex>> fPieces;
    size_t fSize = 0;
    // Where reading goes on: a piece and a vertex in it.
    size_t fPiece = 0;
    size_t fOffset = 0;
};

} // namespace Pellix
