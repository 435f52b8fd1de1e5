// The parts the device test dialogs share.
#include "maintenance/TestDialogParts.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>

#include "maintenance/ServerIdentity.h"
#include "maintenance/TestTexts.h"
#include "uikit/DialogSeams.h"

// Gives the device test dialogs their common opening path, widgets and bookkeeping. Open() stores
// the server and lets the derived dialog build its controls from it; that dialog then calls
// RegisterTestDialog, which marks the record and makes the dialog the frame's event sink, and
// UnregisterTestDialog must undo this before the dialog goes away. The helpers turn numeric
// control ids into object names, and the result list carries its own alignment setting from
// creation to each appended row. Message boxes and file choices go through the seams functions.
CTestDialogBase::CTestDialogBase(IConsoleFrame& frame, int idd, const QString& title,
                                 QWidget* parent)
    : QDialog(parent), frame_(frame) {
    setObjectName(QString::number(idd));
    setWindowTitle(title);
}

// server_ is set before OnInitDialog because the derived dialog reads it to fill and register
// itself. A null server leaves the object untouched.
bool CTestDialogBase::Open(const ServerRecordPtr& server) {
    if (!server) {
        return false;
    }
    server_ = server;
    OnInitDialog();
    return true;
}

// The result is the code passed to done(). A missing server gives the same 2 as a cancel, so
// callers cannot tell the two apart by the value.
int CTestDialogBase::DoModal(const ServerRecordPtr& server) {
    if (!Open(server)) {
        return IDCANCEL;
    }
    return exec();
}

QLabel* AddValueRow(QGridLayout* grid, int row, const QString& label, int id, const QString& text,
                    QWidget* parent) {
    grid->addWidget(new QLabel(label, parent), row, 0);
    auto* value = new QLabel(text, parent);
    // The id as text is the lookup key: the address value, for example, is the child named "1087".
    value->setObjectName(QString::number(id));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, row, 1);
    return value;
}

QWidget* CreateIdentityBlock(const ServerRecord& record, QWidget* parent) {
    // Must stay alive through the loop below, since the table rows hold references to its strings,
    // not copies. The labels are filled once and do not follow later changes of the record.
    const ServerIdentityTexts identity = ReadServerIdentity(record);
    auto* block = new QWidget(parent);
    auto* grid = new QGridLayout(block);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    const struct {
        int id;
        const char* label;
        const std::string& text;
    } rows[] = {{1087, "Address :", identity.address},
                {1026, "System ID :", identity.systemId},
                {1027, "Model :", identity.model},
                {1028, "Type :", identity.type},
                {1029, "Firmware Version :", identity.firmware}};
    int row = 0;
    for (const auto& r : rows) {
        AddValueRow(grid, row, QString::fromUtf8(r.label), r.id, QString::fromStdString(r.text),
                    block);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    return block;
}

QTreeWidget* CreateResultList(int id, const std::vector<std::pair<QString, int>>& columns,
                              bool centred, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::number(id));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnCount(static_cast<int>(columns.size()));
    QStringList headings;
    for (const auto& column : columns) {
        headings << column.first;
    }
    list->setHeaderLabels(headings);
    for (size_t i = 0; i < columns.size(); ++i) {
        list->setColumnWidth(static_cast<int>(i), columns[i].second);
        if (centred) {
            list->headerItem()->setTextAlignment(static_cast<int>(i), Qt::AlignCenter);
        }
    }
    list->header()->setStretchLastSection(false);
    // Kept on the widget itself so that AppendResultRow can align cells like the headings without
    // being told again by its callers.
    list->setProperty("centred", centred);
    return list;
}

// Text i goes into column i, so the order of `texts` must match the headings given to
// CreateResultList.
void AppendResultRow(QTreeWidget* list, const std::vector<std::string>& texts) {
    // Constructing the item with the list as parent already appends it and hands over ownership.
    auto* item = new QTreeWidgetItem(list);
    const bool centred = list->property("centred").toBool();
    for (size_t i = 0; i < texts.size(); ++i) {
        item->setText(static_cast<int>(i), QString::fromStdString(texts[i]));
        if (centred) {
            item->setTextAlignment(static_cast<int>(i), Qt::AlignCenter);
        }
    }
    list->setCurrentItem(item);
    list->scrollToItem(item);
}

QPushButton* CreateButton(int id, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::number(id));
    // Push buttons inside a QDialog are auto-default otherwise, and Enter could then press one,
    // for instance start a test unintentionally.
    button->setAutoDefault(false);
    return button;
}

void RegisterTestDialog(IConsoleFrame& frame, INetNotifySink* dialog, ServerRecord& server,
                        int32_t requestCode) {
    server.requestCode = requestCode;
    server.testDialogOpen = 1;
    frame.SetTestDialog(dialog);
}

// The frame lets go of the dialog first, so no further event is directed at it while the record is
// being reset. Clearing requestCode also drops a test request that has not been picked up yet.
void UnregisterTestDialog(IConsoleFrame& frame, ServerRecord& server) {
    frame.SetTestDialog(nullptr);
    server.testDialogOpen = 0;
    server.requestCode = REQ_NONE;
}

void ShowServerDisconnected(QWidget* parent, bool testStopped) {
    seams::MessageBox(parent,
                      testStopped ? QStringLiteral("Server Disconnected. Test Stopped.")
                                  : QStringLiteral("Server Disconnected."),
                      QMessageBox::Ok, QMessageBox::Critical);
}

// The chosen path comes from the seam, and WriteTestReport does the line-end conversion, so `text`
// is passed with plain LF ends.
void SaveTestReport(QWidget* parent, const QString& filter, const QString& extension,
                    const std::string& text) {
    seams::FileDialogRequest request;
    request.save = true;
    request.filter = filter;
    request.defaultExtension = extension;
    const QString path = seams::FileDialog(parent, request);
    // An empty path is how a cancelled file dialog is reported; it is not an error and shows no
    // message.
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    if (!WriteTestReport(path.toStdString(), text, &error)) {
        seams::MessageBox(parent,
                          QStringLiteral("Fail to create file\n\n") + QString::fromStdString(error),
                          QMessageBox::Ok, QMessageBox::Critical);
    }
}
