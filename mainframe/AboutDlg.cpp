/*
 * Builds a small modal-style box with the program icon, the version text and an OK button. The
 * constructor lays everything out at once, so the text label exists before Text() can be called.
 * OK and Escape both end in OnCloseCmd, which closes the box with their result.
 */
#include "mainframe/AboutDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "mainframe/AboutText.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    OnInitDialog();
}

void CAboutDlg::OnInitDialog() {
    setWindowTitle(QStringLiteral("About"));
    setObjectName(QString::number(IDD));
    auto* icon = new QLabel(this);
    // Falls back to a stock icon of the current style when the application has set none.
    const QIcon programIcon = QApplication::windowIcon().isNull()
                                  ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                  : QApplication::windowIcon();
    icon->setPixmap(programIcon.pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    text_ = new QLabel(QString::fromStdString(AboutBoxText(BuildVersion())), this);
    text_->setObjectName(QString::number(IDC_ABOUT_TEXT));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnCloseCmd(QDialog::Accepted); });

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QHBoxLayout(frame);
    inner->addWidget(icon);
    inner->addSpacing(8);
    inner->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    setMinimumWidth(300);
}

void CAboutDlg::OnCloseCmd(int id) {
    // Calls done() directly: reject() is overridden to come here, so using it would recurse
    // without end.
    done(id);
}
