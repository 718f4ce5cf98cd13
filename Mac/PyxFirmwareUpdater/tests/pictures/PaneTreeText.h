#pragma once

// A pane tree as text, one line a pane, each indented two spaces under its parent: the pane's class,
// its rectangle in its parent, whether it is hidden and enabled, its alpha, and where it has them its
// text (U+0000 written as \0) and its colours.

#include <UI/Pane.h>

#include <string>

namespace UpdaterPictures {

std::string paneTreeText(const Pellix::Pane& root);

// A text as the pane tree's text shows it: UTF-8, with each U+0000 written as \0.
std::string visibleText(const UString& text);

} // namespace UpdaterPictures
