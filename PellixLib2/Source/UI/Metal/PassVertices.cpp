// A pass's vertices read piece by piece into vertex buffers.

#include "UI/Metal/PassVertices.h"

#include <algorithm>
#include <cstring>

namespace Pellix {

void PassVertices::append(const PerfVertex* first, size_t count)
{
    // A count of 0 adds no piece, so every stored piece holds at least one vertex.
    if (count != 0) {
        fPieces.emplace_back(first, count);
        fSize += count;
    }
}

void PassVertices::copyNext(PerfVertex* destination, size_t count)
{
    // Pieces of 4 and 6 with fOffset 3: copyNext(5) takes 1 vertex, moves to the second piece,
    // takes 4 and leaves fOffset 4. fPiece is not checked against the piece count.
    while (count != 0) {
        const std::span<const PerfVertex> piece = fPieces[fPiece];
        const size_t taken = std::min(count, piece.size() - fOffset);
        std::memcpy(destination, piece.data() + fOffset, taken * sizeof(PerfVertex));
        destination += taken;
        count -= taken;
        fOffset += taken;
        if (fOffset == piece.size()) {
            ++fPiece;
            fOffset = 0;
        }
    }
}

} // namespace Pellix
