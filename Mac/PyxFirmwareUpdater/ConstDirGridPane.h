#pragma once

// A grid whose direction is fixed by its type.

#include "GridPane.h"

template <GridPane::Type T>
class ConstDirGridPane : public GridPane
{
public:
    explicit ConstDirGridPane(Options options) : GridPane(T, options) {}
};
