// The about box: the program's name and version.
#pragma once

#include <QDialog>
#include <QLabel>

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 100;
    static constexpr int IDC_ABOUT_TEXT = 1273;

    explicit CAboutDlg(QWidget* parent = nullptr);
    QString Text() const { return text_->text(); }

    // OK and Cancel (Escape) end the box with their id.
    void OnCloseCmd(int id);

  protected:
    void reject() override { OnCloseCmd(QDialog::Rejected); }

  private:
    void OnInitDialog();
    QLabel* text_ = nullptr;
};
