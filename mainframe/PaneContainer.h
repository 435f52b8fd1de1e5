// A titled pane around one client widget, with a close button: the "Groups" and "Logs" panes.
#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

class CPaneContainer : public QWidget {
    Q_OBJECT
  public:
    CPaneContainer(const QString& title, QWidget* parent = nullptr);

    // The widget shown under the title; the container takes it over.
    void SetClient(QWidget* client);
    QWidget* Client() const { return client_; }
    QString Title() const { return title_->text(); }
    QToolButton* CloseButton() const { return closeButton_; }

  signals:
    // The close button was clicked (command 57682 of the container).
    void closeRequested(CPaneContainer* container);

  private:
    QLabel* title_;
    QToolButton* closeButton_;
    QWidget* client_ = nullptr;
};
