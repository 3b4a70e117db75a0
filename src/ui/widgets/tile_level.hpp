#pragma once

namespace halvex::ui {

// The verdict a status tile shows: its value colour and its badge.
enum class TileLevel { OK, BAD, WARN, NONE };

} // namespace halvex::ui
