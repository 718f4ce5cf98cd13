#pragma once

// Independent region implementations to compare the banded regions with, each behind this small
// interface in a translation unit of its own (libX11's names would clash with the library's).
// Coordinates are whole numbers; regions are numbered.

#include <memory>
#include <vector>

namespace RegionPeers {

struct IntBox
{
    int x1;
    int y1;
    int x2;
    int y2;
    bool operator==(const IntBox&) const = default;
};

enum class Operation
{
    Union,
    Intersect,
    Subtract,
    Xor,
    UnionRect,
    Offset,
    Copy
};

// dst = a op b; UnionRect: dst = a + {x, y, width, height}; Offset: dst moves by (x, y); Copy:
// dst = a.
struct Step
{
    Operation operation;
    int a;
    int b;
    int dst;
    int x;
    int y;
    int width;
    int height;
};

class Peer
{
public:
    virtual ~Peer() = default;
    virtual void apply(const Step& step) = 0;
    virtual std::vector<IntBox> boxes(int region) const = 0;
};

class PixmanPeer : public Peer
{
public:
    explicit PixmanPeer(int count);
    ~PixmanPeer() override;
    void apply(const Step& step) override;
    std::vector<IntBox> boxes(int region) const override;
    // 0 out, 1 in, 2 part.
    int containsRectangle(int region, const IntBox& box) const;
    bool containsPoint(int region, int x, int y) const;

private:
    struct Regions;
    std::unique_ptr<Regions> fRegions;
};

// libX11's regions have 16-bit coordinates.
class X11Peer : public Peer
{
public:
    explicit X11Peer(int count);
    ~X11Peer() override;
    void apply(const Step& step) override;
    std::vector<IntBox> boxes(int region) const override;

private:
    struct Regions;
    std::unique_ptr<Regions> fRegions;
};

} // namespace RegionPeers
