// An edit with its up-down control beside it: the arrows step the number within a range,
// while the edit takes whatever is typed (the dialog checks it when it is used).
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

class CUpDownEdit : public QWidget {
    Q_OBJECT
  public:
    // The edit's object name is `editId`, the up-down's `upDownId`.
    CUpDownEdit(int editId, int upDownId, int minimum, int maximum, QWidget* parent = nullptr);

    QLineEdit* Edit() const { return edit_; }
    QString Text() const { return edit_->text(); }
    void SetValue(int value);
    // The decimal value of the text, when it is one.
    bool Value(int* value) const;

  private:
    void Step(int delta);

    QLineEdit* edit_;
    QWidget* upDown_;
    int minimum_;
    int maximum_;
};
