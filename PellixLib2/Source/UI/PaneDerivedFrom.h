#pragma once

// The base every concrete pane class derives through: it answers doesDraw for the class named as
// Derived, true exactly when that class declares its own DoDraw.

#include "Pane.h"

#include <type_traits>

namespace Pellix {

template <typename Derived, typename Base>
class PaneDerivedFrom : public Base
{
public:
    using Base::Base;

    bool doesDraw() const override { return declaresDoDraw(&Derived::DoDraw); }

private:
    // &Derived::DoDraw names a member of Derived itself only when Derived declares one.
    template <typename Owner>
    static constexpr bool declaresDoDraw(void (Owner::*)(DrawingContext&, const Region&))
    {
        return std::is_same_v<Owner, Derived>;
    }
};

} // namespace Pellix
