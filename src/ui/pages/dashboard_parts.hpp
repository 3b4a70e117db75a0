#pragma once
// Pieces of the dashboard made in one place, so that the page and the widget pictures show the
// same titles, glyphs and rows.

#include <QIcon>
#include <QString>

class QPushButton;
class QWidget;

namespace halvex::ui {

class KeyValueList;
class StatBox;
class StatusTile;

// The four status tiles in the order the page lays them out, nothing set yet.
struct StatusTiles {
    StatusTile* network;
    StatusTile* service;
    StatusTile* client;
    StatusTile* session;
};
StatusTiles make_status_tiles(QWidget* parent = nullptr);

// The connection details with every row the page fills, keyed by the names it fills them under.
KeyValueList* make_connection_details(QWidget* parent = nullptr);

// Today's counters: sessions, automatic relaunches, failures.
struct TodayBoxes {
    StatBox* sessions;
    StatBox* launches;
    StatBox* failures;
};
TodayBoxes make_today_boxes(QWidget* parent = nullptr);

// A compact button of a panel's header, such as the live log's.
QPushButton* small_button(const QString& text, const QIcon& icon, QWidget* parent = nullptr);

} // namespace halvex::ui
