/*
 * Lists the servers with a tick box each and writes the ticked ones to a recorder configuration
 * file. The constructor builds the widgets and connects them, then OnInitDialog fills the list
 * through AddServerRow and starts the timer that keeps re-sorting it. Each row holds its server's
 * record, so OnSave goes from ticked rows to records, and reads their user fields only once a path
 * is chosen. The column clicks, the timer and AddServerRow share sortColumn_ and sortDirection_.
 */
#include "mainframe/ExportNvrDlg.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "mainframe/ServerPane.h"
#include "registry/NvrList.h"
#include "uikit/DialogSeams.h"
#include "uikit/ListSort.h"

namespace {

struct NvrColumn {
    const char* header;
    int width;
};
const NvrColumn kColumns[] = {
    {"Sel", 30}, {"Name", 130}, {"IP/Domain Name", 150}, {"Base Port", 120}, {"HTTP Port", 120}};

// Gives null for a null item and for an item that is not a ServerRowItem, so callers test the
// result instead of the item's type.
ServerRecordPtr RowRecord(QTreeWidgetItem* item) {
    auto* row = dynamic_cast<ServerRowItem*>(item);
    return row != nullptr ? row->record : nullptr;
}

} // namespace

CExportNvrDlg::CExportNvrDlg(const ServerList& servers, QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(IDD_EXPORT_NVR));
    setWindowTitle(QStringLiteral("Export to Kelvarn"));

    selectAll_ = new QCheckBox(QStringLiteral("  Select all servers"), this);
    selectAll_->setObjectName(QString::number(IDC_NVR_SELECT_ALL));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(IDC_NVR_SERVER_LIST));
    auto* note =
        new QLabel(QStringLiteral("Selected servers are saved into VMS config file."), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QString::number(IDC_NVR_SAVE));
    save->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QString::number(IDC_NVR_CLOSE));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(note, 1);
    buttons->addWidget(save);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selectAll_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    // The box is connected by clicked, which setChecked does not emit, so only a click on the box
    // changes the rows.
    connect(selectAll_, &QCheckBox::clicked, this, &CExportNvrDlg::OnSelectAll);
    connect(save, &QPushButton::clicked, this, &CExportNvrDlg::OnSave);
    connect(close, &QPushButton::clicked, this, &CExportNvrDlg::OnClose);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CExportNvrDlg::OnColumnClick);
    // Must come last: it fills list_ and sets up its header, so the widgets have to exist by now.
    OnInitDialog(servers);
}

void CExportNvrDlg::OnInitDialog(const ServerList& servers) {
    caption_ = seams::kCaption;
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (const NvrColumn& column : kColumns) {
        headers << QString::fromUtf8(column.header);
    }
    list_->setHeaderLabels(headers);
    for (int i = 0; i < kColumnCount; ++i) {
        list_->setColumnWidth(i, kColumns[i].width);
        // Column 0 holds the tick boxes and keeps the default alignment; the text columns are
        // centred here as their cells are in AddServerRow.
        if (i > 0) {
            list_->headerItem()->setTextAlignment(i, Qt::AlignCenter);
        }
    }
    list_->header()->setSectionsClickable(true);
    list_->header()->setStretchLastSection(false);
    for (const ServerRecordPtr& record : servers.Snapshot()) {
        AddServerRow(record);
    }
    sortDirection_ = 1;
    sortColumn_ = -1;
    resortTimer_ = new QTimer(this);
    resortTimer_->setObjectName(QString::number(kResortTimerId));
    // The list is sorted again every 300 ms for as long as the dialog exists; the timer is the
    // dialog's child and goes with it.
    resortTimer_->setInterval(300);
    connect(resortTimer_, &QTimer::timeout, this, [this] { OnTimer(kResortTimerId); });
    resortTimer_->start();
    resize(720, 440);
}

// The new item has no parent until addTopLevelItem hands it to the list, which then owns it. The
// record is shared with the row, so it stays valid while the row exists.
int CExportNvrDlg::AddServerRow(const ServerRecordPtr& record) {
    const ServerUserFields fields = GetUserFields(*record);
    auto* item = new ServerRowItem(record);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    const std::string texts[] = {fields.serverName, fields.address, fields.basePort,
                                 fields.httpPort};
    // Column 0 has no text, so texts is shifted by one: column 1 takes texts[0], the name, and
    // column 4 takes texts[3], the HTTP port. A new column needs an entry here, in kColumns and in
    // kColumnCount.
    for (int column = 1; column < kColumnCount; ++column) {
        item->setText(column, QString::fromStdString(texts[column - 1]));
        item->setTextAlignment(column, Qt::AlignCenter);
    }
    list_->addTopLevelItem(item);
    SortListCtrlByColumn(list_, sortColumn_, sortDirection_);
    return 1;
}

// The box's state is copied to every row, over any single ticks made before.
void CExportNvrDlg::OnSelectAll() {
    const Qt::CheckState state = selectAll_->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        list_->topLevelItem(row)->setCheckState(0, state);
    }
}

// A click on another column keeps the direction, and a click on the same one changes it. With the
// starting direction 1, a first click on column 2 sorts it with 1, and a second click there sets
// kSortAscending, because 1 is not below 1.
void CExportNvrDlg::OnColumnClick(int column) {
    if (column == sortColumn_) {
        sortDirection_ = sortDirection_ < 1 ? kSortDescending : kSortAscending;
    } else {
        sortColumn_ = column;
    }
    SetListSortColumn(list_, sortColumn_, sortDirection_);
}

void CExportNvrDlg::OnTimer(int timerId) {
    if (timerId == kResortTimerId) {
        SortListCtrlByColumn(list_, sortColumn_, sortDirection_);
    }
}

// Rows are visited from top to bottom, so the result follows the sorting of the moment, and so
// does the order in the saved file. A ticked row without a record is passed over.
std::vector<ServerRecordPtr> CExportNvrDlg::TickedRecords() const {
    std::vector<ServerRecordPtr> records;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        if (item->checkState(0) == Qt::Checked) {
            if (ServerRecordPtr record = RowRecord(item)) {
                records.push_back(record);
            }
        }
    }
    return records;
}

// The recorder's folder under the all-users profile when there is one; without that profile
// (as on Linux) the user's home folder.
QString CExportNvrDlg::StartFolder() {
    // An unset variable and an empty one both read as an empty string here and lead to the home
    // folder.
    const QString profile = qEnvironmentVariable("ALLUSERSPROFILE");
    if (profile.isEmpty()) {
        return QDir::homePath();
    }
    const QString recorder = profile + QStringLiteral("/Orvane NVR");
    return QFileInfo(recorder).exists() ? recorder : profile;
}

void CExportNvrDlg::OnSave() {
    // An empty list is told apart from a list with nothing ticked, so that the user is asked to
    // register a server in one case and to select one in the other.
    if (list_->topLevelItemCount() == 0 || !RowRecord(list_->topLevelItem(0))) {
        seams::MessageBox(this, QStringLiteral("Please register the server."), QMessageBox::Ok,
                          QMessageBox::NoIcon, caption_);
        return;
    }
    // The ticks are read before the file dialog opens, so a re-sort by the timer in the meantime
    // does not change which servers are written or their order.
    const std::vector<ServerRecordPtr> records = TickedRecords();
    if (records.empty()) {
        seams::MessageBox(this, QStringLiteral("Please select the server."), QMessageBox::Ok,
                          QMessageBox::NoIcon, caption_);
        return;
    }
    seams::FileDialogRequest request;
    request.save = true;
    request.caption = QStringLiteral("Save");
    request.filter = QStringLiteral("VMS config file (*.ncf);;All Files (*.*)");
    request.defaultExtension = QStringLiteral("ncf");
    request.initialPath = StartFolder() + QStringLiteral("/nvrlist.ncf");
    const QString path = seams::FileDialog(this, request);
    // Without a path nothing is written and no message is shown; the export dialog stays open.
    if (path.isEmpty()) {
        return;
    }
    std::vector<ServerUserFields> servers;
    for (const ServerRecordPtr& record : records) {
        servers.push_back(GetUserFields(*record));
    }
    std::string error;
    if (!WriteNvrListFile(path.toStdString(), servers, &error)) {
        seams::MessageBox(this,
                          QStringLiteral("Failed to create the VMS config file.\r\n\r\nFile : "
                                         "%1\r\n%2")
                              .arg(path, QString::fromStdString(error)),
                          QMessageBox::Ok, QMessageBox::Critical, caption_);
        return;
    }
    seams::MessageBox(
        this,
        QStringLiteral("VMS config file has been created successfully.\r\n\r\nFile : %1").arg(path),
        QMessageBox::Ok, QMessageBox::NoIcon, caption_);
}

void CExportNvrDlg::OnClose() {
    // The dialog's result is the button's id, 2, which differs from both QDialog::Rejected (0) and
    // QDialog::Accepted (1).
    done(IDC_NVR_CLOSE);
}
