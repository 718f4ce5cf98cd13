#pragma once

// A pane that stacks its direct children in one row or one column, in child order, each keeping its
// position across the stack and its size, and can size itself to them. It watches the children it
// was given: a child's bounds or visibility change lays the stack out again. Gaps are spacer panes.

#include <UI/PaneDerivedFrom.h>
#include <UI/PaneListener.h>

#include <Observer.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class GridPane : public Pellix::PaneDerivedFrom<GridPane, Pellix::Pane>, public Pellix::PaneListener
{
public:
    enum Type : std::uint32_t
    {
        Horizontal = 0,
        Vertical = 1,
    };
    enum Options : std::uint32_t
    {
        SizeToFitWidth = 1,
        SizeToFitHeight = 2,
        IncludeHidden = 4,
    };

    // Keeps the children's notifications from reaching the grid while it lives; nested guards
    // silence nothing more, and the outermost one lifts the silence.
    class WithSubpanesSilenced
    {
    public:
        explicit WithSubpanesSilenced(GridPane& grid);
        ~WithSubpanesSilenced();
        WithSubpanesSilenced(const WithSubpanesSilenced&) = delete;
        WithSubpanesSilenced& operator=(const WithSubpanesSilenced&) = delete;

    private:
        GridPane& fGrid;
        std::vector<vork::WithDependencySilenced<Pellix::PaneListener>> fSilenced;
    };

    GridPane(Type type, Options options);
    ~GridPane() override;

    // Every addition of the library's pane comes here; what the library refuses (null, the grid
    // itself, an ancestor, a child added again) changes nothing.
    void addPaneAtIndex(std::shared_ptr<Pellix::Pane> pane, unsigned long index) override;
    void removePane(std::shared_ptr<Pellix::Pane> pane) override;
    void recalcLayout() override;
    void boundsChanged(std::shared_ptr<Pellix::Pane> pane) override;
    void visibilityChanged(std::shared_ptr<Pellix::Pane> pane) override;

    // Sizes the grid to its children (the bits of `options` say which dimensions); no child moves.
    void sizeToFit(Options options);
    void sizeToFitPanes(Options options, const std::vector<std::shared_ptr<Pellix::Pane>>& panes);
    // {0, 0, right, bottom}: the farthest edges of the children.
    Pellix::Rect getLocalContentBounds() const;
    // A new pane `length` long along the grid's direction and 1 across it; not added.
    std::shared_ptr<Pellix::Pane> makeSpacer(double length) const;

    Type type() const { return fType; }
    Options options() const { return fOptions; }

private:
    // Whether the child takes room along the stack.
    bool takesRoom(const Pellix::Pane& child) const;

    std::uint32_t fSilenceDepth = 0;
    Type fType;
    Options fOptions;
    std::set<std::shared_ptr<Pellix::Pane>> fWatchedPanes;
};

constexpr GridPane::Options operator|(GridPane::Options a, GridPane::Options b)
{
    return GridPane::Options(std::uint32_t(a) | std::uint32_t(b));
}
