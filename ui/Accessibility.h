#pragma once

// What a screen reader is told about two kinds of widget where the toolkit's own answer misleads
// on Linux:
//   - the main window, a plain top-level widget, is a frame named by its title (the toolkit
//     calls it a client area, which AT-SPI shows as a "filler");
//   - a combo box with an accessible name is named by it, its current item being its value
//     (the toolkit names a combo box by its current item and leaves the name to a label
//     relation, so that the Output page's three source combos all read "None").

class QWidget;

namespace ui {

// Gives `window` and every named, non-editable combo box inside it these interfaces. Call once,
// after the window's forms are set up; combo boxes made later keep the toolkit's.
void describeForScreenReaders(QWidget* window);

} // namespace ui
