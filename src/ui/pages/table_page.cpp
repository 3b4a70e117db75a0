/*
 * Runs a history table whose rows a subclass supplies: `refresh()` calls `rows()`, keeps the
 * result in `rows_` and rebuilds the table from it. Typing in the filter restarts a timer that
 * ends in `refresh()`, while the period box, the refresh button and showing the page call it at
 * once. The CSV export writes `rows_`, so the file holds what the last successful refresh fetched,
 * even if the filter text has changed since.
 */
#include "ui/pages/table_page.hpp"

#include "core/engine.hpp"
#include "core/log.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/downtime_timeline.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <utility>

namespace halvex::ui {

// `since()` takes the box's index as an index into this list and the constructor selects index 1,
// so reordering the entries changes the default period.
const std::vector<Period> PERIODS{
    {QStringLiteral("1 giờ qua"), 3600.0},
    {QStringLiteral("24 giờ qua"), 86400.0},
    {QStringLiteral("7 ngày qua"), 604800.0},
    {QStringLiteral("Tất cả"), std::nullopt},
};

namespace {

const Logger& logger() {
    static const Logger log("halvex.ui.pages");
    return log;
}

QString default_choose(QWidget* parent, const QString& proposed) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Xuất CSV"), proposed,
                                        QStringLiteral("CSV (*.csv)"));
}

// For example, `a "b", c` becomes `"a ""b"", c"`. A lone CR or LF also calls for quotes, since a
// reader could take it for the end of the record.
QString csv_field(const QString& field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r'))) {
        return field;
    }
    QString quoted = field;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void append_record(QByteArray& out, const QStringList& fields) {
    QStringList cells;
    cells.reserve(fields.size());
    for (const auto& field : fields) {
        cells.push_back(csv_field(field));
    }
    out += cells.join(QLatin1Char(',')).toUtf8();
    out += "\r\n";
}

} // namespace

QByteArray csv_bytes(const QStringList& header, const std::vector<QStringList>& rows) {
    // The mark lets spreadsheet programs recognise the file as UTF-8, which the Vietnamese texts
    // need.
    QByteArray out("\xEF\xBB\xBF");
    append_record(out, header);
    for (const auto& row : rows) {
        append_record(out, row);
    }
    return out;
}

// Keeps a reference to the database, which must outlive the page. Nothing is fetched here, because
// `rows()` is pure virtual and the subclass is not built yet; the first fetch normally comes with
// `showEvent`.
TablePage::TablePage(Database& database, const QString& title, QStringList columns, Clock clock,
                     QWidget* parent)
    : QWidget(parent), db(database), columns_(std::move(columns)),
      clock_(clock ? std::move(clock) : EngineClock::system().wall), chooser_(default_choose) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(24, 20, 24, 20);
    layout_->setSpacing(10);

    auto* heading = new QLabel(title, this);
    set_style_role(*heading, u"PageTitle");
    layout_->addWidget(heading);

    auto* tools = new QHBoxLayout();
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("Lọc (ví dụ 1026, LAUNCH, RECOVERY_FAILED)…"));
    tools->addWidget(filter_, 1);
    period_ = new QComboBox(this);
    period_->setObjectName(QStringLiteral("period"));
    for (const auto& period : PERIODS) {
        period_->addItem(period.label);
    }
    // Set before `currentIndexChanged` is connected; otherwise the change would call `refresh()`,
    // and through it the pure virtual `rows()`, during construction.
    period_->setCurrentIndex(1);
    tools->addWidget(period_);
    refresh_button_ = new QPushButton(QStringLiteral("Làm mới"), this);
    refresh_button_->setObjectName(QStringLiteral("refresh"));
    tools->addWidget(refresh_button_);
    export_button_ = new QPushButton(QStringLiteral("Xuất CSV…"), this);
    export_button_->setObjectName(QStringLiteral("export-csv"));
    tools->addWidget(export_button_);
    layout_->addLayout(tools);

    table_ = new QTableWidget(0, static_cast<int>(columns_.size()), this);
    table_->setObjectName(QStringLiteral("history-table"));
    table_->setHorizontalHeaderLabels(columns_);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    layout_->addWidget(table_, 1);

    count_ = new QLabel(QStringLiteral("0 dòng"), this);
    count_->setObjectName(QStringLiteral("row-count"));
    set_style_role(*count_, u"Muted");
    layout_->addWidget(count_);

    debounce_.setSingleShot(true);
    debounce_.setInterval(DEBOUNCE_MS);
    connect(&debounce_, &QTimer::timeout, this, &TablePage::refresh);
    // Starting a running timer begins its interval anew, so "1026" typed quickly causes one fetch,
    // 400 ms after the last digit.
    connect(filter_, &QLineEdit::textChanged, this, [this] { debounce_.start(); });
    connect(period_, &QComboBox::currentIndexChanged, this, &TablePage::refresh);
    connect(refresh_button_, &QPushButton::clicked, this, &TablePage::refresh);
    connect(export_button_, &QPushButton::clicked, this, &TablePage::_export);
}

double TablePage::now() const {
    return clock_();
}

QString TablePage::filter_text() const {
    return filter_->text().trimmed();
}

double TablePage::since() const {
    const int index = period_->currentIndex();
    // No selection (index -1) counts as no limit, like the entry without a span. With the clock at
    // 1000000, the 24-hour entry gives 1000000 - 86400 = 913600.
    if (index < 0 || index >= static_cast<int>(PERIODS.size()) || !PERIODS[index].span_s) {
        return 0.0;
    }
    return now() - *PERIODS[index].span_s;
}

QString TablePage::_ts(double t) {
    return timestamp_text(t);
}

void TablePage::add_above_table(QWidget* widget) {
    // The table's place is looked up at each call, so widgets added one after another stand in the
    // order of the calls, the last one next to the table.
    layout_->insertWidget(layout_->indexOf(table_), widget);
}

void TablePage::refresh() {
    // This fetch already uses the current filter text, so a pending timer would only repeat it.
    debounce_.stop();
    std::vector<QStringList> fresh;
    try {
        // Fetched into a local so that a throw leaves `rows_`, the table and the count in
        // agreement with each other.
        fresh = rows();
    } catch (const std::exception& error) {
        // A locked or closed history must not take the window down; the old rows stay.
        logger().failure(spdlog::level::err, error, "history page refresh failed");
        return;
    }
    rows_ = std::move(fresh);

    // Holds back repainting while the cells are filled. A return added before updates are switched
    // on again would leave the table frozen.
    table_->setUpdatesEnabled(false);
    // Deletes the old items but keeps the header, so a row shorter than the table leaves blank
    // cells instead of old text.
    table_->clearContents();
    table_->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const auto& row = rows_[r];
        // Cells beyond the last column are not shown, though they stay in `rows_` and are
        // exported.
        for (int c = 0; c < row.size() && c < table_->columnCount(); ++c) {
            table_->setItem(r, c, new QTableWidgetItem(row[c]));
        }
    }
    // Every column but the last fits its contents; the last one stretches to the width.
    for (int c = 0; c + 1 < table_->columnCount(); ++c) {
        table_->resizeColumnToContents(c);
    }
    table_->setUpdatesEnabled(true);
    count_->setText(QString::number(rows_.size()) + QStringLiteral(" dòng"));
    // Called last, so that the subclass finds `rows_`, the table and the count already renewed.
    refreshed();
}

void TablePage::schedule_refresh() {
    // A hidden page loses nothing by this, as `showEvent` fetches afresh.
    if (isVisible()) {
        debounce_.start();
    }
}

void TablePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void TablePage::_export() {
    // The name goes down to the minute, so two exports within one minute propose the same name.
    const QString proposed = QStringLiteral("halvex-") +
                             QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(now())))
                                 .toString(QStringLiteral("yyyyMMdd-HHmm")) +
                             QStringLiteral(".csv");
    const QString path = chooser_(this, proposed);
    if (path.isEmpty()) {
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place on `commit()`, so a failed export
    // leaves an existing file as it was.
    QSaveFile file(path);
    const QByteArray bytes = csv_bytes(columns_, rows_);
    // The order matters: `commit()` is reached only after every byte was accepted, and without it
    // the destructor discards the temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        notify(this, QStringLiteral("Xuất CSV"), QStringLiteral("Không xuất được tệp CSV"),
               path + QStringLiteral("\n") + file.errorString());
    }
}

} // namespace halvex::ui
