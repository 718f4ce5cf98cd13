#pragma once

// The grid's stacking layout for views: subviews one after another in a row or a column, each
// keeping its position across the stack and its size, and the view sized to them on request.
// Hidden subviews take no room.

#include <UI/View.h>
#include <UI/ViewListener.h>

#include <Observer.h>

#include <cstdint>
#include <vector>

class GridView : public Pellix::View, public Pellix::ViewListener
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
    };

    class WithSubviewsSilenced
    {
    public:
        explicit WithSubviewsSilenced(GridView& grid);
        ~WithSubviewsSilenced();
        WithSubviewsSilenced(const WithSubviewsSilenced&) = delete;
        WithSubviewsSilenced& operator=(const WithSubviewsSilenced&) = delete;

    private:
        GridView& fGrid;
        std::vector<vork::WithDependencySilenced<Pellix::ViewListener>> fSilenced;
    };

    GridView(Type type, Options options);

    void addView(Pellix::View* child) override;
    void recalcLayout() override;
    void boundsChanged(Pellix::View* view) override;
    void parentViewChanged(Pellix::View* view) override;

private:
    std::uint32_t fSilenceDepth = 0;
    Type fType;
    Options fOptions;
};
