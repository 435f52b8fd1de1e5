// "Save log all": the log of every Connected server of the Servers pane, each into its own file
// in one chosen folder, fetched in parallel with progress and a summary. The threads report to
// this dialog's thread queued; a closed dialog takes no more results.
#pragma once

#include <QDialog>
#include <memory>

#include "maintenance/LogSaveRun.h"
#include "uikit/ConsoleFrame.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

class CSaveLogAllDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDC_SET_SAVE_PATH = 4;
    static constexpr int IDC_SAVE = 1057;
    static constexpr int IDC_SERVER_LIST = 1277;
    static constexpr int IDC_SELECT_ALL = 1278;
    static constexpr int IDC_SAVE_PATH = 1279;
    static constexpr int IDC_PROGRESS = 1280;
    static constexpr int IDC_PROGRESS_TEXT = 1281;

    CSaveLogAllDlg(IConsoleFrame& frame, const QString& folder, QWidget* parent = nullptr);
    ~CSaveLogAllDlg() override;

    // Runs modally; afterwards SaveFolder is the folder chosen last.
    int DoModal() { return exec(); }
    QString SaveFolder() const { return saveFolder_; }
    // The run's time bound and command time-out (tests shorten them).
    void SetRunSettings(const LogSaveSettings& settings) { settings_ = settings; }
    bool Running() const { return run_ != nullptr; }

    void OnSetSavePath();
    void OnSave();
    void OnClose();
    void OnSelectAll();
    void reject() override { OnClose(); }

  private:
    void OnInitDialog();
    void OnRunProgress(int runId, const LogSaveCounts& counts, bool finished);
    void ShowProgress(const LogSaveCounts& counts);

    IConsoleFrame& frame_;
    const QString caption_ = QStringLiteral("Velmoor");
    QString saveFolder_;
    LogSaveSettings settings_;
    std::unique_ptr<LogSaveRun> run_;
    int runId_ = 0;

    QTreeWidget* list_;
    QCheckBox* selectAll_;
    QProgressBar* progress_;
    QLabel* progressText_;
    QLineEdit* pathEdit_;
    QPushButton* setPath_;
    QPushButton* save_;
};
