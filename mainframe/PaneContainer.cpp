/*
 * Stacks a header row with title and close button over one client widget. A click on the button
 * hides nothing by itself: it only emits closeRequested with this container, and the receiver
 * decides.
 */
#include "mainframe/PaneContainer.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "mainframe/CommandIds.h"

CPaneContainer::CPaneContainer(const QString& title, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)), closeButton_(new QToolButton(this)) {
    closeButton_->setObjectName(QString::number(ID_PANE_CLOSE));
    closeButton_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton_->setAutoRaise(true);
    closeButton_->setToolTip(tr("Close"));
    connect(closeButton_, &QToolButton::clicked, this, [this] { emit closeRequested(this); });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 1, 1, 1);
    header->addWidget(title_, 1);
    header->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
}

void CPaneContainer::SetClient(QWidget* client) {
    client_ = client;
    client->setParent(this);
    // The cast relies on the constructor having installed a QVBoxLayout. Stretch 1 gives the
    // client the height that the header leaves.
    static_cast<QVBoxLayout*>(layout())->addWidget(client, 1);
}
