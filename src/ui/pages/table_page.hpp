#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace halvex {
class Database;
}

namespace halvex::ui {

// One entry of the period box: its label and how far back it reaches (absent: everything).
struct Period {
    QString label;
    std::optional<double> span_s;
};

// In combo-box order; the second is selected when a page is built.
extern const std::vector<Period> PERIODS;

// The shared read-only history table: a title, a filter with a 400 ms debounce, a period box,
// "Làm mới" and "Xuất CSV…", the table and a count line. Each page supplies its rows. The parts
// are named "filter", "period", "refresh", "export-csv", "history-table" and "row-count".
class TablePage : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<double()>;
    // Asks where to export, with the proposed file name; an empty answer cancels.
    using FileChooser = std::function<QString(QWidget* parent, const QString& proposed)>;

    static constexpr int DEBOUNCE_MS = 400;

    // An empty clock reads the system's wall clock.
    TablePage(Database& db, const QString& title, QStringList columns, Clock clock = {},
              QWidget* parent = nullptr);

    // Fetches the rows now and redraws the table. A failing query is logged and leaves the
    // table as it was.
    void refresh();
    // While the page is visible, (re)starts the debounce timer; hidden pages ignore it.
    void schedule_refresh();
    // The earliest time of the selected period (0 for everything), against the clock's now.
    double since() const;
    // The page's rows for the current filter and period, each a list of cell texts.
    virtual std::vector<QStringList> rows() = 0;

    // Local time as "yyyy-MM-dd HH:mm:ss", whole seconds.
    static QString _ts(double t);

    const std::vector<QStringList>& shown_rows() const { return rows_; }
    const QStringList& columns() const { return columns_; }
    void set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }

    // The filter and the period box, which the benchmarks drive.
    QLineEdit* filter_edit() const { return filter_; }
    QComboBox* period_box() const { return period_; }
    const QTimer& debounce() const { return debounce_; }

protected:
    void showEvent(QShowEvent* event) override;

    Database& db;
    double now() const;
    // The filter text with surrounding blanks removed.
    QString filter_text() const;
    // Puts a widget between the tool row and the table.
    void add_above_table(QWidget* widget);
    // Called after every successful refresh.
    virtual void refreshed() {}

private:
    void _export();

    QStringList columns_;
    Clock clock_;
    FileChooser chooser_;
    std::vector<QStringList> rows_;
    QTimer debounce_;

    QVBoxLayout* layout_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QComboBox* period_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* count_ = nullptr;
};

// CSV as the pages export it: UTF-8 with a byte-order mark, fields quoted only when they hold a
// comma, a double quote or a line break (inner quotes doubled), every record ended by CR LF.
QByteArray csv_bytes(const QStringList& header, const std::vector<QStringList>& rows);

} // namespace halvex::ui
