// "Server Setup": the batch settings editor. Lists the connected servers with a check box per
// row and offers the System, Video, Audio and Network pages; "Apply Settings" sends the ticked
// options of the shown page to every checked server on a worker thread, with progress, Cancel
// and a summary naming the servers that did not take them. A click in the list reads the
// server's settings on a thread of the connection manager's; the pages wait for the values.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "maintenance/ServerSetupApply.h"
#include "maintenance/ServerSetupTables.h"
#include "uikit/ConsoleFrame.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The NTP server the NTP edit offers at first.
inline constexpr char kDefaultNtpServerName[] = "pool.ntp.org";
constexpr int kSetupSortTimerMs = 300;

class CServerSetupDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CServerSetupDlg(IConsoleFrame& frame, QWidget* parent = nullptr);
    ~CServerSetupDlg() override; // waits for an apply in flight

    // Lists the Connected servers ("no": all of them, else those whose address is the text),
    // fills the controls from the first row and follows the frame's device events until Close.
    void OnInitDialog(const QString& filter);

    // A device event: rewrites the record's row; 1 when it has one, else 0.
    int UpdateServerRow(const ServerRecordPtr& record);
    // The row of a record, -1 when none.
    int FindServerRow(const ServerRecord* record) const;
    // Fill the controls from a record's last-read settings (the first row's when null).
    void ShowServerSettings(ServerRecordPtr record = nullptr);
    void ShowStreamSettings(ServerRecordPtr record = nullptr);

    // The control with this id (every control is named by its id).
    QWidget* Control(int id) const;
    bool IsOpen() const { return open_; }
    // Whether a list click's settings read is still to arrive.
    bool Reading() const { return reading_; }
    bool Applying() const { return apply_.Running() || applyMode_ != ApplyMode::None; }

  protected:
    void reject() override; // Escape leaves the dialog open
    void closeEvent(QCloseEvent* event) override;

  private:
    enum class ApplyMode { None, Settings, SystemMode, Audio };

    void BuildLayout();
    QWidget* BuildSystemPage();
    QWidget* BuildVideoPage();
    QWidget* BuildAudioPage();
    QWidget* BuildNetworkPage();
    void ConnectHandlers();
    template <typename T> T* Add(int id, T* widget);
    template <typename T> T* Get(int id) const {
        const auto it = controls_.find(id);
        return it == controls_.end() ? nullptr : qobject_cast<T*>(it->second);
    }
    QButtonGroup* Radios(std::initializer_list<int> ids);

    // Radio buttons may all be unselected, as the device values allow.
    void SelectRadio(int id);
    void UnselectRadio(QAbstractButton* button);
    bool IsChecked(int id) const;
    void SetEnabled(std::initializer_list<int> ids, bool enabled);
    void ApplyRule(SetupEvent event);
    void SelectEntry(int id, int entry);
    void FillFrameRates(int comboId, FrameRateList list);
    void ShowBitrateOrQuality(int stream, uint32_t preference, uint32_t bitrate, uint32_t quality);
    void EnableSecondaryPair();

    // Rows.
    void AddServerRow(const ServerRecordPtr& record);
    void WriteRow(QTreeWidgetItem* item, const ServerRecord& record);
    ServerRecordPtr RowRecord(int row) const;
    std::vector<ServerRecordPtr> CheckedRecords() const;
    void SetRowChecked(const ServerRecord* record, bool checked);

    // Apply.
    // The checked servers an apply is to go to: none while an apply runs, and none (said so
    // in a message box with `icon`) when no server is checked.
    std::vector<ServerRecordPtr> RecordsToApply(QMessageBox::Icon icon);
    SetupChoices ReadChoices() const;
    void StartApply(ApplyMode mode, ApplyPlan plan, std::vector<ServerRecordPtr> records);
    void SetApplying(bool applying);
    void OnApplyProgress(size_t index);
    void OnApplyServed(size_t index, const ServerApplyResult& result);
    void OnApplyDone(const std::vector<ServerApplyResult>& results);
    void OnApplyCancel();

    // List-click reads. A result for an older click, or for a server no longer selected, is
    // dropped; so is one for a closed dialog (the gate no longer names it).
    struct ReadGate {
        std::mutex mutex;
        CServerSetupDlg* dialog = nullptr;
    };
    void OnSettingsRead(int token, const ServerRecordPtr& record, int read);
    void SetReading(bool reading);
    // The pages and Apply take input only while no apply runs and no read is awaited.
    void UpdateEnabling();

    // Handlers.
    void OnTimer();
    void OnClose();
    void OnSetSystemMode();
    void OnApplySettings();
    void OnApplyAudio();
    void OnServerListClick(QTreeWidgetItem* item);
    void OnColumnClick(int column);
    void OnPrimaryPreferenceChange(int index);
    void OnSecondaryPreferenceChange(int index);
    void OnInputFormatChange(int index);
    void OnTabChange(int index);
    void OnSelectAll(bool checked);
    void OnDualEncodeOff();
    void OnDualEncodeOn();
    void OnPreviewOn();
    void OnPreviewOff();
    void OnInputFormatCheck(bool checked);
    void OnFactoryReset();
    void OnG711();
    void OnAac();
    void OnNtpEnable();
    void OnNtpDisable();
    void OnNtpServerCheck(bool checked);
    void OnPrimaryResolutionCheck(bool checked);
    void OnPrimaryFramerateCheck(bool checked);
    void OnSecondaryResolutionCheck(bool checked);
    void OnSecondaryFramerateCheck(bool checked);
    void OnSetMotionCheck(bool checked);

    IConsoleFrame& frame_;
    QString caption_;
    std::map<int, QWidget*> controls_;
    std::map<int, QButtonGroup*> radioGroups_;
    QTreeWidget* list_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* settingsArea_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* readingNote_ = nullptr;
    QTimer* sortTimer_ = nullptr;
    int currentTab_ = PageSystem;
    int sortColumn_ = -1;
    int sortDirection_ = 0;
    bool open_ = false;
    FrameRateList primaryList_ = FrameRateList::PrimaryOther;
    FrameRateList secondaryList_ = FrameRateList::SecondaryOther;

    ServerSetupApply apply_;
    ApplyMode applyMode_ = ApplyMode::None;
    ApplyPlan applyPlan_;
    std::vector<ServerRecordPtr> applyRecords_;
    bool applyMotion_ = false;
    bool applyMotionOn_ = false;
    bool closePending_ = false;

    std::shared_ptr<ReadGate> readGate_ = std::make_shared<ReadGate>();
    int readToken_ = 0;
    bool reading_ = false;
};
