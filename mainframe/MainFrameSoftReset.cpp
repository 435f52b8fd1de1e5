// CMainFrame: the commands that reach a device through its HTTP interface, the MAC address
// change and the factory reset except network settings. The resets run on a worker thread, one
// request after another, while the window stays responsive.
#include "mainframe/MainFrame.h"

#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <thread>

#include "mainframe/ServerListDlg.h"
#include "provisioning/ChangeMacDlg.h"
#include "uikit/DialogSeams.h"

// Requests to a list of servers on a thread of its own. Progress and the end are handed to
// the user interface thread as queued calls on this object; the object is a child of the main
// window and, when it goes, cancels the waits and joins the thread first.
class SoftResetJob : public QObject {
  public:
    using Started = std::function<void(const ServerRecordPtr& record, int index)>;
    // How many servers accepted the request and how many were asked.
    using Finished = std::function<void(int accepted, int asked)>;

    SoftResetJob(QObject* parent, std::vector<ServerRecordPtr> records, Started started,
                 Finished finished)
        : QObject(parent), records_(std::move(records)), started_(std::move(started)),
          finished_(std::move(finished)) {
        setObjectName(QStringLiteral("SoftResetJob"));
        std::vector<DeviceHttpTarget> targets;
        for (const ServerRecordPtr& record : records_) {
            const ServerUserFields fields = GetUserFields(*record);
            targets.push_back({fields.address, fields.httpPort, fields.loginId, fields.password});
        }
        worker_ = std::thread([this, targets = std::move(targets)] { Run(targets); });
    }
    ~SoftResetJob() override {
        cancel_ = true;
        worker_.join();
    }
    SoftResetJob(const SoftResetJob&) = delete;
    SoftResetJob& operator=(const SoftResetJob&) = delete;

    void Cancel() { cancel_ = true; }

  private:
    void Run(const std::vector<DeviceHttpTarget>& targets) {
        int accepted = 0;
        int asked = 0;
        for (size_t i = 0; i < targets.size() && !cancel_; ++i) {
            if (started_) {
                const int index = static_cast<int>(i);
                QMetaObject::invokeMethod(
                    this, [this, index] { started_(records_[static_cast<size_t>(index)], index); },
                    Qt::QueuedConnection);
            }
            ++asked;
            accepted +=
                CMainFrame::SoftResetRequest(targets[i], &cancel_) == DeviceHttpResult::Accepted
                    ? 1
                    : 0;
        }
        QMetaObject::invokeMethod(
            this,
            [this, accepted, asked] {
                if (finished_) {
                    finished_(accepted, asked);
                }
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    std::vector<ServerRecordPtr> records_;
    Started started_;
    Finished finished_;
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

DeviceHttpResult CMainFrame::SoftResetRequest(const DeviceHttpTarget& target,
                                              const std::atomic<bool>* cancel) {
    return SendDeviceHttpRequest(target, SoftResetPath(), GetDeviceHttpTiming(), cancel);
}

bool CMainFrame::SoftResetRunning() const {
    return findChild<QObject*>(QStringLiteral("SoftResetJob"), Qt::FindDirectChildrenOnly) !=
           nullptr;
}

void CMainFrame::OnChangeMacAddress() {
    CChangeMacDlg dialog(*this, this);
    dialog.SetSource(ServerPaneRecords(),
                     serverPane_ != nullptr ? serverPane_->GetSelectedServer() : nullptr);
    dialog.exec();
}

void CMainFrame::OnSoftReset() {
    const ServerRecordPtr server = GetSelectedServer();
    if (!server || server->state.load() != StateConnected) {
        seams::MessageBox(this, QStringLiteral("Camera is not selected!"), QMessageBox::Ok,
                          QMessageBox::Critical);
        return;
    }
    if (seams::MessageBox(
            this, QStringLiteral("Do you want to Factory Reset (except network settings)?\n"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) != QMessageBox::Yes) {
        return;
    }
    // As in the design, nothing is shown for the outcome of a single reset.
    new SoftResetJob(this, {server}, nullptr, nullptr);
}

// Every checked row of the shown pane, whatever its server's state: the request does not need
// the device's session. The rows are selected one by one as their requests start.
void CMainFrame::OnSoftResetAll() {
    ServerPane* pane = ShownPane();
    if (pane == nullptr) {
        return;
    }
    std::vector<ServerRecordPtr> records;
    for (int row = 0; row < pane->RowCount(); ++row) {
        if (pane->IsRowChecked(row) && pane->RowRecord(row)) {
            records.push_back(pane->RowRecord(row));
        }
    }
    const QString question =
        QStringLiteral("Do you want to Factory reset(except network settings)\r\n%1 "
                       "cameras(video servers)?")
            .arg(records.size());
    if (seams::MessageBox(this, question, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::Question) != QMessageBox::Yes ||
        records.empty()) {
        return;
    }
    const int count = static_cast<int>(records.size());
    auto* progress = new QProgressDialog(QStringLiteral("Factory Reset (except Network Setting)"),
                                         QStringLiteral("Cancel"), 0, count, this);
    progress->setWindowTitle(caption_);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    QPointer<ServerPane> shown(pane);
    QPointer<QProgressDialog> bar(progress);
    auto started = [this, shown, bar, count](const ServerRecordPtr& record, int index) {
        if (destroyed_) {
            return;
        }
        if (shown) {
            if (const int row = shown->FindServerRow(record); row >= 0) {
                shown->SelectRow(row);
            }
        }
        if (bar) {
            bar->setValue(index);
            bar->setLabelText(QStringLiteral("Factory Reset (except Network Setting)\n%1 / %2 : %3")
                                  .arg(index + 1)
                                  .arg(count)
                                  .arg(QString::fromStdString(GetUserFields(*record).address)));
        }
    };
    auto finished = [this, bar, count](int accepted, int asked) {
        if (bar) {
            bar->deleteLater();
        }
        if (destroyed_) {
            return;
        }
        QString text = QStringLiteral("%1 of %2 servers accepted the factory reset (except "
                                      "network settings).")
                           .arg(accepted)
                           .arg(count);
        if (asked < count) {
            text += QStringLiteral("\nCancelled: %1 servers were not asked.").arg(count - asked);
        }
        seams::MessageBox(this, text, QMessageBox::Ok, QMessageBox::Information);
    };
    auto* job = new SoftResetJob(this, std::move(records), started, finished);
    QObject::connect(progress, &QProgressDialog::canceled, job, &SoftResetJob::Cancel);
    progress->show();
}
