// "Options": the DDNS server address and the web browser of the device web pages.
#pragma once

#include <QDialog>
#include <QLineEdit>

class COptionsDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 209;
    static constexpr int IDC_DDNS_ADDRESS = 1018;
    static constexpr int IDC_BROWSER_PATH = 1061;
    static constexpr int IDC_BROWSE = 1062;

    COptionsDlg(const QString& ddnsServerAddress, const QString& browserPath,
                QWidget* parent = nullptr);

    // The values, as given or as accepted by OK.
    QString DdnsServerAddress() const { return ddnsServerAddress_; }
    QString BrowserPath() const { return browserPath_; }

    void OnOK();
    void OnCancel();
    void OnBrowse();

  protected:
    void reject() override { OnCancel(); }

  private:
    void OnInitDialog();

    QString ddnsServerAddress_;
    QString browserPath_;
    QLineEdit* ddnsEdit_ = nullptr;
    QLineEdit* browserEdit_ = nullptr;
};
