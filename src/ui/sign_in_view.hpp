// SignInView: fills the window while the user is signed out. It edits the model's sign-in
// fields and starts its sign-in actions; password mode or code mode follows codeSent.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class LinesLabel;
class Spinner;

class SignInView : public QWidget {
    Q_OBJECT
  public:
    explicit SignInView(AppModel& model, QWidget* parent = nullptr);

    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* codeField() const { return code_; }
    QPushButton* modeButton() const { return mode_; }
    QPushButton* primaryButton() const { return primary_; }
    LinesLabel* errorLabel() const { return error_; }
    Spinner* spinner() const { return spinner_; }

  private:
    void addHeading(QVBoxLayout* stack);
    QWidget* makeFields();
    QWidget* makeButtons();
    void connectModel();
    void showModel();
    // Return anywhere on the screen: in a field it always signs in (the fields have no
    // enabled rule of their own); elsewhere it presses the primary button when enabled.
    void returnPressed();

    AppModel& model_;
    QLineEdit* email_;
    QLineEdit* password_;
    QLineEdit* code_;
    LinesLabel* error_;
    QPushButton* mode_;
    QPushButton* primary_;
    Spinner* spinner_;
};

}  // namespace ferry::ui
