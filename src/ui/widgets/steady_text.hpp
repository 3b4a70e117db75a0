#pragma once

#include <QString>

class QLabel;

namespace halvex::ui {

// Sets a label's text without laying the window out again while the text fits the room it has:
// the label keeps a fixed size, which grows when a text needs more and shrinks only when one
// needs much less. A clock that ticks in a label repaints that label and nothing else.
void set_steady_text(QLabel& label, const QString& text);

} // namespace halvex::ui
