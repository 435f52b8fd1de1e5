/*
 * Lists the servers in a table and asks the connected ones for their PTZ firmware, filling the
 * last column as answers arrive. The constructor creates the query object before OnInitDialog,
 * which builds the rows and then starts the queries from them. An answer comes on a query thread,
 * is queued to the dialog's thread and finds its row by the server record, since sorting may have
 * moved it. Closing or destroying the dialog hands the query object to Retire.
 */
#include "maintenance/PtzFirmwareDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/ConsoleFrame.h"
#include "uikit/ListSort.h"

namespace {

// Ties a row to its server. The casts in FindServerRow and StartQueries rely on every top-level
// item being of this type, so rows must be added through AddServerRow.
class PtzRowItem : public QTreeWidgetItem {
  public:
    explicit PtzRowItem(ServerRecordPtr rowRecord) : record(std::move(rowRecord)) {}
    ServerRecordPtr record;
};

} // namespace

CPtzFirmwareDlg::CPtzFirmwareDlg(IConsoleFrame& frame, QWidget* parent, int queryTimeoutSeconds)
    : QDialog(parent), frame_(frame) {
    // Answers come on the query threads and are queued to this dialog; a dialog gone takes
    // its queued answers with it.
    queries_ = std::make_unique<PtzFirmwareQueries>(
        [this](const ServerRecordPtr& record, const std::string& text) {
            // The text is converted and captured by value, because the reference may be gone when
            // the queued call runs.
            QMetaObject::invokeMethod(
                this,
                [this, record, answer = QString::fromStdString(text)] {
                    OnQueryAnswer(record, answer);
                },
                Qt::QueuedConnection);
        },
        queryTimeoutSeconds);
    OnInitDialog();
}

CPtzFirmwareDlg::~CPtzFirmwareDlg() {
    // Empty when OnClose has already handed the queries over.
    if (queries_) {
        PtzFirmwareQueries::Retire(std::move(queries_));
    }
}

void CPtzFirmwareDlg::OnInitDialog() {
    setWindowTitle(QStringLiteral("PTZ Firmware"));
    setObjectName(QString::number(IDD));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(IDC_PTZ_LIST));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting is done by OnColumnClick. With Qt's own sorting on, setting a text could move its
    // row during the loops that go by row index.
    list_->setSortingEnabled(false);
    list_->setHeaderLabels({QString(), QStringLiteral("State"), QStringLiteral("Name"),
                            QStringLiteral("IP"), QStringLiteral("MAC"), QStringLiteral("Model"),
                            QStringLiteral("PTZ F/W")});
    const int widths[ColCount] = {1, 110, 130, 130, 130, 130, 80};
    for (int column = 0; column < ColCount; ++column) {
        list_->setColumnWidth(column, widths[column]);
        list_->headerItem()->setTextAlignment(column,
                                              column == ColBlank ? Qt::AlignLeft : Qt::AlignCenter);
    }
    // Lets the blank first column be as narrow as one pixel.
    list_->header()->setMinimumSectionSize(1);
    list_->header()->resizeSection(ColBlank, 1);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionsClickable(true);
    list_->setMinimumWidth(730);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CPtzFirmwareDlg::OnColumnClick);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->hide();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("2"));
    // Keeps Enter from pressing Close.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &CPtzFirmwareDlg::OnClose);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(760, 320);

    // The rows come first, as StartQueries walks the list and not the servers.
    FillRows();
    StartQueries();
    // No column is sorted yet, so the first click takes the branch that sets the column and leaves
    // the direction at 1.
    sortColumn_ = -1;
    sortDirection_ = 1;
}

int CPtzFirmwareDlg::FillRows() {
    int connected = 0;
    // A snapshot: servers added while the dialog is open get no row. Unconnected ones are listed
    // too, but only connected ones are counted.
    for (const ServerRecordPtr& record : frame_.Servers().Snapshot()) {
        AddServerRow(record);
        connected += record->state.load() == StateConnected ? 1 : 0;
    }
    return connected;
}

int CPtzFirmwareDlg::AddServerRow(const ServerRecordPtr& record) {
    const PtzRowTexts texts = ReadPtzRowTexts(*record);
    auto* item = new PtzRowItem(record);
    item->setText(ColState, QString::fromStdString(texts.state));
    item->setText(ColName, QString::fromStdString(texts.name));
    item->setText(ColIp, QString::fromStdString(texts.address));
    item->setText(ColMac, QString::fromStdString(texts.mac));
    item->setText(ColModel, QString::fromStdString(texts.model));
    // The firmware column is aligned here as well, though its text stays empty until an answer
    // arrives.
    for (int column = ColState; column < ColCount; ++column) {
        item->setTextAlignment(column, Qt::AlignCenter);
    }
    list_->addTopLevelItem(item);
    return list_->indexOfTopLevelItem(item);
}

int CPtzFirmwareDlg::FindServerRow(const ServerRecordPtr& record) const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        // Compares the records themselves, so two servers with the same name or model are kept
        // apart.
        if (static_cast<const PtzRowItem*>(list_->topLevelItem(row))->record == record) {
            return row;
        }
    }
    return -1;
}

void CPtzFirmwareDlg::StartQueries() {
    quevo_instance_t* instance = frame_.ConnectionManager().GetInstance();
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        // Goes by the state text written when the row was filled, so a server that connects later
        // is not asked. The word must stay the same as the one ReadPtzRowTexts gives.
        if (item->text(ColState) == QStringLiteral("Connected")) {
            queries_->Start(instance, static_cast<PtzRowItem*>(item)->record);
        }
    }
}

void CPtzFirmwareDlg::OnQueryAnswer(const ServerRecordPtr& record, const QString& text) {
    const int row = FindServerRow(record);
    // An answer for a record without a row is ignored.
    if (row >= 0) {
        list_->topLevelItem(row)->setText(ColPtzFirmware, text);
    }
}

// The first click on a column sorts it descending; each further click turns the direction.
void CPtzFirmwareDlg::OnColumnClick(int column) {
    if (column == sortColumn_) {
        sortDirection_ = sortDirection_ == 1 ? -1 : 1;
    } else {
        sortColumn_ = column;
    }
    SetListSortColumn(list_, sortColumn_, sortDirection_);
}

void CPtzFirmwareDlg::GetSortState(int& column, int& direction) const {
    column = sortColumn_;
    direction = sortDirection_;
}

void CPtzFirmwareDlg::OnClose() {
    // Handed over here and not left to the destructor, since a dialog object can live on after
    // done().
    if (queries_) {
        PtzFirmwareQueries::Retire(std::move(queries_));
    }
    done(QDialog::Rejected);
}
